// "Node history": six line charts of one node's daily values over a chosen period, read from the
// collector's day-series database (X/D) and drawn in memory per request. The model is built by
// pure functions; the picture is the report pages' line chart on an SVG canvas.
#pragma once
#include <array>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/tdatetime.h"

namespace qorv::portals {

class PortalClient;
class PortalTrace;
struct Docmd1Result;
struct RequestCredentials;

// One row of the portal's report item table: titles, key prefix, scale ("1" MB shown as GB,
// "2" as stored), counting flag ("1" a zero is a value), object type letter and number.
struct ChartItem {
  std::string_view title1, title2, key, scale, counting, type, typenum;
};
// The portal's `reptab`: 47 rows, the last ending the table.
const std::array<ChartItem, 47>& portal_reptab();
// The rows the node history draws, in its order.
inline constexpr std::array<int, 6> kNodeChartRows = {8, 42, 11, 10, 12, 13};

// The period selector: its texts, and the days of an index (730 for anything outside 0..6).
const std::vector<std::string>& period_choices();
int period_days(int index);
// The index of a period value the browser sent ("0".."6"), or nothing.
std::optional<int> parse_period(std::string_view text);

constexpr int kSeriesSlots = 730;
constexpr size_t kSeriesBytes = 8768;

// `trec730` as the collector sends it for X/D.
struct DaySeries {
  int32_t nextfree = 0;
  std::array<platform::TDateTime, kSeriesSlots> dt{};
  std::array<int32_t, kSeriesSlots> dat{};
};
// The series of a reply that counts: retcode 0, exactly 8,768 bytes, 0 <= nextfree <= 729 and
// every date finite; anything else is no data.
std::optional<DaySeries> decode_day_series(const Docmd1Result& r);

struct SeriesPoint {
  platform::TDateTime x = 0;
  double y = 0;
  std::string_view label;  // "   d mmm": a text of the table of days, or of the model's own labels
  int day_label = -1;      // the label's place in the table of days, or -1
};

struct NodeChartModel {
  std::string title;
  std::vector<SeriesPoint> points;  // in the order of the walk: newest first
  double ymax = 0.1;                 // the left axis maximum
  bool no_data = false;              // the reply did not count
  std::string no_data_text = "no data";  // or what went wrong when no answer came
  // The labels of dates too far off for the table of days, which their points view; a copy of
  // the model shares them.
  std::shared_ptr<const std::deque<std::string>> own_labels;
};

// The left axis maximum of a chart whose largest drawn value is `largest`.
double axis_maximum(double largest, double axis_min = 0);
// The bottom label of a day: three blanks and "d mmm".
std::string day_label(platform::TDateTime day);
// `buildchart`'s walk: for i = 1..days the slot next free - i (wrapping below 0 to 729), drawn by
// the row's counting flag and scaled by its scale; no series gives an empty chart marked so.
NodeChartModel node_chart_model(const ChartItem& item, const DaySeries* series, int days);

// The chart as SVG, 300 x 200 (the model's labels move into the picture).
constexpr int kNodeChartWidth = 300, kNodeChartHeight = 200;
std::string render_node_chart(NodeChartModel m);

// `buildchart` for chart k (0..5) of a checked node: asks X/D for the key prefix + node and
// draws it, traced as the collector's portal traced it.
std::string buildchart(const PortalClient& client, PortalTrace& trace, const RequestCredentials& cred, int k,
                       int days, const std::string& node);

// The page title: the period's text, " history for " and the node.
std::string node_history_title(int period, std::string_view node);

}  // namespace qorv::portals
