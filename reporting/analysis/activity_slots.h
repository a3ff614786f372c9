// The slot arithmetic and per-row figures of the activity analyses (drive usage, processes,
// sessions): the period cut into hour or quarter-hour slots, the share of an activity in each,
// and the figures of one summary row. Plain functions, drawn by the analysis pages.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "platform/canvas/canvas.h"
#include "platform/tdatetime.h"

namespace qorv::reporting {

// The slot sizes, bar offsets and the minute as the analyses have always used them (in days).
inline constexpr double kHourSlot = 0.041666667;
inline constexpr double kQuarterSlot = 0.0104166;
inline constexpr double kMinute = 0.0006944;
inline constexpr double kHourBarOffset = 0.020832;
inline constexpr double kQuarterBarOffset = 0.0048608;
inline constexpr double kDriveBarOffset = 0.0208333335;

// Round: the nearest whole number, an exact half to the even neighbour.
int64_t round_even(double x);

// How an activity [s, e] meets the slot [a, b), and the part of it inside the slot.
enum class SlotCase { None, EndsInside, LiesInside, StartsInside, Covers };
SlotCase slot_case(double s, double e, double a, double b, double& part);

// The slots 0..n of a period from `first`, each `size` long: n = Trunc((last - first) / size).
// The slot count follows the period (never fewer than one slot).
int slot_count(platform::TDateTime first, platform::TDateTime last, double size);

// Calls f(slot, case, part) for each slot of `count` (from `first`, each `size` long) that the
// activity [s, e] meets. Only the slots it spans are looked at; a row that ends before it
// starts meets none.
template <class F>
void for_each_slot(platform::TDateTime first, double size, int count, platform::TDateTime s, platform::TDateTime e,
                   F&& f) {
  if (e < s || count <= 0) return;
  // One slot of margin on each side: slot starts are sums of the constant, not exact multiples.
  int64_t lo = static_cast<int64_t>((s - first) / size) - 1;
  int64_t hi = static_cast<int64_t>((e - first) / size) + 1;
  if (lo < 0) lo = 0;
  if (hi > count - 1) hi = count - 1;
  for (int64_t i = lo; i <= hi; ++i) {
    const double a = first + static_cast<double>(i) * size;
    double part = 0;
    const SlotCase c = slot_case(s, e, a, a + size, part);
    if (c != SlotCase::None) f(static_cast<int>(i), c, part);
  }
}

// One row of the process analysis.
struct ProcessFigures {
  int64_t minutes = 1;      // Round((e - s) / minute), 1 when 0
  int64_t rate = 0;         // MB per minute
  platform::TDateTime wait_start = 0;  // e - wait seconds: the red part
  int64_t total_s = 0, wait_s = 0, active_s = 0, mb = 0;
  std::string gb_per_hour;  // "%.1f GB/hour", "?" when e = s
};
ProcessFigures process_figures(platform::TDateTime s, platform::TDateTime e, int64_t bytes, int64_t wait_s);
// The MB a process adds to a slot: Round(part in minutes x rate), the whole hour Round(rate x 60).
int64_t slot_megabytes(SlotCase c, double part, int64_t rate);
// The MB per hour slot of the rows' rates, over `count` slots from `first`.
struct RateSpan {
  platform::TDateTime s = 0, e = 0;
  int64_t rate = 0;
};
std::vector<int64_t> hour_megabytes(platform::TDateTime first, int count, const std::vector<RateSpan>& rows);

// One row of the session analysis: a session split into its active (lime), idle (yellow) and
// media-wait (red) parts, each share of the processes.
struct SessionFigures {
  int64_t wait_s = 0, idle_s = 0;
  platform::TDateTime idle_start = 0;  // n: end of the lime part
  platform::TDateTime wait_start = 0;  // m: end of the yellow part
  int64_t minutes = 1, rate = 0;
};
SessionFigures session_figures(platform::TDateTime s, platform::TDateTime e, int64_t bytes, int64_t idle,
                               int64_t mediaw, int64_t processes);

// The per-node sums of the session table; a node's total time starts at one second.
struct NodeSums {
  std::string node;
  int64_t sessions = 0;
  double total_days = 1.0 / 86400;
  int64_t wait_s = 0, idle_s = 0, mb = 0;
  // node, sessions, total s, idle s, wait s, active s, MB, KB per second
  std::vector<std::string> cells() const;
};

// Sessions active per quarter-hour slot.
std::vector<int64_t> quarter_sessions(platform::TDateTime first, int count,
                                      const std::vector<std::pair<platform::TDateTime, platform::TDateTime>>& rows);

// Drive usage: the mounted time (days) per hour slot, the percentage of the drives' capacity and
// the bar colour; no percentages without drives.
std::vector<double> mounted_time(platform::TDateTime first, int count,
                                 const std::vector<std::pair<platform::TDateTime, platform::TDateTime>>& mounts);
int64_t drive_percent(double slot_time, int numdrives);
// The bar colour of a percentage; above 100 the series colour.
platform::WinColor drive_bar_colour(int64_t percent, platform::WinColor series);
// "hh:mm" of a total time in days: whole days x 24 + hours, then minutes; and its minutes.
std::string mounted_hhmm(double days);
int64_t mounted_minutes(double days);

// The whole days of a DATE1 text when it is a number from 1 to 3,650; -1 otherwise.
int parse_days(const std::string& text);

}  // namespace qorv::reporting
