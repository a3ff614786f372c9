// `printanylist`'s pages: a titled list of plain lines or columns on the default printer (the
// pages drawn as a PDF and given to CUPS), and the layout itself for any page document.
#pragma once
#include <memory>
#include <string>
#include <vector>

#include "platform/canvas/page_document.h"

namespace qorv::vaulting {

// Where printed lists go; tests replace it.
class ListPrintTarget {
 public:
  virtual ~ListPrintTarget() = default;
  // The document to draw on, or nullptr with *err; *no_printer when no default destination exists.
  virtual std::unique_ptr<platform::PageDocument> open(bool* no_printer, std::string* err) = 0;
  // Gives the finished document to the printer under the title; false with *err.
  virtual bool submit(platform::PageDocument& doc, const std::string& title, std::string* err) = 0;
};

// The default printer through CUPS.
std::shared_ptr<ListPrintTarget> printer_target();
// Replaces the target (nullptr: the default printer again).
void set_list_print_target(std::shared_ptr<ListPrintTarget> target);
std::shared_ptr<ListPrintTarget> list_print_target();

// Draws the list: font size 10, h the height of "T"; on each page the bold head (the title
// centred, `date` at the left, "Page : <n>" at the right, a rule under it) and then one line
// every h from 3h + 30. In column mode each line is cut at its cells (a trailing row end
// dropped, TSM time stamps cut to seconds) and the cells share the width evenly. A page ends
// before a line would pass its bottom.
void layout_list(platform::PageDocument& doc, const std::string& title, const std::string& date,
                 const std::vector<std::string>& list, bool columns);

}  // namespace qorv::vaulting
