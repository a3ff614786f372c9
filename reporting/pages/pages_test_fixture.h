// Test fixture of the report pages: the log folder and fake clock of the log tests, a report
// folder, and page engines whose documents record what was drawn.
#pragma once
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/log/log_test_fixture.h"
#include "platform/canvas/recording_canvas.h"
#include "reporting/pages/page_model.h"

namespace qorv::reporting {

// Hands out recording documents and keeps them for the test to read.
class RecordingEngines : public PageEngines {
 public:
  std::unique_ptr<platform::PageDocument> open_pdf(const std::string& path, const platform::PageSetup& setup,
                                                   std::string* err) override {
    return open(path, setup);
  }
  std::unique_ptr<platform::PageDocument> open_rtf(const std::string& path, const platform::PageSetup& setup,
                                                   std::string* err) override {
    return open(path, setup);
  }
  bool default_printer(std::string& name) override {
    name = printer;
    return !printer.empty();
  }
  bool printer_paper(const std::string&, platform::PageSetup& setup) override {
    if (!letter) return false;
    setup.width_mm = 215.9;
    setup.height_mm = 279.4;
    setup.left_margin_mm = 4.2;
    return true;
  }
  bool submit(const std::string& dest, const std::string& pdf, const std::string& title, std::string* err) override {
    submitted.push_back(dest + "|" + title);
    return true;
  }

  platform::RecordingDocument& doc() { return *docs.back(); }

  std::vector<std::shared_ptr<platform::RecordingDocument>> docs;
  std::vector<std::string> paths;
  std::vector<std::string> submitted;
  std::string printer;
  bool letter = false;  // the printer's paper is US Letter
  std::string fail_finish;  // when set, documents fail at their end with this text

 private:
  class Forward : public platform::PageDocument {
   public:
    explicit Forward(std::shared_ptr<platform::RecordingDocument> d) : d_(std::move(d)) {}
    platform::Canvas& canvas() override { return d_->canvas(); }
    void new_page() override { d_->new_page(); }
    void set_landscape(bool on) override { d_->set_landscape(on); }
    double page_width_mm() const override { return d_->page_width_mm(); }
    double page_height_mm() const override { return d_->page_height_mm(); }
    double left_margin_mm() const override { return d_->left_margin_mm(); }
    int input_dpi() const override { return d_->input_dpi(); }
    bool finish(std::string* err) override { return d_->finish(err); }

   private:
    std::shared_ptr<platform::RecordingDocument> d_;
  };

  std::unique_ptr<platform::PageDocument> open(const std::string& path, const platform::PageSetup& setup) {
    auto d = std::make_shared<platform::RecordingDocument>(setup);
    if (!fail_finish.empty()) d->fail_finish(fail_finish);
    docs.push_back(d);
    paths.push_back(path);
    return std::make_unique<Forward>(d);
  }
};

// A source that runs a function as its print and names its sheets "Sheet <n>" unless told.
class FnSource : public PrintSource {
 public:
  explicit FnSource(std::function<void(PageModel&)> f) : f_(std::move(f)) {}
  void print(PageModel& pm) override { f_(pm); }
  std::string getsheetname(int sheetno) override {
    return sheetno <= static_cast<int>(names.size()) ? names[sheetno - 1] : "Sheet " + std::to_string(sheetno);
  }
  std::vector<std::string> names;

 private:
  std::function<void(PageModel&)> f_;
};

class PagesTest : public core::LogTest {
 protected:
  PagesTest() {
    open_with_tracing();
    pm.report_dir = dir.str();
    pm.printhead = "srv1 : Drive usage";
  }
  // A model of its own on the recording engines, printing to PDF.
  RecordingEngines engines;
  PageModel pm{&engines};
};

// Runs a command line of the test's own; its standard output, and the exit status in *rc.
inline std::string run_tool(const std::string& cmd, int* rc = nullptr) {
  std::string out;
  std::FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) {
    if (rc) *rc = -1;
    return out;
  }
  char buf[4096];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  int st = ::pclose(p);
  if (rc) *rc = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  return out;
}

// Whether a program is on the PATH (the file checks run where the tools are installed).
inline bool have_tool(const std::string& name) {
  int rc = 0;
  run_tool("command -v " + name + " >/dev/null 2>&1", &rc);
  return rc == 0;
}

}  // namespace qorv::reporting
