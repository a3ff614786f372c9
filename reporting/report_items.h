// The 33 items of the consolidated report, index 1..33 (element 0 is empty). Most share one
// course (a select, a node filter column, column transforms, notes) and are rows of one table;
// the single values, the joins and the items with history bars or totals are written out.
#pragma once
#include <array>
#include <memory>

#include "reporting/report_item.h"

namespace qorv::reporting {

inline constexpr int kItemCount = 33;
using ItemTable = std::array<std::unique_ptr<tdailyrepitem>, kItemCount + 1>;

// Every item, with its id "id01" .. "id33".
ItemTable make_report_items(ItemUnit& unit);

// Makers of the item groups (report_items_table.cpp, report_items_values.cpp,
// report_items_written.cpp); null for an id the group does not make.
std::unique_ptr<tdailyrepitem> make_table_item(ItemUnit& unit, int id);
std::unique_ptr<tdailyrepitem> make_value_item(ItemUnit& unit, int id);
std::unique_ptr<tdailyrepitem> make_written_item(ItemUnit& unit, int id);

}  // namespace qorv::reporting
