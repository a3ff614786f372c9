#include "reporting/storage_accounting.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <utility>

#include <fmt/format.h>

#include "core/base/row_text.h"
#include "core/channel/submit_job.h"
#include "core/daydb/database_slots.h"
#include "core/daydb/day_database.h"
#include "core/log/trace.h"
#include "core/nodes/node_selector.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"

namespace qorv::reporting {

namespace {

void append_upper(std::string& to, std::string_view s) {
  for (const char c : s) to += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

std::string upper(std::string_view s) {
  std::string u;
  append_upper(u, s);
  return u;
}

// Formatted only while tracing: a node's keys give four lines each.
template <class... Args>
void tr(fmt::format_string<Args...> f, Args&&... args) {
  if (core::tracing()) core::trace(fmt::format(f, std::forward<Args>(args)...));
}

}  // namespace

int pool_type_index(std::string_view pooltype) {
  if (pooltype == "ACTIVEDATA") return 0;
  if (pooltype == "PRIMARY") return 1;
  if (pooltype == "COPY") return 2;
  return -1;
}

std::string money_text(int64_t hundredths, char decimal) {
  const bool neg = hundredths < 0;
  const uint64_t v = neg ? static_cast<uint64_t>(-(hundredths + 1)) + 1 : static_cast<uint64_t>(hundredths);
  return fmt::format("{}{}{}{:02}", neg ? "-" : "", v / 100, decimal, v % 100);
}

std::string gb_text(int64_t gb, char decimal) { return fmt::format("{}{}000000", gb, decimal); }

std::vector<std::string> AccountingLine::cells(char decimal) const {
  std::vector<std::string> c{node, domain};
  for (int t = 0; t < kPoolTypes; ++t) {
    c.push_back(std::to_string(mean_gb[t]));
    c.push_back(money_text(mean_cost[t], decimal));
    c.push_back(std::to_string(max_gb[t]));
    c.push_back(money_text(max_cost[t], decimal));
  }
  c.push_back(money_text(total_mean_cost, decimal));
  c.push_back(money_text(total_max_cost, decimal));
  return c;
}

std::string AccountingLine::row(char decimal) const {
  std::string r;
  for (const std::string& c : cells(decimal)) {
    r += c;
    r += core::delimit;
  }
  r += core::rowdelimit;
  return r;
}

void AccountingTotals::add(const AccountingLine& l) {
  for (int t = 0; t < kPoolTypes; ++t) {
    mean_gb[t] += l.mean_gb[t];
    max_gb[t] += l.max_gb[t];
    mean_cost[t] += l.mean_cost[t];
    max_cost[t] += l.max_cost[t];
  }
  total_mean_cost += l.total_mean_cost;
  total_max_cost += l.total_max_cost;
}

MonthRange accounting_month(platform::TDateTime now, int pmon) {
  const platform::DateParts p = platform::decode(now);
  int64_t months = static_cast<int64_t>(p.year) * 12 + (p.month - 1) - pmon;
  int y = static_cast<int>(months / 12), m = static_cast<int>(months % 12) + 1;
  if (months < 0) {
    y = static_cast<int>((months - 11) / 12);
    m = static_cast<int>(months - static_cast<int64_t>(y) * 12) + 1;
  }
  MonthRange r;
  r.first = platform::encode_date(y, m, 1);
  r.last = platform::encode_date(y, m, platform::days_in_month(y, m)) + platform::encode_time(23, 59, 59, 999);
  return r;
}

int parse_month_offset(const std::string& pmon) {
  size_t b = 0, e = pmon.size();
  while (b < e && pmon[b] == ' ') ++b;
  while (e > b && pmon[e - 1] == ' ') --e;
  if (b == e || e - b > 5) return 0;
  size_t i = b;
  const bool neg = pmon[i] == '-';
  if (neg || pmon[i] == '+') ++i;
  if (i == e) return 0;
  int v = 0;
  for (; i < e; ++i) {
    if (!std::isdigit(static_cast<unsigned char>(pmon[i]))) return 0;
    v = v * 10 + (pmon[i] - '0');
  }
  return neg ? -v : v;
}

namespace {

// The ring's slots whose days lie in the month, in ring order. A date that is no number (neither
// below nor above) counts, as it always did.
void month_days(const core::tdates730& dt, const MonthRange& month, std::vector<uint16_t>& slots) {
  slots.clear();
  for (size_t i = 0; i < dt.size(); ++i)
    if (!(dt[i] < month.first || dt[i] > month.last)) slots.push_back(static_cast<uint16_t>(i));
}

// The count, sum and highest of a series' values on the month's slots (values below 0 left out).
struct MonthSlots {
  int64_t count = 0, sum = 0, max = 0;
};

MonthSlots month_values(const core::tdata730& dat, const std::vector<uint16_t>& slots) {
  MonthSlots m;
  for (const uint16_t s : slots) {
    const int32_t v = dat[s];
    if (v < 0) continue;
    ++m.count;
    m.sum += v;
    m.max = std::max<int64_t>(m.max, v);
  }
  return m;
}

}  // namespace

std::vector<AccountingLine> account_nodes(const AccountingSource& in, const std::string& psel,
                                          const std::string& pmon) {
  const std::string& src = in.src;
  tr("{} buildaccountingdata started, psel={} pmon={}", src, psel, pmon);
  // Pool name (upper case) -> type index of the charged pools.
  std::map<std::string, int, std::less<>> pools;
  {
    core::WorkTable grid;
    const int rows = in.query ? in.query("select stgpool_name,pooltype from stgpools", grid) : 0;
    tr("{} buildaccountingdata poolcount={}", src, rows);
    for (int r = 0; r < rows && grid.col_count() >= 2; ++r)
      pools[upper(grid.cell_view(0, r))] = pool_type_index(upper(grid.cell_view(1, r)));
  }
  const MonthRange month = accounting_month(in.now, parse_month_offset(pmon));

  // The occupancy keys once, in byte order, so that each node finds its own by its prefix.
  core::KeyRecords keys;
  if (in.key_list) {
    in.key_list("NS_", keys);
  } else if (in.keys) {
    for (const std::string& k : in.keys("NS_")) keys.add(k, -1);
  }
  std::vector<core::KeyRecords::Entry>& order = keys.entries();
  auto before = [&keys](const core::KeyRecords::Entry& a, const core::KeyRecords::Entry& b) {
    return keys.key(a) < keys.key(b);
  };
  // The database lists its keys without regard to case, which is mostly byte order already.
  if (!std::is_sorted(order.begin(), order.end(), before)) std::sort(order.begin(), order.end(), before);

  core::trec730 rec;           // each series in turn, read into the same room
  std::vector<uint16_t> days;  // the slots of rec's ring that lie in the month
  days.reserve(core::kDaySlots);
  bool days_known = false;
  std::string prefix, pool, key_text;
  std::vector<std::pair<const core::KeyRecords::Entry*, int>> charged;  // a node's keys to read, with their types

  std::vector<AccountingLine> out;
  const auto nodes = in.nodes ? in.nodes(psel) : std::vector<std::pair<std::string, std::string>>{};
  out.reserve(nodes.size());
  for (const auto& node_domain : nodes) {
    // Plain names: clang 14 cannot capture a structured binding in the lambdas below.
    const std::string& node = node_domain.first;
    const std::string& domain = node_domain.second;
    AccountingLine& line = out.emplace_back();
    line.node = node;
    line.domain = domain;
    prefix.assign("NS_");
    append_upper(prefix, node);
    prefix += '#';
    auto it = std::lower_bound(
        order.begin(), order.end(), std::string_view(prefix),
        [&keys](const core::KeyRecords::Entry& k, std::string_view p) { return keys.key(k) < p; });
    auto end = it;
    while (end != order.end() && keys.key(*end).starts_with(prefix)) ++end;
    tr("{} buildaccountingdata dbhits.count={}", src, end - it);
    // A key's series read and added to its pool type's sums.
    auto add = [&](const core::KeyRecords::Entry& e, int t) {
      const std::string_view key = keys.key(e);
      // Every series of the database shares the ring's dates: the month's slots are found again
      // only when a read says they changed.
      bool same_days = false;
      if (in.series_into) {
        same_days = in.series_into(key, e.record, rec) && days_known;
      } else {
        key_text.assign(key);
        rec = in.record(key_text);
      }
      if (!same_days) month_days(rec.dt, month, days);
      days_known = true;
      const MonthSlots m = month_values(rec.dat, days);
      const int64_t count = m.count, sum = m.sum, max = m.max;
      const int64_t mean = count > 0 ? sum / count : 0;
      line.mean_gb[t] += mean;
      line.max_gb[t] += max;
      tr("Extract result for {}{}{}-{} avg={} tot={}", node, core::delimit, domain, key, mean, max);
      tr("Extract result for {}{}{}-{} gigpoi={} gigavg={}", node, core::delimit, domain, key, t, line.mean_gb[t]);
    };
    // Traced, each key is read as its lines come; else a node's series are read in the order of
    // their records, which a collection made one after another: the file is then read forwards.
    const bool traced = core::tracing();
    charged.clear();
    for (; it != end; ++it) {
      const std::string_view pool_name = keys.key(*it).substr(prefix.size());
      tr("{} buildaccountingdata poolname={}", src, pool_name);
      pool.clear();
      append_upper(pool, pool_name);
      auto p = pools.find(pool);
      if (p == pools.end() || p->second < 0) continue;
      tr("{} buildaccountingdata gigpoi={}", src, p->second);
      if (traced) add(*it, p->second);
      else charged.emplace_back(&*it, p->second);
    }
    // Equal records (none listed) keep their key order.
    std::sort(charged.begin(), charged.end(), [](const auto& a, const auto& b) {
      return a.first->record != b.first->record ? a.first->record < b.first->record : a.first < b.first;
    });
    for (const auto& [e, t] : charged) add(*e, t);
    for (int t = 0; t < kPoolTypes; ++t) {
      line.mean_cost[t] = line.mean_gb[t] * in.prices[t];
      line.max_cost[t] = line.max_gb[t] * in.prices[t];
      line.total_mean_cost += line.mean_cost[t];
      line.total_max_cost += line.max_cost[t];
    }
  }
  tr("{} buildaccountingdata ended", src);
  return out;
}

AccountingSource accounting_source(int serv, const std::string& src) {
  AccountingSource in;
  in.src = src;
  in.query = [serv, src](const std::string& sql, core::WorkTable& grid) {
    return core::localquery(src, serv, sql, grid);
  };
  in.nodes = [serv](const std::string& psel) {
    std::vector<std::string> list;
    const core::NodeSelector sel = core::parse_node_selector(psel);
    core::getnodelist(serv, psel, list, sel.kind != core::kSelNamed);
    std::vector<std::pair<std::string, std::string>> out;
    out.reserve(list.size());
    for (const std::string& e : list) {
      // A named list has no domains: its domain cell stays empty so that the cells keep their places.
      const size_t d = e.find(core::delimit);
      if (d == std::string::npos) out.emplace_back(e, "");
      else out.emplace_back(e.substr(0, d), e.substr(d + 1));
    }
    return out;
  };
  auto db = core::databases().get(serv);
  in.keys = [db](const std::string& prefix) {
    std::vector<std::string> keys;
    if (db) db->getkeys(keys, prefix, false);
    return keys;
  };
  in.record = [db](const std::string& key) { return db ? db->getfullrecord(key) : core::trec730{}; };
  in.key_list = [db](std::string_view prefix, core::KeyRecords& out) {
    if (db) db->getkeyrecords(out, prefix);
    else out.clear();
  };
  in.series_into = [db](std::string_view key, int32_t record, core::trec730& out) {
    if (db) return db->getfullrecord(key, record, out);
    out = core::trec730{};
    return false;
  };
  const core::tsetrec s = core::setrec().get();
  in.prices = {s.price(0), s.price(1), s.price(2)};
  in.now = platform::now();
  return in;
}

void buildaccountingdata(int serv, const std::string& src, const std::string& psel, const std::string& pmon,
                         std::vector<std::string>& list) {
  const char dec = platform::format_settings().decimal_separator;
  for (const AccountingLine& l : account_nodes(accounting_source(serv, src), psel, pmon)) list.push_back(l.row(dec));
}

}  // namespace qorv::reporting
