// Storage accounting: one calendar month of the nodes' daily occupancy per pool ("NS_<node>#
// <pool>" in the day-series database) turned into one accounting line per node, mean and
// maximum GB and their costs per pool type, and the sums the accounting pages print. Money is
// kept in 64-bit hundredths until it is written.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/daydb/day_records.h"
#include "core/daydb/key_records.h"
#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::reporting {

// Pool types charged, by index: 0 ACTIVEDATA, 1 PRIMARY, 2 COPY.
inline constexpr int kPoolTypes = 3;
// -1 for a type that is not charged.
int pool_type_index(std::string_view pooltype);

struct AccountingLine {
  std::string node, domain;
  std::array<int64_t, kPoolTypes> mean_gb{}, max_gb{};
  std::array<int64_t, kPoolTypes> mean_cost{}, max_cost{};  // hundredths
  int64_t total_mean_cost = 0, total_max_cost = 0;          // hundredths
  // The sixteen cells, costs with two decimals and the separator given.
  std::vector<std::string> cells(char decimal) const;
  std::string row(char decimal) const;  // as one row text line
};

// The sums over all lines of cells 2 to 15 (S2 .. S15), GB and hundredths.
struct AccountingTotals {
  std::array<int64_t, kPoolTypes> mean_gb{}, max_gb{}, mean_cost{}, max_cost{};
  int64_t total_mean_cost = 0, total_max_cost = 0;
  void add(const AccountingLine& l);
};

// "%.2f" of hundredths with the separator given; "%f" of a whole number.
std::string money_text(int64_t hundredths, char decimal);
std::string gb_text(int64_t gb, char decimal);

// The month pmon months before now: its first day at 00:00 and its last day at 23:59:59.999.
struct MonthRange {
  platform::TDateTime first = 0, last = 0;
};
MonthRange accounting_month(platform::TDateTime now, int pmon);
// pmon as a number; 0 when it is none.
int parse_month_offset(const std::string& pmon);

// What the accounting reads of one server.
struct AccountingSource {
  std::string src = "ID";  // the tag leading the trace lines
  // The select of the pools into the grid; its row count (0 for a failure).
  std::function<int(const std::string& sql, core::WorkTable& grid)> query;
  // The selected nodes with their domains: pairs of node and domain (empty for a named list).
  std::function<std::vector<std::pair<std::string, std::string>>(const std::string& psel)> nodes;
  // The keys that begin with a prefix, and a key's series.
  std::function<std::vector<std::string>(const std::string& prefix)> keys;
  std::function<core::trec730(const std::string& key)> record;
  // Used in their place when set: the keys into one buffer with where each is stored, and a key's
  // series read into out (record: where it was listed), so that no key is looked up again and no
  // series copied; the read is true when out held the ring's nextfree and dates already (its days
  // of the month are then known without looking at its dates again).
  std::function<void(std::string_view prefix, core::KeyRecords& out)> key_list;
  std::function<bool(std::string_view key, int32_t record, core::trec730& out)> series_into;
  std::array<int64_t, kPoolTypes> prices{};  // hundredths per GB and month
  platform::TDateTime now = 0;
};

// `buildaccountingdata`: the lines of the nodes of psel for month offset pmon.
std::vector<AccountingLine> account_nodes(const AccountingSource& in, const std::string& psel, const std::string& pmon);

// The source of server slot serv: its stored administrator's selects, its day-series database,
// the price settings and the injected clock.
AccountingSource accounting_source(int serv, const std::string& src);
// The same lines as row text appended to list (the protocol's H/B).
void buildaccountingdata(int serv, const std::string& src, const std::string& psel, const std::string& pmon,
                         std::vector<std::string>& list);

}  // namespace qorv::reporting
