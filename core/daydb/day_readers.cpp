// tdatabase: the readers that reports and clients use (keys, full series, values, means) and the
// growth lines of getaverage.
#include <fmt/format.h>

#include <cstring>
#include <stdexcept>

#include "core/base/row_text.h"
#include "core/daydb/day_database.h"
#include "core/daydb/day_files.h"
#include "core/log/trace.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

// Runs f for each listed key that starts with keypref, compared with case; an empty keypref takes
// all keys. The lock is held for the whole walk, so f must not call a method that locks mu_ again,
// and it gets the key as a view, which the callers copy into their own storage.
template <class F>
void tdatabase::walk_keys(std::string_view keypref, F&& f) {
  std::lock_guard<std::mutex> lk(mu_);
  trace(fmt::format("118 getkeys, list.count={}  keypref={}", list_.size(), keypref));
  if (destroyed_) return;
  list_.walk([&](std::string_view key, int32_t recno) {
    if (!keypref.empty() && !key.starts_with(keypref)) return;
    f(key, recno);
  });
}

// Appends to st without clearing it; the extended form adds the record number, as in "NB_NODE1
// (4)".
void tdatabase::getkeys(std::vector<std::string>& st, std::string_view keypref, bool extended) {
  walk_keys(keypref, [&](std::string_view key, int32_t recno) {
    st.push_back(extended ? fmt::format("{}  ({})", key, recno) : std::string(key));
  });
}

void tdatabase::getkeyrecords(std::vector<std::pair<std::string, int32_t>>& st, std::string_view keypref) {
  walk_keys(keypref, [&](std::string_view key, int32_t recno) { st.emplace_back(key, recno); });
}

void tdatabase::getkeyrecords(KeyRecords& st, std::string_view keypref) {
  // Cleared before the walk, so a destroyed database or a prefix without matches leaves st empty
  // rather than with old keys.
  st.clear();
  bool reserved = false;
  // The room is reserved inside the callback because list_ may only be read under the lock that
  // walk_keys takes.
  walk_keys(keypref, [&](std::string_view key, int32_t recno) {
    // The whole list's size bounds the room: memory reserved and never written costs nothing.
    if (!reserved) st.reserve(list_.size(), list_.text_length());
    reserved = true;
    st.add(key, recno);
  });
}

trec730 tdatabase::getfullrecord(std::string_view key) {
  trec730 t;
  getfullrecord(key, -1, t);
  return t;
}

// True means only that t already held the current nextfree and dates, so a caller can keep what it
// derived from them. False covers a good read that had to copy them as well as an absent key or a
// failed read, which both leave t all zero.
bool tdatabase::getfullrecord(std::string_view key, int32_t record, trec730& t) {
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_ || !loaded_) {
    t = trec730{};
    return false;
  }
  // The listed record answers while it is still the key's only entry; else the index does.
  const int32_t idx = !KeyList::is_free(key) && list_.only_entry_at(key, record) ? record : index_locked(key);
  if (tracing()) trace(fmt::format("118 Database getfullrecord, key={} index={}", key, idx));
  if (idx < 0) {
    t = trec730{};
    return false;
  }
  try {
    // The values go straight into the caller's buffer, so a throw may leave them half written; the
    // handler therefore clears all of t.
    read_values_locked(idx, t.dat);
    t.reserved = 0;
    // Compared as bytes, so that what is kept is exactly what a copy would write.
    if (t.nextfree == infra_.nextfree && std::memcmp(t.dt.data(), infra_.dates.data(), sizeof t.dt) == 0) return true;
    t.nextfree = infra_.nextfree;
    t.dt = infra_.dates;
  } catch (const std::exception& e) {
    trexc("getfullrecord", e);
    t = trec730{};
  }
  return false;
}

trec730 tdatabase::getfullrecordindex(std::string_view pind) {
  // Text that is no number becomes -1 and, like a negative number, gives an all-zero record
  // without dates.
  const int32_t index = parse_int32(pind).value_or(-1);
  std::lock_guard<std::mutex> lk(mu_);
  trace(fmt::format("118 Database getfullrecordindex, index={}", index));
  trec730 t;
  if (index < 0 || destroyed_ || !loaded_) return t;
  t.nextfree = infra_.nextfree;
  t.dt = infra_.dates;
  if (index >= infra_.numdb) return t;  // beyond the records: zero values
  try {
    read_values_locked(index, t.dat);
  } catch (const std::exception& e) {
    trexc("getfullrecordindex", e);
    // Only the values are zeroed after a failed read; nextfree and the dates stay filled, as for
    // an index beyond the records.
    t.dat = tdata730{};
  }
  return t;
}

tdata730 tdatabase::getdatarecord(std::string_view key) {
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_ || !loaded_) return {};
  const int32_t idx = index_locked(key);
  if (idx < 0) return {};
  try {
    tdata730 values;
    read_values_locked(idx, values);
    return values;
  } catch (const std::exception& e) {
    trexc("getdatarecord", e);
    return {};
  }
}

// Returns the means as stored in the record, without the recalculation that getaverage does. An
// absent key and a failed read both give zeros.
tavgdat730 tdatabase::getavgrecord(std::string_view key) {
  std::lock_guard<std::mutex> lk(mu_);
  if (destroyed_ || !loaded_) return {};
  const int32_t idx = index_locked(key);
  if (idx < 0) return {};
  try {
    tdbrec rec;
    read_rec_locked(idx, rec);
    trace(fmt::format("118 : lastuse for {} {}", key,
                      platform::format_stamp(rec.lastuse, platform::format_settings())));
    return rec.avgrec;
  } catch (const std::exception& e) {
    trexc("getavgrecord", e);
    return {};
  }
}

namespace {

// One growth line: the key's rest, baseline, window mean, latest mean, difference, percent.
std::string growth_line(std::string shown, const tavgdat730& avg, int periods) {
  const int64_t base = avg[kMeanSlots - 1 - periods];
  int64_t sum = 0;
  // The window ends with the latest mean and leaves the baseline out; its division truncates, so 4
  // and 3 give 3.
  for (int i = kMeanSlots - 1; i >= kMeanSlots - periods; --i) sum += avg[i];
  const int64_t window = sum / periods;
  const int64_t latest = avg[kMeanSlots - 1];
  const int64_t diff = latest - base;
  std::string percent;
  // A baseline of zero or less gives no usable ratio, so a fixed text stands in for the
  // percentage.
  if (base <= 0) {
    percent = "100,0";
  } else {
    percent = fmt::format("{:.1f}", static_cast<double>(diff) * 100.0 / static_cast<double>(base));
    for (char& c : percent) {
      if (c == '.') c = platform::format_settings().decimal_separator;
    }
  }
  for (char& c : shown) {
    if (c == '#') c = ' ';
  }
  std::string line;
  for (const std::string& cell : {shown, std::to_string(base), std::to_string(window), std::to_string(latest),
                                  std::to_string(diff), percent}) {
    line += cell;
    line += delimit;
  }
  line += rowdelimit;
  return line;
}

}  // namespace

void tdatabase::getaverage(const std::string& psel, const std::string& pper, const std::string& ppref,
                           std::vector<std::string>& resstr, const NodeListSource& nodes) {
  // Whole tens of days count, so "19" works like "10"; unreadable text becomes 0 and is refused
  // below.
  const int periods = parse_int32(pper).value_or(0) / 10;
  const bool valid = periods >= 1 && periods <= kMeanSlots - 1;
  const bool by_node = !ppref.empty() && ppref[0] == 'N';
  std::vector<std::string> node_names;
  if (valid && by_node && nodes) node_names = nodes(psel);  // a select on the server: not under the lock

  std::lock_guard<std::mutex> lk(mu_);
  tr(" ) started getaverage");
  if (!valid) {
    tr(fmt::format(" ) getaverage refused, period {} is not 10 to 720 days", pper));
  } else if (!destroyed_ && loaded_) {
    try {
      std::vector<std::pair<std::string, int32_t>> picked;  // shown name, record
      if (by_node) {
        // Lines follow the order of the node list, and nodes without a record are skipped.
        for (const auto& node : node_names) {
          const int32_t idx = index_locked(ppref + node);
          if (idx >= 0) picked.emplace_back(node, idx);
        }
      } else {
        list_.walk([&](std::string_view key, int32_t recno) {
          if (!key.starts_with(ppref)) return;
          std::string rest(key.substr(ppref.size()));
          // The record named TOTAL after the prefix gets no line of its own.
          if (rest != "TOTAL") picked.emplace_back(std::move(rest), recno);
        });
      }
      tdbrec rec;
      // The lock taken before the keys were picked is still held, so the record numbers still
      // belong to them.
      for (auto& [shown, idx] : picked) {
        read_rec_locked(idx, rec);
        // Must run before growth_line, which would otherwise show the means stored in the record
        // instead of those of its daily values.
        calc_average_locked(rec);
        resstr.push_back(growth_line(std::move(shown), rec.avgrec, periods));
      }
    } catch (const std::exception& e) {
      // A failed read ends the loop, but the lines already added to resstr stay.
      trexc("getaverage", e);
    }
  }
  tr(" ) ended getaverage");
}

}  // namespace qorv::core
