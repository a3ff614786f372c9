// Openers of the table cells of the HTML reports; the row classes alternate by row number.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

// Row -1: "<td class=tab" + cls + ">"; an odd row "<td class=tabeven>"; an even row
// "<td class=tabodd>" (the names are the reports' style sheet's).
std::string tdclass(std::string_view cls, int row);
// "</td>" + tdclass(cls, row).
std::string nexttd(std::string_view cls, int row);

}  // namespace qorv::core
