// The result-file and macro-file slots of the command channel under one lock.
#include "core/channel/channel_slots.h"

#include <array>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/log/trace.h"

namespace qorv::core {

namespace {

// The lock covers both flag arrays and macrostart, so finding a free slot, clearing its file and
// marking it busy form one step for other threads.
struct Slots {
  std::mutex mu;
  std::array<bool, kChannelSlots> result{};
  std::array<bool, kChannelSlots> macro{};
  int macrostart = 0;
};

Slots& slots() {
  // Built on the first call; the language makes that first initialisation thread-safe.
  static Slots s;
  return s;
}

// Absent, or deleted now.
bool clear_file(const std::string& name) {
  // Removing a missing file leaves ec unset, so absent counts as success; a folder that still has
  // entries sets it.
  std::error_code ec;
  std::filesystem::remove(name, ec);
  return !ec;
}

bool valid(int n) { return n >= 0 && n < kChannelSlots; }

}  // namespace

std::string result_file_name(int n) { return fmt::format("{}bat.result{}", env().datapath, n); }
std::string macro_file_name(int n) { return fmt::format("{}macro.mac{}", env().datapath, n); }

int take_result_slot(std::string_view src) {
  Slots& s = slots();
  std::lock_guard l(s.mu);
  for (int n = 0; n < kChannelSlots; ++n) {
    if (s.result[n]) continue;
    // Runs before the flag is set: a slot whose file stays on disk remains free and is tried again
    // by a later call.
    if (!clear_file(result_file_name(n))) {
      trace(fmt::format("{} Submit session could not be deleted : {}", src, n));
      continue;
    }
    s.result[n] = true;
    return n;
  }
  return -1;
}

void release_result_slot(int n) {
  if (!valid(n)) return;
  Slots& s = slots();
  std::lock_guard l(s.mu);
  s.result[n] = false;
}

int take_macro_slot(std::string_view src, std::string_view who) {
  Slots& s = slots();
  std::lock_guard l(s.mu);
  // 80 is kept and searches slots 80..99; 81 starts again at 0. The max below covers a negative
  // value from set_macrostart.
  if (s.macrostart > 80) s.macrostart = 0;
  for (int n = std::max(s.macrostart, 0); n < kChannelSlots; ++n) {
    if (s.macro[n]) continue;
    if (!clear_file(macro_file_name(n))) {
      trace(fmt::format("{} {} session could not be deleted : {}", src, who, n));
      continue;
    }
    s.macro[n] = true;
    // Moves on by one from the old start, whatever slot was taken: from 1, with slot 1 blocked,
    // slot 2 is taken and macrostart becomes 2.
    ++s.macrostart;
    return n;
  }
  return -1;
}

void release_macro_slot(int n) {
  if (!valid(n)) return;
  Slots& s = slots();
  std::lock_guard l(s.mu);
  s.macro[n] = false;
}

void reset_channel_slots() {
  Slots& s = slots();
  std::lock_guard l(s.mu);
  s.result.fill(false);
  s.macro.fill(false);
  s.macrostart = 0;
}

int macrostart() {
  Slots& s = slots();
  std::lock_guard l(s.mu);
  return s.macrostart;
}

void set_macrostart(int v) {
  Slots& s = slots();
  std::lock_guard l(s.mu);
  s.macrostart = v;
}

bool result_slot_busy(int n) {
  if (!valid(n)) return false;
  Slots& s = slots();
  std::lock_guard l(s.mu);
  return s.result[n];
}

bool macro_slot_busy(int n) {
  if (!valid(n)) return false;
  Slots& s = slots();
  std::lock_guard l(s.mu);
  return s.macro[n];
}

}  // namespace qorv::core
