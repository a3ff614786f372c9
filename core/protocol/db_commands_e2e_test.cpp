// The day-series database commands through the real collector against a simulated server:
// each command's reply and what it did to the server's qorv_data.da4, node-keyed growth lines
// whose nodes come from the server, and refused requests that leave the file as it was.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>

#include "core/protocol/collector_e2e_fixture.h"
#include "core/protocol/db_file_test_util.h"

namespace qorv::core {
namespace {

using testenv::DiskDayFile;
using testenv::e2e::RunningCollector;

// Drives the day-series commands through a running collector and compares each reply, and the
// database file on disk, with what is expected. One collector serves the whole suite: ask sends a
// request as a list of fields, and disk decodes the file again on each call. The tests share that
// file and run in the order written. The first needs it fresh, since it counts records and checks
// exact slots; the later ones take whatever it left.
std::string nul(const std::string& s) { return s + std::string(1, '\0'); }

class DbCommandsEndToEnd : public ::testing::Test {
 protected:
  // Runs once, before the first test. A failed start is kept in setup_error and not asserted here,
  // so that SetUp can report it for each test.
  static void SetUpTestSuite() {
    c = new RunningCollector;
    testenv::e2e::CollectorSetup s;
    s.servers = {{"SRVDB", 1641}};
    if (!c->start(s, &setup_error)) return;
  }
  static void TearDownTestSuite() {
    delete c;
    c = nullptr;
  }
  // A fatal failure in SetUp skips the test body, so no test sends requests to a collector that
  // did not start.
  void SetUp() override { ASSERT_TRUE(setup_error.empty()) << setup_error; }

  static std::string bytes() { return c->file("SRVDB/qorv_data.da4"); }
  static DiskDayFile disk() { return testenv::read_day_file(bytes()); }
  static ClientReply ask(const std::vector<std::string>& f) { return RunningCollector::ask(f); }

  static inline RunningCollector* c = nullptr;
  static inline std::string setup_error;
};

TEST_F(DbCommandsEndToEnd, EachCommandAnswersAndChangesTheFile) {
  ASSERT_TRUE(disk().ok) << "the collector made the database file at its start";
  // One request with its expected reply. f[0] is the letter, f[1] the server and f[2] the
  // sub-letter; check looks at the file afterwards and stays null for steps that only read.
  struct Step {
    std::vector<std::string> f;
    std::string payload;
    std::function<void(const DiskDayFile&)> check;
  };
  // Each row holds the name, baseline, window mean, latest, difference and percent. NODE A goes
  // from baseline 0 to latest 12, so the difference is 12. The \x06 escape ends only because N is
  // no hex digit; a name starting with A to F would be swallowed by it.
  const std::string rows_30 = "BACKUP\a0\a0\a0\a0\a100,0\a\x06NODE A\a0\a4\a12\a12\a100,0\a\x06";
  // The order matters: T_NODE#A is added, listed, renamed to T_NODE#BA and then deleted under that
  // name, and the 77 written to slot 5 must survive the compaction at the end. Mixed case in the
  // requests shows that letters, server names and new keys are matched without regard to it.
  const Step steps[] = {
      {{"U", "SRVDB", "I", "B", "t_node#a"}, nul("key added"),
       [](const DiskDayFile& f) {
         // Guards the dereference below. A fatal assertion leaves only this lambda, so the later
         // steps still run.
         ASSERT_NE(f.find("T_NODE#A"), nullptr);
         EXPECT_EQ(f.find("T_NODE#A")->values[365], 123);
         EXPECT_EQ(f.nextfree, 366);
         EXPECT_GT(f.dates[365], 46000.0);  // yesterday of the test clock
       }},
      {{"u", "srvdb", "u"}, nul("OK"),
       [](const DiskDayFile& f) {
         ASSERT_NE(f.find("T_BACKUP"), nullptr);
         EXPECT_EQ(f.find("T_BACKUP")->values[366], 123);
         // Still 366: the value went into slot nextfree itself and no day was closed.
         EXPECT_EQ(f.nextfree, 366);
       }},
      {{"U", "SRVDB", "i", "a", "T_"}, nul("T_BACKUP\r\nT_NODE#A\r\n"), nullptr},
      {{"U", "SRVDB", "K", "T_BACKUP", "5", "77"}, nul("OK"),
       [](const DiskDayFile& f) { EXPECT_EQ(f.find("T_BACKUP")->values[5], 77); }},
      {{"H", "SRVDB", "A", "", "30", "T_"}, rows_30, nullptr},
      {{"Y", "SRVDB", "F", "#A", "#BA"}, nul("1 entries changed"),
       [](const DiskDayFile& f) {
         EXPECT_NE(f.find("T_NODE#BA"), nullptr);
         EXPECT_EQ(f.find("T_NODE#A"), nullptr);
       }},
      {{"U", "SRVDB", "I", "C", "t_node#ba"}, nul("OK"),
       [](const DiskDayFile& f) {
         // Deleting only frees the record, so the count stays 2 while find no longer sees the key.
         EXPECT_EQ(f.numdb, 2);
         EXPECT_EQ(f.find("T_NODE#BA"), nullptr);
       }},
      {{"U", "SRVDB", "I", "D"}, nul("OK"),
       [](const DiskDayFile& f) {
         EXPECT_EQ(f.numdb, 2);  // the freed record stays in the count
         ASSERT_NE(f.find("T_BACKUP"), nullptr);
         EXPECT_EQ(f.find("T_BACKUP")->values[5], 77);
       }},
  };
  for (const Step& s : steps) {
    ClientReply r = ask(s.f);
    EXPECT_EQ(r.retcode(), 0) << s.f[0] << s.f[2];
    EXPECT_EQ(r.payload, s.payload) << s.f[0] << s.f[2];
    if (s.check) s.check(disk());
  }
  // 5856 + 2 * 3376 = 12608 bytes, so the compaction kept the room of the freed record.
  EXPECT_EQ(bytes().size(), 5856u + 2 * 3376u);
}

TEST_F(DbCommandsEndToEnd, NodeKeyedGrowthLinesTakeTheirNodesFromTheServer) {
  ClientReply q = ask({"C", "SRVDB", "select node_name from nodes order by node_name"});
  ASSERT_EQ(q.retcode(), 0) << q.payload;
  std::vector<std::string> nodes;
  // Takes the single cell of each row. For "N1\a\x06N2\a\x06" the cell ends at 2 and the row at 3,
  // so the next pass starts at 4; an incomplete row ends the loop.
  for (size_t p = 0; p < q.payload.size();) {
    size_t cell = q.payload.find('\a', p);
    size_t row = q.payload.find('\x06', p);
    if (cell == std::string::npos || row == std::string::npos) break;
    nodes.push_back(q.payload.substr(p, cell - p));
    p = row + 1;
  }
  // Two nodes get a key, and the third must exist to show that a node without one gives no line.
  ASSERT_GE(nodes.size(), 3u) << q.payload;
  for (size_t i = 0; i < 2; ++i) EXPECT_EQ(ask({"U", "SRVDB", "I", "B", "NB#" + nodes[i]}).text(), "key added");
  auto line = [](const std::string& node) { return node + "\a0\a4\a12\a12\a100,0\a\x06"; };
  // All nodes: a line for each node that has a key, whatever order the server lists them in.
  const std::string all = ask({"H", "SRVDB", "A", "A", "30", "NB#"}).payload;
  // The total length together with both finds proves exactly these two lines in either order.
  EXPECT_EQ(all.size(), line(nodes[0]).size() + line(nodes[1]).size()) << all;
  EXPECT_NE(all.find(line(nodes[0])), std::string::npos) << all;
  EXPECT_NE(all.find(line(nodes[1])), std::string::npos) << all;
  // Named nodes need no select; a node without a key gives no line.
  EXPECT_EQ(ask({"H", "SRVDB", "A", "S," + nodes[1] + "," + nodes[2], "30", "NB#"}).payload, line(nodes[1]));
  // Begins with: the select runs on the server with the match text quoted.
  EXPECT_EQ(ask({"H", "SRVDB", "A", "E,NOSUCHPREFIX'", "30", "NB#"}).head.len, 0);
}

TEST_F(DbCommandsEndToEnd, RefusedRequestsLeaveTheFileAsItWas) {
  const std::string before = bytes();
  // Without this, two failed reads would both be empty and pass as an unchanged file.
  ASSERT_FALSE(before.empty());
  struct Case {
    std::vector<std::string> f;
    std::string payload;
  } cases[] = {
      {{"U", "SRVDB", "I", "B", ""}, nul("key not added : no key was given")},
      {{"U", "SRVDB", "I", "B", std::string(151, 'K')},
       nul("key not added : the key has 151 characters, at most 150 fit")},
      {{"U", "SRVDB", "I", "B", "BAD\x06KEY"}, nul("key not added : the key holds control characters")},
      {{"Y", "SRVDB", "F", "_BACKUP", "_X\x01"}, nul("No entries changed : the new ending holds control characters")},
      {{"U", "SRVDB", "K", "T_BACKUP", "730", "5"}, nul("OK")},
      {{"U", "SRVDB", "K", "T_BACKUP", "-1", "5"}, nul("OK")},
      {{"U", "SRVDB", "K", "T_BACKUP", "2", "x"}, nul("OK")},
      {{"U", "NOSUCH", "I", "B", "KEY"}, nul("")},
      {{"U", "", "U"}, nul("OK")},
      {{"Y", "../SRVDB", "F", "_BACKUP", "_X"}, nul("")},
      {{"H", "NOSUCH", "A", "", "30", "T_"}, ""},
  };
  for (const auto& k : cases) {
    ClientReply r = ask(k.f);
    // A refusal is told in the payload or the log, not in the return code.
    EXPECT_EQ(r.retcode(), 0) << k.f[0] << k.f[2];
    EXPECT_EQ(r.payload, k.payload) << k.f[0] << k.f[2];
  }
  // The customer portal may send none of them.
  for (const auto& f : std::vector<std::vector<std::string>>{{"U", "SRVDB", "U"}, {"U", "SRVDB", "I", "B", "X"},
                                                             {"H", "SRVDB", "A", "", "30", "T_"}})
    EXPECT_EQ(c->ask98(f).retcode(), 9994) << f[0] << f[2];
  EXPECT_TRUE(bytes() == before);  // (no dump of the whole file on failure)
  EXPECT_FALSE(std::filesystem::exists(c->data() / "NOSUCH"));
  // U/K answers OK even when it refuses, so the error log is the only place where item 730 shows
  // up.
  EXPECT_NE(c->errors().find("U/K refused : item 730 lies outside the ring (0..729)"), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
