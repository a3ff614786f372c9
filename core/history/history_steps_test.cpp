// The steps on scripted rows: which select each level asks, and what the rows of each step
// add to which key (units, grouping, totals, skipped rows, the library name quoted).
#include "core/history/history_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/history/history_selects.h"
#include "core/history/history_test_support.h"

namespace qorv::core {
namespace {

using histtest::Added;
using histtest::Rows;
using histtest::ScriptedSource;
namespace sql = history_sql;

// Each test gets fresh tables, a scripted source and a collector for what the steps add. The steps
// run against these through a context built per run, so no server or database is needed.
class Steps : public ::testing::Test {
 protected:
  // The data path has to point to the temporary directory before the logs open, so that trace
  // output from the steps lands there and not in the real data path.
  void SetUp() override {
    testing::write_all(dir / "trace", "");
    saved_ = env().datapath;
    env().datapath = dir.str();
    open_logs();
  }
  // The reverse order of SetUp: the logs are closed while the path still names the temporary
  // directory, then the saved path is put back for the next test.
  void TearDown() override {
    close_logs();
    env().datapath = saved_;
  }
  // The add callback captures the fixture and the tables are passed as pointers, so a context must
  // not outlive its test.
  HistoryStepContext context(int level) {
    HistoryStepContext c;
    c.tag = "114";
    c.slot = 0;
    c.level = level;
    // Six in the morning of 2026-12-16, which makes 2026-12-15 the day that schedule_events asks
    // for.
    c.now = platform::encode_date(2026, 12, 16) + platform::encode_time(6, 0, 0);
    c.grid = &grid;
    c.grid2 = &grid2;
    c.source = &src;
    c.add = [this](std::string_view k, int64_t v) { added.add(k, v); };
    return c;
  }
  // The default level 820 lies inside the newest ranges (610 to 990 for the database, 713 to 999
  // for licences) and above 629, so tests that name no level script the "New" selects.
  void run(int code, int level = 820) {
    HistoryStepContext c = context(level);
    for (const HistoryStep& s : history_steps())
      if (s.code == code) return s.run(c);
    // Reached only when no step has the code, so a mistyped code fails the test instead of passing
    // with nothing added.
    FAIL() << "no step " << code;
  }
  // One context serves all steps, as in a run of the whole list, so the steps also share the
  // tables and the key buffer here.
  void run_all(int level) {
    HistoryStepContext c = context(level);
    for (const HistoryStep& s : history_steps()) s.run(c);
  }
  // Looks for the exact text of the select among those the source recorded.
  bool asked(const std::string& select) {
    auto a = src.asked_selects();
    return std::find(a.begin(), a.end(), select) != a.end();
  }

  testing::TempDir dir;
  std::string saved_;
  ScriptedSource src;
  WorkTable grid, grid2;
  // Sums the values per key and also records the order of the adds. Its stored keys are in upper
  // case, while has and at find a key in whatever case the test writes it.
  Added added;
};

// Pins both the codes and their order, so a step that is added, dropped or moved has to be changed
// here as well.
TEST_F(Steps, StepCodesInOrder) {
  std::vector<int> codes;
  for (const HistoryStep& s : history_steps()) codes.push_back(s.code);
  EXPECT_EQ(codes, (std::vector<int>{10,  20,  21,  22,  23,  30,  100, 130,  150,  200,  300,  400,  425,
                                     450, 460, 470, 500, 510, 520, 530, 600,  800,  900,  925,  950,  1000,
                                     1100, 1200, 1205, 1210, 1220, 1222, 1225, 1230, 1300, 1400, 1450, 1475, 1500}));
}

// Which variant of each level-dependent select a server is asked.
TEST_F(Steps, LevelGates) {
  struct Case {
    int level;
    std::vector<const char*> asked;
    std::vector<const char*> not_asked;
  };
  // The levels are picked for the ranges and the gaps between them: 605 lies between the old and
  // new database ranges, 615 has the new database select but the old type select, and 995 is above
  // 990 yet still within the licence range.
  const std::vector<Case> cases{
      {550,
       {sql::kDbOld, sql::kOccLic20, sql::kNodeOccOld, sql::kTypeOccOld, sql::kPoolOccOld, sql::kDomainOccOld,
        sql::kFilespaceOccOld},
       {sql::kDbNew, sql::kOccLic21, sql::kOccLic22, sql::kOccLic23, sql::kFrontEnd, sql::kReductionMessages,
        sql::kDedupPools}},
      {605,
       {sql::kNodeOccNew, sql::kDomainOccNew, sql::kReductionMessages, sql::kDedupPools, sql::kTypeOccOld},
       {sql::kDbOld, sql::kDbNew, sql::kOccLic20, sql::kOccLic21, sql::kOccLic22, sql::kOccLic23, sql::kFrontEnd}},
      {615, {sql::kDbNew, sql::kOccLic21, sql::kTypeOccOld, sql::kFilespaceOccOld}, {sql::kOccLic22, sql::kOccLic23}},
      {650,
       {sql::kDbNew, sql::kOccLic22, sql::kTypeOccNew, sql::kPoolOccNew, sql::kFilespaceOccNew},
       {sql::kOccLic21, sql::kOccLic23, sql::kFrontEnd}},
      {714, {sql::kDbNew, sql::kOccLic23, sql::kFrontEnd}, {sql::kOccLic22}},
      {995, {sql::kOccLic23, sql::kFrontEnd}, {sql::kDbNew, sql::kDbOld}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    // Without this, a select asked at an earlier level would still be found and the checks for
    // this level would prove nothing.
    src.asked.clear();
    run_all(c.level);
    for (const char* s : c.asked) EXPECT_TRUE(asked(s)) << s;
    for (const char* s : c.not_asked) EXPECT_FALSE(asked(s)) << s;
  }
}

// A server at 605 answers every select, yet gets none of the keys its level has no select for.
TEST_F(Steps, Level605GetsNoDatabaseOrLicenceKeys) {
  // The gated selects are given rows, so a missing key can only come from the level check and not
  // from an empty answer.
  for (const char* s : {sql::kDbOld, sql::kDbNew, sql::kOccLic20, sql::kOccLic21, sql::kOccLic22, sql::kOccLic23,
                        sql::kFrontEnd})
    src.answer(s, {{"77", "50"}});
  run_all(605);
  EXPECT_FALSE(added.has("d_dbusage"));
  EXPECT_FALSE(added.has("t_occlic"));
  EXPECT_FALSE(added.has("t_occlicfe"));
  // Shows that the run did take place, since n_total is written at any level.
  EXPECT_TRUE(added.has("n_total"));
}

TEST_F(Steps, DatabaseAndLogUse) {
  src.answer(sql::kDbOld, {{"13666", "50.5"}});
  // Log first, archive log second. The two halves of the test swap the zero, so each key is seen
  // once present and once absent.
  src.log = {120, 0};
  run(10, 550);
  EXPECT_EQ(added.at("d_dbusage"), 6901);  // 13,666 x 50.5 / 100 = 6,901.33
  EXPECT_EQ(added.at("d_logusage"), 120);
  EXPECT_FALSE(added.has("d_archusage"));  // only above 0

  // The collector adds up per key, so the values of the first half would mix into the second if it
  // were not emptied.
  added = {};
  src.answer(sql::kDbNew, {{"6833.75"}});
  src.log = {0, 40};
  run(10, 820);
  EXPECT_EQ(added.at("d_dbusage"), 6833);
  EXPECT_FALSE(added.has("d_logusage"));
  EXPECT_EQ(added.at("d_archusage"), 40);
}

TEST_F(Steps, LicensedAndFrontEndCapacity) {
  src.answer(sql::kOccLic22, {{"123.98"}});
  run(22, 650);
  // 650 lies in the 630 to 712 range, whose factor is 1, so only the decimals are dropped.
  EXPECT_EQ(added.at("t_occlic"), 123);
  added = {};
  src.answer(sql::kOccLic23, {{"3"}});
  src.answer(sql::kFrontEnd, {{"2871"}});
  run(23, 820);
  run(30, 820);
  EXPECT_EQ(added.at("t_occlic"), 3072);  // TB to GB
  // 2,871 / 1,024 is 2.80 and is cut to 2.
  EXPECT_EQ(added.at("t_occlicfe"), 2);
}

TEST_F(Steps, NodeOccupancyAndTotals) {
  // Columns are logical MB, files, node, physical MB and reporting MB, so the node name stands in
  // the middle.
  src.answer(sql::kNodeOccNew, {{"2048.90", "10", "NODEA", "1023.99", "3072"}, {"5120", "5", "NODEB", "4096", "6000"}});
  run(100);
  EXPECT_EQ(added.at("n_NODEA"), 2);
  EXPECT_EQ(added.at("nf_NODEA"), 10);
  // 1,023.99 MB is just short of 1 GB and is stored as 0.
  EXPECT_EQ(added.at("np_NODEA"), 0);
  EXPECT_EQ(added.at("nr_NODEA"), 3);
  EXPECT_EQ(added.at("n_total"), 7);
  // 0 + 4, as the 1,023.99 MB of NODEA no longer count once they are cut.
  EXPECT_EQ(added.at("np_total"), 4);
  EXPECT_EQ(added.at("nr_total"), 8);  // 3 + 5: the sum of the stored values
  EXPECT_EQ(added.at("nf_total"), 15);

  added = {};
  src.fail(sql::kNodeOccNew, 9999);
  run(100);
  // The whole map is compared, so this also shows that a failed select leaves no node keys behind.
  EXPECT_EQ(added.values, (std::map<std::string, int64_t>{{"N_TOTAL", 0}, {"NP_TOTAL", 0}, {"NR_TOTAL", 0},
                                                          {"NF_TOTAL", 0}}));
}

TEST_F(Steps, OccupancyPerTypePoolAndFileSpace) {
  src.answer(sql::kTypeOccNew, {{"NODEA", "Bkup", "4096"}, {"NODEA", "Arch", "1024"}});
  src.answer(sql::kPoolOccNew, {{"NODEA", "DISKPOOL", "2048"}});
  // One row per branch: backup, archive, space management, an empty type and an unknown one. The
  // last two carry numbers that would stand out if they were counted.
  src.answer(sql::kFilespaceOccNew, {{"NODEA", "Bkup", "/home", "100", "3072"},
                                     {"NODEA", "Arch", "/data", "7", "1500"},
                                     {"NODEA", "SpMg", "/hsm", "2", "2048"},
                                     {"NODEA", "", "/x", "9", "9999"},
                                     {"NODEA", "Other", "/y", "9", "9999"}});
  run(130);
  run(150);
  run(925);
  EXPECT_EQ(added.at("nBkupocc_NODEA"), 4);
  // Written in upper case on purpose: the key is built as nArchocc_NODEA and is still found.
  EXPECT_EQ(added.at("NARCHOCC_NODEA"), 1);
  EXPECT_EQ(added.at("ns_NODEA#DISKPOOL"), 2);
  EXPECT_EQ(added.at("fbf_NODEA#/home"), 100);
  EXPECT_EQ(added.at("fbd_NODEA#/home"), 3);
  EXPECT_EQ(added.at("faf_NODEA#/data"), 7);
  EXPECT_EQ(added.at("fad_NODEA#/data"), 1);
  // "SpMg" begins with S and so shares the archive keys.
  EXPECT_EQ(added.at("faf_NODEA#/hsm"), 2);
  EXPECT_EQ(added.at("fad_NODEA#/hsm"), 2);
  EXPECT_FALSE(added.has("fbf_NODEA#/x"));
  EXPECT_FALSE(added.has("faf_NODEA#/y"));
  EXPECT_FALSE(added.has("fbf_NODEA#/y"));
}

// Entities that differ only after "(" are one node; minutes are the minute sum + 60 x hours.
TEST_F(Steps, ArchivesAndBackupsPerNode) {
  src.answer(sql::kArchive, {{"NODEA (PROXY)", "3145728", "15", "1"}});
  // The second entity has a leading blank and a bracket, so it reaches NODEA only if both are
  // removed.
  src.answer(sql::kBackup, {{"NODEA", "10", "2097152", "5", "1"}, {" NODEA (AGENT1)", "4", "1048575", "50", "0"}});
  run(200);
  run(300);
  EXPECT_EQ(added.at("narch_NODEA"), 3);
  // 15 minutes + 1 hour x 60.
  EXPECT_EQ(added.at("narche_NODEA"), 75);
  EXPECT_EQ(added.at("n4954_NODEA"), 14);
  EXPECT_EQ(added.at("n4961_NODEA"), 2);  // 2 MB + 0 MB (truncated per row)
  // (5 + 60) from the first row and (50 + 0) from the second.
  EXPECT_EQ(added.at("n4964_NODEA"), 115);
}

TEST_F(Steps, TransferRateIsTheLastMessageOfEachNode) {
  // The messages keep their run of blanks before the number, which checks that the rate is still
  // found as the sixth word.
  src.answer(sql::kRateMessages,
             {{"NODEA", "ANE4966I Network data transfer rate:          1,234.56 KB/sec (SESSION: 1)"},
              {"NODEA", "ANE4966I Network data transfer rate:          2,345.99 KB/sec (SESSION: 2)"},
              {"NODEB", "ANE4966I Network data transfer rate:          17.00 KB/sec (SESSION: 3)"}});
  run(400);
  EXPECT_EQ(added.at("n4966_NODEA"), 2345);
  EXPECT_EQ(added.at("n4966_NODEB"), 17);
  // The rate must be added once per node. Had both messages been added, the key would hold 1,234 +
  // 2,345 instead of the last rate.
  EXPECT_EQ(std::count(added.order.begin(), added.order.end(), "N4966_NODEA"), 1);
}

TEST_F(Steps, DataReductionIsSummedPerNode) {
  // Covers a message with text after the percentage, one without the word "reduction", which must
  // be skipped although it has a percentage, and a number with a thousands separator.
  src.answer(sql::kReductionMessages, {{"NODEA", "ANE4981I Deduplication reduction:            45.12%"},
                                       {"NODEA", "ANE4981I Deduplication reduction: 5.90% (SESSION: 7)"},
                                       {"NODEA", "ANE4981I Objects compressed by: 12%"},
                                       {"NODEB", "ANE4981I Deduplication reduction:            1,000.00%"}});
  run(425);
  // 45 + 5: the decimals go before the sum, so 45.12 and 5.90 do not make 51.
  EXPECT_EQ(added.at("n4981_NODEA"), 50);
  EXPECT_EQ(added.at("n4981_NODEB"), 1000);
  added = {};
  run(425, 600);  // only above 600
  EXPECT_TRUE(added.values.empty());
}

TEST_F(Steps, NasAndVirtualMachines) {
  src.answer(sql::kNasBackup, {{"NAS0001", "10485760", "3", "2"}});
  src.answer(sql::kVmBackup, {{"VMDM0001VM01", "5242880", "59", "0"}});
  // The literal holds a single backslash. The VM name is what follows the first "-", so the text
  // before it never reaches the key.
  src.answer(sql::kVmOcc, {{"\\VMFULL-WEB01", "2048", "4096", "5120"}, {"NODASH", "1024", "1024", "1024"}});
  run(450);
  run(460);
  run(470);
  EXPECT_EQ(added.at("n4961_NAS0001"), 10);
  // 3 minutes + 2 hours x 60 = 123.
  EXPECT_EQ(added.at("n4964_NAS0001"), 123);
  EXPECT_EQ(added.at("vmba_VMDM0001VM01"), 5);
  EXPECT_EQ(added.at("vmel_VMDM0001VM01"), 59);
  EXPECT_EQ(added.at("vmop_WEB01"), 2);
  EXPECT_EQ(added.at("vmol_WEB01"), 4);
  EXPECT_EQ(added.at("vmor_WEB01"), 5);
  EXPECT_EQ(added.at("vmop_"), 1);  // no "-": the VM name is empty
}

TEST_F(Steps, PoolsAndDomains) {
  // The second pool lacks its capacity and the third its percentage; either gap must drop the
  // pool's two keys.
  src.answer(sql::kPools, {{"1024000.00", "45.3", "DISKPOOL"}, {"", "10", "EMPTYCAP"}, {"100", "", "NOPCT"}});
  src.answer(sql::kDedupPools, {{"CONTPOOL", "10240.5"}});
  src.answer(sql::kDomainOccNew, {{"2048", "12345", "LINUX", "3072"}});
  src.answer(sql::kDomainTransfer, {{"1048576", "BACKUP", "LINUX"},
                                    {"2097152", "ARCHIVE", "LINUX"},
                                    {"3145728", "NAS Backup", "NAS"},
                                    {"4194304", "RESTORE", "LINUX"}});
  for (int code : {500, 510, 520, 530}) run(code);
  EXPECT_EQ(added.at("s_DISKPOOL"), 453);  // 463,872 MB used / 1,024
  EXPECT_EQ(added.at("su_DISKPOOL"), 45);
  EXPECT_FALSE(added.has("s_EMPTYCAP"));
  EXPECT_FALSE(added.has("su_NOPCT"));
  EXPECT_EQ(added.at("sd_CONTPOOL"), 10);
  EXPECT_EQ(added.at("dooccgb_LINUX"), 2);
  EXPECT_EQ(added.at("dooccfi_LINUX"), 12345);
  EXPECT_EQ(added.at("dooccrepgb_LINUX"), 3);
  EXPECT_EQ(added.at("dobamb_LINUX"), 1);
  EXPECT_EQ(added.at("doarmb_LINUX"), 2);
  EXPECT_EQ(added.at("donasmb_NAS"), 3);
  // Two pool keys, one for deduplication, three for domain occupancy and three for domain transfer
  // make nine.
  EXPECT_EQ(added.values.size(), 9u);  // RESTORE adds nothing
}

TEST_F(Steps, VolumesNodesFileSpacesAndDirectories) {
  src.answer(sql::kVolumes, {{"12", "TAPEPOOL"}, {"3", "COPYPOOL"}});
  src.answer(sql::kNodeCount, {{"42"}});
  // 1.5 GB and 2.5 GB: each row truncated before the sum (1 + 2), and its use too (0 + 1).
  src.answer(sql::kFilespaceUse, {{"1536", "50"}, {"2560", "50.0"}});
  // These rows come from dirspace and not from a select, so they are set on the source directly.
  src.dirrows = {{"FILEDEV", "19189", "9000", "53"}};
  for (int code : {600, 800, 900, 950}) run(code);
  EXPECT_EQ(added.at("v_TAPEPOOL"), 12);
  EXPECT_EQ(added.at("v_total"), 15);
  EXPECT_EQ(added.at("d_nodecount"), 42);
  EXPECT_EQ(added.at("d_nodecap"), 3);
  // 0.75 is cut to 0 and 1.25 to 1.
  EXPECT_EQ(added.at("d_nodeuse"), 1);
  EXPECT_EQ(added.at("dspavail_FILEDEV"), 19189);
  EXPECT_EQ(added.at("dspfree_FILEDEV"), 9000);
  EXPECT_EQ(added.at("dspused_FILEDEV"), 53);

  added = {};
  src.answer(sql::kVolumes, {});
  run(600);
  // No pools leave v_total alone, with 0.
  EXPECT_EQ(added.values, (std::map<std::string, int64_t>{{"V_TOTAL", 0}}));
}

TEST_F(Steps, ServerSuccessRate) {
  // The status is the fifth cell. The list mixes upper and lower case, an empty status and one
  // that is neither finished nor failed.
  src.answer(sql::kEvents, {{"s", "a", "DAILY", "N1", "Completed"},
                            {"s", "a", "DAILY", "N2", "Failed"},
                            {"s", "a", "DAILY", "N3", "missed"},
                            {"s", "a", "DAILY", "N4", ""},
                            {"s", "a", "DAILY", "N5", "Completed"},
                            {"s", "a", "DAILY", "N6", "Started"}});
  run(1000);
  EXPECT_EQ(added.at("ev_total"), 60);  // 3 of 5: Started succeeds, the empty status counts neither way
  added = {};
  src.answer(sql::kEvents, {{"s", "a", "DAILY", "N4", ""}});
  run(1000);
  // With nothing counted there is no percentage, so the key is missing rather than 0.
  EXPECT_FALSE(added.has("ev_total"));
}

TEST_F(Steps, ScheduleSuccessRates) {
  // The 0.25 is a quarter of a day, 06:00, the same moment as in the fixture's context. The text
  // built here therefore equals the one step 1100 asks, and the answer below can be attached to
  // it.
  const std::string select = sql::schedule_events(platform::encode_date(2026, 12, 16) + 0.25);
  EXPECT_EQ(select,
            "select domain_name,schedule_name,status from events where scheduled_start between '2026-12-15 "
            "00:00:00' and '2026-12-15 23:59:59' order by domain_name,schedule_name");
  // Neighbouring rows form the groups. The rows with "@" in the schedule and with a lone quote as
  // domain are failures, so they would show up as extra keys if they were not skipped.
  src.answer(select, {{"LINUX", "DAILY", "Completed"},
                      {"LINUX", "DAILY", "Completed"},
                      {"LINUX", "DAILY", "Missed"},
                      {"LINUX", "DAILY", "Completed"},
                      {"LINUX", "EMPTY", ""},
                      {"LINUX", "EMPTY", ""},
                      {"LINUX", "ONE@TIME", "Failed"},
                      {"'", "ODD", "Failed"},
                      {"WINDOWS", "NIGHTLY", "failed"}});
  run(1100);
  // Three of four give 75. WINDOWS#NIGHTLY counted one failure and is stored as 0, while
  // LINUX#EMPTY counted nothing and has no key.
  EXPECT_EQ(added.values, (std::map<std::string, int64_t>{{"EV_LINUX#DAILY", 75}, {"EV_WINDOWS#NIGHTLY", 0}}));
}

TEST_F(Steps, ReclamationSumsConsecutiveRowsOfAPool) {
  // The two TAPEPOOL entities differ only after the first blank, so they must merge into one pool.
  // COPYPOOL has no blank and must be taken whole.
  src.answer(sql::kReclamation, {{"RECLAMATION", "TAPEPOOL -> A", "1048576", "10", "10", "2"},
                                 {"RECLAMATION", "TAPEPOOL -> B", "2097152", "5", "20", "0"},
                                 {"RECLAMATION", "COPYPOOL", "3145728", "1", "5", "1"}});
  run(1200);
  EXPECT_EQ(added.at("P_RECLAMATION#TAPEPOOL"), 3);
  EXPECT_EQ(added.at("PF_RECLAMATION#TAPEPOOL"), 15);
  EXPECT_EQ(added.at("PT_RECLAMATION#TAPEPOOL"), 150);  // 10 + 120 + 20: the hours count
  EXPECT_EQ(added.at("P_RECLAMATION#COPYPOOL"), 3);
  EXPECT_EQ(added.at("PT_RECLAMATION#COPYPOOL"), 65);
  EXPECT_EQ(added.at("P_RECLAMATION#TOTAL"), 6);
  EXPECT_EQ(added.at("PF_RECLAMATION#TOTAL"), 16);
  // 150 of TAPEPOOL + 65 of COPYPOOL.
  EXPECT_EQ(added.at("PT_RECLAMATION#TOTAL"), 215);
  // One add per pool: the rows are summed inside the step and not by the collector.
  EXPECT_EQ(std::count(added.order.begin(), added.order.end(), "P_RECLAMATION#TAPEPOOL"), 1);
}

// A day without reclamation, or a select that failed, still stores the totals as 0.
TEST_F(Steps, ProcessTotalsWithoutRows) {
  // Step 1205 gets a failing select while the others simply have no answer, so both ways to end up
  // without rows are covered.
  src.fail(sql::kOffsiteReclamation, 3);
  for (int code : {1200, 1205, 1210, 1220, 1222}) run(code);
  for (const char* key : {"P_RECLAMATION#TOTAL", "PF_RECLAMATION#TOTAL", "PT_RECLAMATION#TOTAL",
                          "P_ORECLAMATION#TOTAL", "PF_ORECLAMATION#TOTAL", "PT_ORECLAMATION#TOTAL",
                          "P_MIGRATION#TOTAL", "PF_MIGRATION#TOTAL", "PT_MIGRATION#TOTAL", "P_STGPOOL BACKUP#TOTAL",
                          "PF_STGPOOL BACKUP#TOTAL", "PT_STGPOOL BACKUP#TOTAL", "P_PROTECT STGPOOL#TOTAL",
                          "PF_PROTECT STGPOOL#TOTAL", "PT_PROTECT STGPOOL#TOTAL"})
    EXPECT_EQ(added.at(key), 0) << key;
  // Five steps with three totals each, and nothing else.
  EXPECT_EQ(added.values.size(), 15u);
}

TEST_F(Steps, OffsiteAndPerEntityProcesses) {
  src.answer(sql::kOffsiteReclamation, {{"OFFSITE RECLAMATION", "COPYPOOL", "1048576", "3", "7", "0"}});
  // The same entity twice with different amounts, to show that this kind does not merge rows the
  // way reclamation does.
  src.answer(sql::kMigration, {{"MIGRATION", "DISKPOOL -> TAPEPOOL", "707245637632", "132629", "7", "2"},
                               {"MIGRATION", "DISKPOOL -> TAPEPOOL", "1048576", "1", "1", "0"}});
  src.answer(sql::kPoolProtection, {{"STGPOOL PROTECTION", "CONT", "2097152", "4", "30", "0"}});
  for (int code : {1205, 1210, 1222}) run(code);
  EXPECT_EQ(added.at("P_ORECLAMATION#COPYPOOL"), 1);
  EXPECT_EQ(added.at("PF_ORECLAMATION#COPYPOOL"), 3);
  EXPECT_EQ(added.at("PT_ORECLAMATION#COPYPOOL"), 7);
  // 707,245,637,632 / 1,048,576 is exactly 674,482, and the second row adds 1 MB.
  EXPECT_EQ(added.at("P_MIGRATION#DISKPOOL -> TAPEPOOL"), 674482 + 1);
  // 7 + 2 x 60 from the first row and 1 from the second.
  EXPECT_EQ(added.at("PT_MIGRATION#DISKPOOL -> TAPEPOOL"), 128);
  // Two adds for one key: here the sum is made by the collector, in contrast to the single add per
  // pool in reclamation.
  EXPECT_EQ(std::count(added.order.begin(), added.order.end(), "P_MIGRATION#DISKPOOL -> TAPEPOOL"), 2);
  EXPECT_EQ(added.at("P_MIGRATION#TOTAL"), 674483);
  EXPECT_EQ(added.at("P_PROTECT STGPOOL#CONT"), 2);
  EXPECT_EQ(added.at("PT_PROTECT STGPOOL#TOTAL"), 30);
}

TEST_F(Steps, ExpirationAndOtherProcesses) {
  src.answer(sql::kExpiration, {{"EXPIRATION", "0", "1500", "12", "1"}});
  // Only FULL_DBBACKUP may pass. The other four belong to steps of their own and must be left out
  // here.
  src.answer(sql::kOtherProcesses, {{"FULL_DBBACKUP", "104857600", "1", "20", "0"},
                                    {"STGPOOL BACKUP", "1", "1", "1", "0"},
                                    {"MIGRATION", "1", "1", "1", "0"},
                                    {"EXPIRATION", "1", "1", "1", "0"},
                                    {"OFFSITE RECLAMATION", "1", "1", "1", "0"}});
  run(1225);
  run(1230);
  EXPECT_EQ(added.at("P_EXPIRATION"), 0);
  // It would be 1,501 if step 1230 had let its EXPIRATION row through.
  EXPECT_EQ(added.at("PF_EXPIRATION"), 1500);
  EXPECT_EQ(added.at("PT_EXPIRATION"), 72);
  EXPECT_EQ(added.at("P_FULL_DBBACKUP"), 100);
  EXPECT_EQ(added.at("PT_FULL_DBBACKUP"), 20);
  // Three keys for each of the two activities that count.
  EXPECT_EQ(added.values.size(), 6u);
}

TEST_F(Steps, DriveUseAsksTheDrivesWithTheNameQuoted) {
  // The first library has a quote in its name, the second has a drive count of 0 and must be
  // skipped before the division.
  src.answer(sql::kMountTime, {{"48", "LIB'1", "4"}, {"30", "NODRIVES", "0"}});
  src.answer("select count(*) from drives where library_name='LIB''1'", {{"2"}});
  src.answer("select count(*) from drives where library_name='NODRIVES'", {{"0"}});
  run(1300);
  // 48 + 4 x 60 = 288 minutes, divided by 2 drives x 14.4.
  EXPECT_EQ(added.values, (std::map<std::string, int64_t>{{"LIBTIME_LIB'1", 10}}));  // 288 / 28.8
  EXPECT_TRUE(asked("select count(*) from drives where library_name='LIB''1'"));
}

TEST_F(Steps, LibraryVolumes) {
  src.answer(sql::kMounts, {{"17", "LIB1"}, {"x", "LIB2"}});
  src.answer(sql::kScratch, {{"40", "LIB1"}});
  // LIB1 has one database-backup row in mixed case and two others, one of them with an empty kind,
  // so 3 and 6 + 4 = 10 go into its value.
  src.answer(sql::kPrivate, {{"3", "LIB1", "DbBackup"},
                             {"6", "LIB1", "Data"},
                             {"4", "LIB1", ""},
                             {"2", "LIB2", "dbbackup"}});
  for (int code : {1400, 1450, 1475}) run(code);
  EXPECT_EQ(added.at("libmounts_LIB1"), 17);
  // The cell "x" is no number and is added as 0, so the key exists all the same.
  EXPECT_EQ(added.at("libmounts_LIB2"), 0);
  EXPECT_EQ(added.at("libscratch_LIB1"), 40);
  // 10 x 65,536 + 3.
  EXPECT_EQ(added.at("libpriv_LIB1"), 655363);
  EXPECT_EQ(added.at("libpriv_LIB2"), 2);
}

TEST_F(Steps, DayTotals) {
  // The first amount is one byte below 3 MB and must be cut to 2. The two NAS activities differ
  // after the prefix and must add up to 2 + 1 = 3.
  src.answer(sql::kTotals, {{"BACKUP", "3145727"},
                            {"ARCHIVE", "1048576"},
                            {"NAS Backup", "2097152"},
                            {"NAS SnapMirror", "1048576"},
                            {"RECALL", "5242880"}});
  run(1500);
  // Once there are rows, all seven totals are written, those without a matching activity as 0.
  EXPECT_EQ(added.values, (std::map<std::string, int64_t>{{"T_BACKUP", 2},
                                                          {"T_ARCHIVE", 1},
                                                          {"T_RESTORE", 0},
                                                          {"T_RETRIEVE", 0},
                                                          {"T_HSMMIGR", 0},
                                                          {"T_HSMRECALL", 5},
                                                          {"T_NASBACKUP", 3}}));
  added = {};
  // The error text arrives as a normal row, so only the check on the first cell keeps the seven
  // zeros from being stored.
  src.answer(sql::kTotals, {{"ANR2939E The reference 'X' is ambiguous", ""}});
  run(1500);
  EXPECT_TRUE(added.values.empty());
}

}  // namespace
}  // namespace qorv::core
