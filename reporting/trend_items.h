// `reptab`: the report item table of the trend reports, one row per item with its titles, the
// day-series key (or key prefix), unit, counting rule and object type.
#pragma once
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qorv::reporting {

struct RepItem {
  std::string_view title_gb;    // column 0: for MB items shown converted
  std::string_view title_unit;  // column 1: in every other case
  std::string_view key;         // column 2: key prefix of an object item, the whole key of a total
  std::string_view scale;       // column 3: "1" stored in MB, "2" a plain number
  std::string_view counting;    // column 4: "1" a stored zero counts, "0" only values above zero
  std::string_view type;        // column 5: T S N C E L P F V D, X the end row
  std::string_view typeno;      // column 6
  char letter() const { return type.empty() ? '\0' : type[0]; }
};

inline constexpr size_t kRepItems = 56;
extern const std::array<RepItem, kRepItems> reptab;

// The row of a job's REP entry: a number of a row before the end row; nullopt otherwise.
std::optional<int> rep_item_row(std::string_view entry);

}  // namespace qorv::reporting
