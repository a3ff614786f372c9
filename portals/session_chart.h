// "Session timing summary": a Gantt chart of one node's backup and archive sessions, one row per
// day and lane, each session drawn as its transfer, idle and media-wait parts. The lanes and
// bars are pure functions of the summary rows; the picture is drawn on an SVG canvas.
#pragma once
#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/canvas.h"
#include "platform/tdatetime.h"

namespace qorv::core {
class WorkTable;
}

namespace qorv::portals {

class PortalClient;
class PortalTrace;
struct RequestCredentials;

// One session on the time axis: fractions of its end day (start may lie the day before, so end
// can exceed 1), and the whole day of its end.
struct GanttSession {
  double start = 0, idle_start = 0, mw_start = 0, end = 0;
  int64_t day = 0;
};

// The times of one summary row (start_time, end_time, idle, mediaw in whole seconds); an empty
// start is now minus one day, an empty end now. Throws the date reader's DecodeError.
GanttSession session_times(std::string_view start_time, std::string_view end_time, std::string_view idle,
                           std::string_view mediaw, platform::TDateTime now);

// One drawn row: the day its lane serves and where its entries lie among the lanes' entries.
struct GanttRow {
  int y = 0;  // 999 - k
  int64_t day = 0;
  size_t first = 0, count = 0;
};
// The rows in drawing order and their entries, row after row, each row's in answer order.
struct GanttLanes {
  std::vector<GanttRow> rows;
  std::vector<GanttSession> entries;
  std::span<const GanttSession> entries_of(const GanttRow& r) const { return {entries.data() + r.first, r.count}; }
};
// Sessions in answer order into lanes by day: each into the first lane of its day that none of
// its entries overlaps, else a new lane; lanes grow as needed and no session is dropped.
GanttLanes session_lanes(const std::vector<GanttSession>& sessions);

struct GanttBar {
  double from = 0, to = 0;  // on the axis, in days
  platform::WinColor colour = 0;
};
inline constexpr platform::WinColor kTransferColour = 0x00FF00;  // lime
inline constexpr platform::WinColor kIdleColour = 0x00FFFF;      // yellow
inline constexpr platform::WinColor kMediaColour = 0x0000FF;     // red
// The axis end: a whole half hour, at least one day, at most two.
double session_axis_end(const GanttLanes& lanes);
// The three bars of an entry, drawn on its row (start to idle start, idle start to media-wait
// start, media-wait start to end), each kept within its session and the axis [0, axis_end].
inline std::array<GanttBar, 3> session_entry_bars(const GanttSession& e, double axis_end) {
  auto clamp_axis = [&](double v) { return std::clamp(v, 0.0, axis_end); };
  // Idle and media wait longer than the session would reach before its start.
  const double a = clamp_axis(e.start), d = clamp_axis(std::max(e.end, e.start));
  const double c = std::clamp(clamp_axis(e.mw_start), a, d);
  const double b = std::clamp(clamp_axis(e.idle_start), a, c);
  return {GanttBar{a, b, kTransferColour}, GanttBar{b, c, kIdleColour}, GanttBar{c, d, kMediaColour}};
}

struct SessionChartModel {
  std::string title;
  GanttLanes lanes;
  double axis_end = 1;
  int skipped = 0;  // answer rows whose times could not be read
  std::string no_data_text = "no data";  // or what went wrong when no answer came
};
// The model of the select's answer (rows of start_time, end_time, idle, mediaw, bytes).
SessionChartModel session_chart_model(std::string_view node, const core::WorkTable& answer, int rows,
                                      platform::TDateTime now, PortalTrace* trace);

constexpr int kSessionChartWidth = 930, kSessionChartHeight = 600;
// The chart's height: 600, more when the rows would be too thin to read.
int session_chart_height(size_t rows);
std::string render_session_chart(const SessionChartModel& m);

// The summary select of a checked node.
std::string session_select(std::string_view node);

// `buildseschart` for a checked node.
std::string buildseschart(const PortalClient& client, PortalTrace& trace, const RequestCredentials& cred,
                          const std::string& node, platform::TDateTime now);

}  // namespace qorv::portals
