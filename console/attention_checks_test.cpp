/*
 * Feeds run_attention_check canned server answers and compares the event texts it returns. A case
 * maps full command texts to a result code and rows; run() builds a fixed server, takes the
 * check's default table entry and serves the answers through the query function. The remaining
 * tests cover what a table of answers cannot show: that a level gate sends no command, how old an
 * I/O error may be, a minimum of zero, and how item ids are built from slot, check and key.
 */
#include "console/attention_checks.h"

#include <gtest/gtest.h>

#include <map>

namespace qorv::console {
namespace {

// A server's answers per command: result code and rows of cells.
struct Answer {
  // Zero is success. The cases use 11 for a select that matched no rows and 3 for one that failed;
  // the scratch check treats the two differently.
  int rc = 0;
  std::vector<std::vector<std::string>> rows;
};
using Answers = std::map<std::string, Answer>;

// These texts are the lookup keys of Answers, so they must equal the check's commands character
// for character. A command that differs by one blank is answered with 9999.
constexpr const char* kDb5 = "select pct_utilized from db";
constexpr const char* kLog5 = "select pct_utilized from log";
// Level 6 reports megabytes, so the percentage is worked out: 35 free of 1000 is 96.5 used and is
// reported as 97.
constexpr const char* kDb6 = "select tot_file_system_mb,free_space_mb from db";
// This select gives used space, not free space: 31000 of 32768 is about 94.6 and is reported as
// 94.
constexpr const char* kLog6 = "select total_Space_mb,used_space_mb from log";
constexpr const char* kScratch =
    "select library_name,count(*) from libvolumes where status like 'Scratch%' group by library_name";
constexpr const char* kLibs =
    "select library_name from libraries where library_type<>'FILE' and library_type<>'SHARED'";
constexpr const char* kSessions =
    "select session_id,client_name,wait_seconds from sessions where upper(session_type)<>'ADMIN' and wait_seconds>3600";
constexpr const char* kDrives = "select library_name,drive_name from drives where online<>'YES'";
constexpr const char* kPaths = "select source_name,destination_name from paths where online<>'YES'";
constexpr const char* kArch = "select archlog_free_fs_mb from log";

struct Case {
  const char* name;
  // Also the index of the entry taken from the default table.
  int check;
  int tsmvers;
  Answers answers;
  // Compared as a whole list, so order and surplus findings matter; empty means the check must
  // find nothing.
  std::vector<std::string> events;
  // Last and defaulted, so that only the z/OS cases have to give it.
  bool os390 = false;
};

std::vector<AttFinding> run(const Case& c, std::vector<std::string>* asked = nullptr) {
  // The minimum of 3 makes 2 volumes a finding and 3 none. The minimum of 10 GB is held against
  // megabytes at 1000 to the GB: 9999.5 raises, 10000.0 does not.
  AttServer s{.slot = 2, .name = "SRV", .tsmvers = c.tsmvers, .os390 = c.os390, .min_scratch = 3,
              .min_archlog_gb = 10, .lastioerror = 0};
  // Default thresholds apply, 95 for check 0 and 90 for check 1, and only a value above them
  // raises: 95.1 does, 95 does not.
  tattrec e = default_attrec()[static_cast<size_t>(c.check)];
  const AttQuery q = [&](std::string_view cmd, core::WorkTable& g) {
    // Recorded before the lookup, so a command without an answer is counted as asked too.
    if (asked) asked->emplace_back(cmd);
    auto it = c.answers.find(std::string(cmd));
    // An unexpected command fails with the grid left untouched.
    if (it == c.answers.end()) return 9999;
    const Answer& a = it->second;
    // The code goes into the grid's tag as well as the return value, so both agree.
    g.set_tag(a.rc);
    g.set_row_count(static_cast<int>(a.rows.size()));
    for (size_t r = 0; r < a.rows.size(); ++r)
      for (size_t k = 0; k < a.rows[r].size(); ++k) g.set_cell(static_cast<int>(k), static_cast<int>(r), a.rows[r][k]);
    return a.rc;
  };
  return run_attention_check(c.check, e, s, 46372.25, q, [](const std::string&) {});
}

// Scratch code 11 leads on to the library list, while code 3 ends the check without findings. A
// session's seconds become whole minutes: 7325 / 60 gives 122.
TEST(AttentionChecks, FindingsByCheckLevelAndAnswer) {
  const Case cases[] = {
      {"db level 5 above", 0, 530, {{kDb5, {0, {{"95.1"}}}}}, {"Database usage is 95.1 percent"}},
      {"db level 5 at threshold", 0, 599, {{kDb5, {0, {{"95"}}}}}, {}},
      {"db level 5 failed", 0, 530, {{kDb5, {3, {}}}}, {}},
      {"db level 6 rounds", 0, 610, {{kDb6, {0, {{"1000", "35"}}}}}, {"Database usage is 97 percent"}},
      {"db level 6 below", 0, 990, {{kDb6, {0, {{"1000", "100"}}}}}, {}},
      {"db level 600 to 609 asks nothing", 0, 609, {}, {}},
      {"db level 991 asks nothing", 0, 991, {}, {}},
      {"log level 5", 1, 300, {{kLog5, {0, {{"91.0"}}}}}, {"Log usage is 91.0 percent"}},
      {"log level 6", 1, 717, {{kLog6, {0, {{"32768", "31000"}}}}}, {"Log usage is 94 percent"}},
      {"log under 100 MB", 1, 822, {{kLog6, {0, {{"99", "99"}}}}}, {}},
      {"requests", 2, 822, {{"q req", {0, {{"ANR8352I Requests outstanding:"}}}}},
       {"There are outstanding request(s) to be answered"}},
      {"no requests", 2, 822, {{"q req", {11, {}}}}, {}},
      {"requests not on z/OS", 2, 822, {{"q req", {0, {{"x"}}}}}, {}, true},
      {"scratch low, not a number is 99", 3, 822, {{kScratch, {0, {{"LIB1", "2"}, {"LIB2", "abc"}, {"LIB3", "3"}}}}},
       {"Library LIB1 has only 2 scratch volumes left"}},
      {"no scratch row: the library list", 3, 822, {{kScratch, {11, {}}}, {kLibs, {0, {{"LIB1"}, {"LIB2"}}}}},
       {"Library LIB1 has no scratch volumes left", "Library LIB2 has no scratch volumes left"}},
      {"failed scratch select: no fallback", 3, 822, {{kScratch, {3, {}}}, {kLibs, {0, {{"LIB1"}}}}}, {}},
      {"sessions", 4, 822, {{kSessions, {0, {{"17", "NODE_A", "7325"}}}}},
       {"Session 17 for NODE_A has waited for 122 minutes"}},
      {"drives", 5, 822, {{kDrives, {0, {{"LIB1", "DR01"}}}}}, {"Drive DR01 in library LIB1 is offline"}},
      {"drives not on z/OS", 5, 822, {{kDrives, {0, {{"LIB1", "DR01"}}}}}, {}, true},
      {"paths", 6, 822, {{kPaths, {0, {{"SRV", "DR01"}}}}}, {"The path from SRV to DR01 is offline"}},
      {"archive log low", 8, 634, {{kArch, {0, {{"9999.5"}}}}},
       {"The archive log filespace has less than 10 GB free space left"}},
      {"archive log enough", 8, 822, {{kArch, {0, {{"10000.0"}}}}}, {}},
      {"archive log select failed", 8, 822, {{kArch, {3, {}}}}, {}},
      {"archive log no rows", 8, 822, {{kArch, {11, {}}}}, {}},
      {"archive log not a number", 8, 822, {{kArch, {0, {{"n/a"}}}}}, {}},
      {"archive log before 634", 8, 633, {}, {}},
      {"unused check", 9, 822, {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> got;
    for (const AttFinding& f : run(c)) got.push_back(f.event);
    EXPECT_EQ(got, c.events) << c.name;
  }
}

// A failed command finds nothing either, so an empty result does not prove that nothing was asked;
// here the commands themselves are collected. 600 and 609 are the two ends of the gap for check 0,
// and 633 is the last level before check 8 starts.
TEST(AttentionChecks, LevelGatesAskNothingOutsideTheirRange) {
  for (const auto& [check, level] : {std::pair{0, 600}, {0, 609}, {1, 605}, {8, 633}}) {
    std::vector<std::string> asked;
    run({"", check, level, {}, {}}, &asked);
    EXPECT_TRUE(asked.empty()) << check << " " << level;
  }
}

// The interval of entry 7 doubles as the period looked back on. The query always fails, which
// shows that the finding rests on lastioerror alone.
TEST(AttentionChecks, IoErrorWithinTheInterval) {
  const tattrec e = default_attrec()[7];  // 120 minutes
  const AttQuery none = [](std::string_view, core::WorkTable&) { return 9999; };
  // One minute either side of the limit keeps the test clear of the exact boundary, as kAttMinute
  // is a rounded fraction of a day.
  for (const auto& [minutes_ago, raised] : {std::pair{119.0, true}, {121.0, false}}) {
    AttServer s{.slot = 0, .name = "S", .tsmvers = 822, .lastioerror = 46372.25 - minutes_ago * kAttMinute};
    EXPECT_EQ(run_attention_check(7, e, s, 46372.25, none, {}).size(), raised ? 1u : 0u) << minutes_ago;
  }
  // An error at this very moment, age zero, counts as within the interval.
  AttServer s{.slot = 0, .name = "S", .tsmvers = 822, .lastioerror = 46372.25};
  EXPECT_EQ(run_attention_check(7, e, s, 46372.25, none, {}).at(0).event,
            "There has been I/O error(s) within the last 120 minutes");
}

// With zero free space reported and a default threshold of 10, still nothing is raised: the
// server's own minimum decides.
TEST(AttentionChecks, ArchiveMinimumZeroNeverRaises) {
  AttServer s{.slot = 0, .name = "S", .tsmvers = 822, .min_archlog_gb = 0};
  const AttQuery q = [&](std::string_view, core::WorkTable& g) {
    g.set_row_count(1);
    g.set_cell(0, 0, "0");
    return 0;
  };
  EXPECT_TRUE(run_attention_check(8, default_attrec()[8], s, 46372.25, q, {}).empty());
}

TEST(AttentionChecks, ItemIds) {
  // Check 4 on slot 2 gives 4 + 100 x 2 = 204.
  EXPECT_EQ(attention_group(4, 2), "A204B");
  // An empty key leaves the checksum at its start value, 45.
  EXPECT_EQ(attention_item_id(0, 0, ""), "A0B45");
  // 45 exclusive or 1 is 44, and slot 30 gives 3000.
  EXPECT_EQ(attention_item_id(0, 30, "\x01"), "A3000B44");
  // A session found again with other minutes keeps its id: the key is session and client.
  const Case c{"", 4, 822, {{kSessions, {0, {{"17", "NODE_A", "3700"}}}}}, {}};
  // 3700 and 7400 seconds are 61 and 123 minutes, so the event texts differ.
  const Case later{"", 4, 822, {{kSessions, {0, {{"17", "NODE_A", "7400"}}}}}, {}};
  const AttFinding f1 = run(c).at(0), f2 = run(later).at(0);
  EXPECT_NE(f1.event, f2.event);
  EXPECT_EQ(attention_item_id(4, 2, f1.key), attention_item_id(4, 2, f2.key));
  // A key whose checksum is 4 and one whose checksum is 45: one id extends the other.
  EXPECT_EQ(attention_item_id(1, 0, "\x29"), "A1B4");
  // Ids therefore have to be compared whole; a prefix match on A1B4 would also hit this item.
  EXPECT_EQ(attention_item_id(1, 0, ""), "A1B45");
}

}  // namespace
}  // namespace qorv::console
