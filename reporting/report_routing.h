// `addline`: one report line to the full report, the definitions' reports and the owner
// groups' sub-reports.
#pragma once
#include <string>
#include <string_view>

#include "reporting/report_context.h"

namespace qorv::reporting {

// Sections -1 (every definition) and 99 (the messages frame: every definition that selects 26,
// 27 or 28) besides the section numbers 0..59.
constexpr int kEverySection = -1;
constexpr int kMessagesFrame = 99;

// Sub-report modes: 0 none, 1 every sub-report, 2 a sub-report section's title, 3 its closing
// line (kept only where the section got a row, else the section is cut away again), 4 a data
// row for the groups that hold node.
enum RouteMode { kFullOnly = 0, kAllSubs = 1, kSubTitle = 2, kSubClose = 3, kSubRow = 4 };

// The line is stored once; each list that takes it lists its place.
void addline(RepContext& c, int section, std::string_view text, int mode, std::string_view node = {});

// Whether definition i (1..10, enabled) takes the lines of section.
bool definition_takes(const core::tdreprec& d, int section);

}  // namespace qorv::reporting
