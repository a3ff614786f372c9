// A report of several pages that uses every drawing of the page model and each chart frame;
// the file tests and the benchmark print it to the real targets.
#pragma once
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

class SamplePages : public PrintSource {
 public:
  void print(PageModel& pm) override;
  std::string getsheetname(int sheetno) override;
  int gantt_lines = 30;
  int gantt_days = 60;
  int table_rows = 60;
};

// A table document of the given number of pages: on every page a line of five texts at each
// line of the page.
class TablePages : public PrintSource {
 public:
  explicit TablePages(int pages) : pages_(pages) {}
  void print(PageModel& pm) override;

 private:
  int pages_;
};

}  // namespace qorv::reporting
