// The attention checks' selects, level gates and texts.
#include "console/attention_checks.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <optional>

#include "core/text/tsm_numbers.h"

namespace qorv::console {

namespace {

using core::WorkTable;

// The result code of a select that found no rows.
constexpr int kNoRows = 11;

// Ties one query function to one grid so that selects are run, tested and read the same way.
// rows() gives 0 both for a failed command and for an empty result; rc keeps the code for a caller
// that must tell them apart, as scratch_check() does. Each call clears the grid, so cells must be
// used before the next one. Both members are references and must outlive the object.
struct Ask {
  const AttQuery& query;
  WorkTable& grid;
  int rc = 0;
  // The rows of a command that answered 0; none otherwise.
  int rows(std::string_view command) {
    grid.clear();
    rc = query(command, grid);
    return rc == 0 ? grid.row_count() : 0;
  }
  const std::string& cell(int col, int row) const { return grid.cell(col, row); }
};

// The two ranges leave gaps: 600 to 609 and anything above 990 belong to neither, and
// usage_check() finds nothing for them.
bool level_5(int v) { return v >= 300 && v <= 599; }
bool level_6(int v) { return v >= 610 && v <= 990; }

std::vector<AttFinding> usage_check(Ask& a, const AttServer& s, int threshold, bool db) {
  std::vector<AttFinding> out;
  const std::string what = db ? "Database usage is " : "Log usage is ";
  if (level_5(s.tsmvers)) {
    if (a.rows(db ? "select pct_utilized from db" : "select pct_utilized from log") < 1) return out;
    const std::optional<double> usage = core::read_tsm_float(a.cell(0, 0));
    // Usage must be above the threshold, not equal to it. The text shows the server's own number,
    // and a cell that cannot be read raises nothing.
    if (usage && threshold < *usage) out.push_back({what + a.cell(0, 0) + " percent", {}});
  } else if (level_6(s.tsmvers) && db) {
    if (a.rows("select tot_file_system_mb,free_space_mb from db") < 1) return out;
    const double total = core::mystrtofloat(a.cell(0, 0)), free = core::mystrtofloat(a.cell(1, 0));
    if (total / 100 > 0) {
      // With 2000 MB in total and 150 free, usage is 1850 / 20 = 92.5. The comparison uses that
      // value, while the text shows it rounded to 93. The test above keeps a total of zero out of
      // the division.
      const double usage = (total - free) / (total / 100);
      if (threshold < usage) out.push_back({fmt::format("{}{} percent", what, std::llround(usage)), {}});
    }
  } else if (level_6(s.tsmvers)) {
    if (a.rows("select total_Space_mb,used_space_mb from log") < 1) return out;
    const int64_t total = core::mystrtoint(a.cell(0, 0)), used = core::mystrtoint(a.cell(1, 0));
    // Whole-number division: 2048 MB in total and 1900 used give a step of 20 and a usage of 95. A
    // total under 100 gives a step of 0 and is skipped, which also avoids dividing by zero.
    const int64_t step = total / 100;
    if (step > 0) {
      const int64_t usage = used / step;
      if (threshold < usage) out.push_back({fmt::format("{}{} percent", what, usage), {}});
    }
  }
  return out;
}

std::vector<AttFinding> scratch_check(Ask& a, const AttServer& s) {
  std::vector<AttFinding> out;
  // A minimum below 1 switches the check off for this server.
  if (s.os390 || s.min_scratch < 1) return out;
  const int n =
      a.rows("select library_name,count(*) from libvolumes where status like 'Scratch%' group by library_name");
  for (int r = 0; r < n; ++r) {
    const std::optional<int64_t> count = core::read_tsm_int(a.cell(1, r));
    // A count that cannot be read is taken as 99, so it raises something only when the minimum is
    // 100 or more.
    const int64_t c = count.value_or(99);
    if (c < s.min_scratch)
      out.push_back({fmt::format("Library {} has only {} scratch volumes left", a.cell(0, r), c), {}});
  }
  // Only a select that found nothing falls back to the library list; a failed one raises nothing.
  if (n > 0 || (a.rc != 0 && a.rc != kNoRows)) return out;
  // A library without scratch volumes has no row in the first select. When that select is empty,
  // each library of the remaining types is reported.
  const int libs = a.rows("select library_name from libraries where library_type<>'FILE' and library_type<>'SHARED'");
  for (int r = 0; r < libs; ++r) out.push_back({"Library " + a.cell(0, r) + " has no scratch volumes left", {}});
  return out;
}

std::vector<AttFinding> sessions_check(Ask& a, int threshold) {
  std::vector<AttFinding> out;
  // The threshold is in minutes and a negative one counts as 0: 5 becomes 300 seconds. It is
  // widened before multiplying so that a large value does not overflow.
  const int64_t seconds = static_cast<int64_t>(std::max(threshold, 0)) * 60;
  const int n = a.rows(
      "select session_id,client_name,wait_seconds from sessions where upper(session_type)<>'ADMIN' and wait_seconds>" +
      std::to_string(seconds));
  for (int r = 0; r < n; ++r) {
    const std::string &session = a.cell(0, r), &client = a.cell(1, r);
    // The key leaves out the minutes, so the item id stays the same while the session goes on
    // waiting and an acknowledgement keeps matching.
    out.push_back({fmt::format("Session {} for {} has waited for {} minutes", session, client,
                               core::mystrtoint(a.cell(2, r)) / 60),
                   session + client});
  }
  return out;
}

std::vector<AttFinding> pair_check(Ask& a, std::string_view select, const char* before, const char* middle,
                                   const char* after, bool swap) {
  std::vector<AttFinding> out;
  const int n = a.rows(select);
  for (int r = 0; r < n; ++r) {
    // swap puts the second column first in the text: a drives row of LIB1 and DRV2 reads "Drive
    // DRV2 in library LIB1 is offline".
    const std::string& first = a.cell(swap ? 1 : 0, r);
    const std::string& second = a.cell(swap ? 0 : 1, r);
    out.push_back({before + first + middle + second + after, {}});
  }
  return out;
}

std::vector<AttFinding> archlog_check(Ask& a, const AttServer& s, const AttTrace& to_trace) {
  std::vector<AttFinding> out;
  const auto trace = [&](const std::string& t) {
    if (to_trace) to_trace(t);
  };
  if (s.tsmvers < 634) return out;
  const int64_t minimum = s.min_archlog_gb;
  const int n = a.rows("select archlog_free_fs_mb from log");
  const std::string& cell = a.cell(0, 0);
  trace("aaa mygrid.cells[0,0]=" + cell);
  // Only a number that the server answered counts: a failed select is no empty filespace.
  const std::optional<int64_t> answered = n > 0 ? core::read_tsm_int(cell) : std::nullopt;
  const bool known = answered.has_value();
  const int64_t free_mb = known ? *answered : 0;
  trace(fmt::format("aaa ii={}  int3={}", free_mb, minimum * 1000));
  // The minimum is in GB and the answer in MB, at 1000 to one: with a minimum of 5, 4999 free
  // raises the warning and 5000 does not.
  if (!known || free_mb >= minimum * 1000) return out;
  trace("aaa sending archive warning");
  out.push_back({fmt::format("The archive log filespace has less than {} GB free space left", minimum), {}});
  return out;
}

}  // namespace

std::vector<AttFinding> run_attention_check(int check, const tattrec& entry, const AttServer& s,
                                            platform::TDateTime now, const AttQuery& query, const AttTrace& trace) {
  WorkTable grid;
  Ask a{query, grid};
  switch (check) {
    case 0: return usage_check(a, s, entry.threshold, true);
    case 1: return usage_check(a, s, entry.threshold, false);
    case 2:
      if (s.os390) return {};
      grid.clear();
      // The return code alone decides: 0 means there are requests, and the rows are not read.
      if (query("q req", grid) == 0) return {{"There are outstanding request(s) to be answered", {}}};
      return {};
    case 3: return scratch_check(a, s);
    case 4: return sessions_check(a, entry.threshold);
    case 5:
      if (s.os390) return {};
      return pair_check(a, "select library_name,drive_name from drives where online<>'YES'", "Drive ", " in library ",
                        " is offline", true);
    case 6:
      return pair_check(a, "select source_name,destination_name from paths where online<>'YES'", "The path from ",
                        " to ", " is offline", false);
    case 7:
      // No command is sent here; the time was filled in by the caller. With an interval of 15, an
      // error 10 minutes ago is reported and one 20 minutes ago is not.
      if (s.lastioerror > now - entry.interval * kAttMinute)
        return {{fmt::format("There has been I/O error(s) within the last {} minutes", entry.interval), {}}};
      return {};
    case 8: return archlog_check(a, s, trace);
    default: return {};
  }
}

// Check 3 on slot 2 gives A203B. The check number must stay below 100, or two pairs of check and
// slot could share a group.
std::string attention_group(int check, int slot) { return fmt::format("A{}B", check + 100 * slot); }

// Folds the key's bytes into one number from 0 to 255 by XOR, starting at 45. For check 3, slot 0
// and key "AB": 45 ^ 65 = 108, 108 ^ 66 = 46, so the id is A3B46.
std::string attention_item_id(int check, int slot, std::string_view key) {
  unsigned sum = 45;
  for (char ch : key) sum ^= static_cast<unsigned char>(ch);
  return attention_group(check, slot) + std::to_string(sum);
}

}  // namespace qorv::console
