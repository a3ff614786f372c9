// The console module's message state.
#include "console/console_messages.h"

#include <algorithm>
#include <cstdint>

#include "core/base/row_text.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

namespace {
// The rows whose first cell (core::getfield(row, 1): empty for a row without a delimiter) is
// cell, compared in place.
void erase_first_cell(std::vector<std::string>& rows, const std::string& cell) {
  // Removes every matching row, duplicates included, and keeps the order of the rest.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](const std::string& r) {
                              const size_t end = r.find(core::delimit);
                              // The whole cell must match: "12" does not remove a row whose first
                              // cell is "123".
                              return end == std::string::npos ? cell.empty() : r.compare(0, end, cell) == 0;
                            }),
             rows.end());
}
}  // namespace

std::string_view ConsoleMessages::stamp(double servertime) {
  // floor(), without the library call: a time's seconds are far inside int64_t.
  const double at = servertime * 86400.0 + 1e-6;
  // The added microsecond lifts a product that rounding left just under a whole second. For
  // example, 2.5 days gives 216000.000001 and so second 216000.
  int64_t second = static_cast<int64_t>(at);
  // The cast truncates toward zero, so a negative time with a fraction needs one step down: -0.5
  // becomes 0, then -1.
  if (static_cast<double>(second) > at) --second;
  // The text depends on the second alone: a reader thread keeps its own, with no lock.
  struct Held {
    int64_t second = INT64_MIN;
    std::string text;
  };
  thread_local Held held;
  // INT64_MIN makes a thread's first call format. The second is stored after the text, so a format
  // that throws is tried again next time.
  if (second != held.second) {
    held.text = platform::format_stamp(static_cast<double>(second) / 86400.0, platform::format_settings());
    held.second = second;
  }
  return held.text;
}

std::shared_ptr<const MsgLookupTable> ConsoleMessages::lookup() const {
  std::lock_guard l(lookup_mu_);
  return lookup_;
}

const MsgLookupTable* ConsoleMessages::lookup_cached() const {
  struct Held {
    uint64_t gen = 0;
    std::shared_ptr<const MsgLookupTable> table;
  };
  thread_local Held held;
  // The held entry is per thread, not per module, so a thread serving two modules reloads when it
  // changes between them. Generation 0 means no table was ever set and must not count as a match,
  // since two modules can both be at 0.
  if (held.gen == 0 || held.gen != lookup_gen_.load(std::memory_order_acquire)) {
    std::lock_guard l(lookup_mu_);
    held.gen = lookup_gen_.load(std::memory_order_relaxed);
    held.table = lookup_;
  }
  // The thread's own shared_ptr keeps this table alive even after set_lookup() has replaced it.
  return held.table.get();
}

void ConsoleMessages::set_lookup(std::shared_ptr<const MsgLookupTable> t) {
  // One counter serves all instances and its first number is 1, which leaves 0 for "never set".
  static std::atomic<uint64_t> next_gen{0};
  std::lock_guard l(lookup_mu_);
  lookup_ = std::move(t);
  lookup_gen_.store(++next_gen, std::memory_order_release);
}

std::vector<std::string> ConsoleMessages::proclist() const {
  std::lock_guard l(lists_mu_);
  return proclist_;
}

std::vector<std::string> ConsoleMessages::mountlist() const {
  std::lock_guard l(lists_mu_);
  return mountlist_;
}

void ConsoleMessages::set_proclist(std::vector<std::string> rows) {
  std::lock_guard l(lists_mu_);
  proclist_ = std::move(rows);
}

void ConsoleMessages::add_proc(std::string row) {
  std::lock_guard l(lists_mu_);
  proclist_.push_back(std::move(row));
}

void ConsoleMessages::delete_proc(const std::string& number) {
  std::lock_guard l(lists_mu_);
  erase_first_cell(proclist_, number);
}

void ConsoleMessages::add_mount(std::string row) {
  std::lock_guard l(lists_mu_);
  mountlist_.push_back(std::move(row));
}

void ConsoleMessages::delete_mount(const std::string& drive) {
  std::lock_guard l(lists_mu_);
  erase_first_cell(mountlist_, drive);
}

}  // namespace qorv::console
