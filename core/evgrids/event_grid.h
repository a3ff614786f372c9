// The 30-day event grids of a server: the schedule-event grid "evgrid<postfix>.dat" (one row
// per schedule and node, one status letter per day) and the VM grid "vmevgrid<postfix>.dat"
// (one row per virtual machine, "1" per day with a backup), each brought up to yesterday.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::core {

constexpr int kEvGridCols = 31;    // key, 30 days
constexpr int kVmEvGridCols = 32;  // VM, 30 days, node
constexpr int kGridDays = 30;      // columns 1..30, 30 the newest

std::string evgrid_file(std::string_view postfix);    // "evgrid" + postfix + ".dat"
std::string vmevgrid_file(std::string_view postfix);  // "vmevgrid" + postfix + ".dat"

// The day cell's letter after one more event of the day: a letter of "PSCMF" replaces an
// earlier one of the same list ("F" beats "M" beats "C" beats "S" beats "P") and any other
// letter; a letter outside the list never replaces one that is there.
char merge_status(char current, char incoming);

// The lines of a grid file (CR LF or LF line ends); nullopt when there is no such file.
// Throws std::runtime_error when it cannot be read or is implausibly large.
std::optional<std::vector<std::string>> read_grid_lines(const std::string& path);
// The grid's header line first, the other rows sorted by their line text without regard to
// case, rows whose day columns are all empty dropped; saved whole (CR LF line ends).
void save_grid(const std::string& path, const WorkTable& grid);

// The select ranges of the VM grid: backups that ended from yesterday 00:00:00 to today
// 23:59:59 ("yyyy-mm-dd"), so that one that ended today before the run counts for yesterday.
std::string vm_backup_range(platform::TDateTime now);
// The VM of a VMware file space (after its first "-") and of a Hyper-V one (after its first
// "}\" up to the next "\"); empty when the name has no such part.
std::string vmware_vm_name(std::string_view filespace);
std::string hyperv_vm_name(std::string_view filespace);

// `update_evgrid` and `update_VMevgrid` of server slot s whose directory is dir (on-disk path
// with a trailing "/"): the day D (day of the month of yesterday) is added unless the newest
// column already stands for D. The query results go through qgrid. Exceptions are traced; the
// file is written only at the end.
void update_evgrid(int s, const std::string& dir, std::string_view postfix, int day, WorkTable& qgrid);
void update_vmevgrid(int s, const std::string& dir, std::string_view postfix, int day, platform::TDateTime now,
                     WorkTable& qgrid);

// The colour (RRGGBB) of one day of a history bar by the first letter of its status: C
// completed, F failed, I P S started or pending, M missed, anything else white.
std::string getcolor(char letter);

}  // namespace qorv::core
