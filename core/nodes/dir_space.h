// The disk space of a server's FILE device classes: "q dirspace" summed per device class in GB,
// for the daily report, the report items and the 365-day history.
#pragma once
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "core/text/work_table.h"

namespace qorv::core {

// GB of one size text of "q dirspace" ("2,345 G", "1.5 T", "512 M"): the number before the first
// blank read as TSM prints numbers (a separator before exactly three digits groups thousands,
// before one or two digits it is the decimal point), the unit letter after it; truncated.
int64_t dirspace_gb(std::string_view size_text);

// Runs "q dirspace" on server serv (trace tag src) and writes one row into grid for each run of
// rows of one device class, in the order the classes come: the class, its capacity in GB, its
// available GB, and the percent used, truncated. The grid's row count becomes the rows written
// and its column count at least 4. Returns the rows written; 0 with the error-log line
// src + " getdirspace exception : ..." when a class has no capacity.
int getdirspace(std::string_view src, int serv, WorkTable& grid);
// The same with "q dirspace" run by run (the daily report's own query road).
using DirspaceRunner = std::function<int(const std::string& command, WorkTable& out)>;
int getdirspace(std::string_view src, WorkTable& grid, const DirspaceRunner& run);

}  // namespace qorv::core
