// getdirspace through the real command channel against the stand-in client and a generated
// simulated server, whose FILE device classes and directories are known.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

#include "core/channel/channel_test_env.h"
#include "core/channel/submit_job.h"
#include "core/nodes/dir_space.h"
#include "core/nodes/node_selector.h"
#include "core/text/row_text.h"
#include "platform/process/process_runner.h"

namespace qorv::core {
namespace {

using testenv::kPassword;

std::string standin(const std::string& name) { return (testing::build_dir() / "standin" / name).string(); }

// The name SERVER1 and port 1500 in dsm.sys, the name in dsm.opt and the arguments create() gives
// qorvsim must agree for the client to reach the server. The constructor only writes the client's
// files, so create() must run before the first command.
class StandinServer : public testenv::ChannelEnv {
 public:
  StandinServer() : ChannelEnv(60000) {
    sims = dir.path() / "sims";
    client = dir.path() / "client";
    std::filesystem::create_directories(client);
    program = standin("dsmadmc");
    testing::write_all(client / "dsm.sys",
                       "SErvername SERVER1\n   COMMMethod TCPip\n   TCPServeraddress 127.0.0.1\n   TCPPort 1500\n");
    testing::write_all(client / "dsm.opt", "SErvername SERVER1\n");
  }
  ClientInvocation invocation(int s) override {
    ClientInvocation inv = ChannelEnv::invocation(s);
    inv.working_dir = client.string();
    // This replaces the environment the base class set rather than adding to it. QORV_SIM_DIR must
    // be the folder create() passes as --dir, since the simulated server is made there.
    inv.env = {"QORV_SIM_DIR=" + sims.string(), "DSM_DIR=" + client.string(),
               "DSM_CONFIG=" + (client / "dsm.opt").string(), "DSM_LOG=" + client.string()};
    return inv;
  }
  // Makes the simulated server; false with the tool's output in *out when it fails.
  bool create(std::string* out) {
    platform::ProcessSpec launch;
    // NodeListsOfTheServer expects exactly the 6 nodes asked for here.
    launch.argv = {standin("qorvsim"),
                 "--dir",
                 sims.string(),
                 "create",
                 "SERVER1",
                 "--nodes",
                 "6",
                 "--days",
                 "1",
                 "--port",
                 "1500",
                 "--seed",
                 "42",
                 "--admin",
                 std::string("ADMIN:") + kPassword};
    platform::RunOptions o;
    o.deadline_ms = 60000;
    auto r = platform::PosixProcessRunner().run(launch, o);
    *out = r.error + r.output;
    return r.started && r.exit_code == 0;
  }
  std::filesystem::path sims, client;
};

// The sizes as the stand-in prints them: whole units, a "," before each group of three digits.
int64_t whole_gb(const std::string& text) {
  // The sizes are read without dirspace_gb, so the expected sums do not come from the code under
  // test. Keeping only digits turns "1,024 G" into 1024 and "2 T" into 2048. A fraction would be
  // misread, "1.5 T" as 15 T, and a text without digits makes stoll throw.
  std::string digits;
  for (char c : text) {
    if (c >= '0' && c <= '9') digits += c;
  }
  const int64_t n = std::stoll(digits);
  return text.back() == 'T' ? n * 1024 : n;
}

// GoogleTest builds a new fixture for each test, so each one gets its own StandinServer and its
// own create() run. A failed ASSERT in SetUp skips the test body.
class DirSpaceStandin : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(std::filesystem::exists(standin("dsmadmc"))) << "build the stand-in first";
    std::string out;
    ASSERT_TRUE(env_.create(&out)) << out;
  }
  StandinServer env_;
};

TEST_F(DirSpaceStandin, SumsPerDeviceClassOfTheKnownDirectories) {
  // What the server shows, row by row.
  std::vector<std::string> rows;
  ASSERT_EQ(submitjob("100", 0, "q dirspace", "ADMIN", kPassword, true, rows), 0);
  WorkTable raw;
  ASSERT_EQ(strlisttogrid(rows, raw), 4);
  // The three FILEDEV directories must come next to each other: getdirspace sums only adjacent
  // rows, so these 4 rows become the 2 expected below.
  const std::vector<std::pair<std::string, std::string>> known{{"DBBACK_FILE", "/tsm/dbback"},
                                                               {"FILEDEV", "/tsm/file01"},
                                                               {"FILEDEV", "/tsm/file02"},
                                                               {"FILEDEV", "/tsm/file03"}};
  std::map<std::string, std::pair<int64_t, int64_t>> sums;
  for (int r = 0; r < 4; ++r) {
    EXPECT_EQ(raw.cell(0, r), known[r].first);
    EXPECT_EQ(raw.cell(1, r), known[r].second);
    sums[raw.cell(0, r)].first += whole_gb(raw.cell(2, r));
    sums[raw.cell(0, r)].second += whole_gb(raw.cell(3, r));
  }

  WorkTable grid;
  ASSERT_EQ(getdirspace("100", 0, grid), 2);
  const char* classes[] = {"DBBACK_FILE", "FILEDEV"};
  for (int r = 0; r < 2; ++r) {
    const auto [cap, avail] = sums[classes[r]];
    // Guards the division by cap below, and also catches a class missing from sums, for which
    // operator[] would give 0 and 0.
    ASSERT_GT(cap, 0);
    EXPECT_EQ(grid.cell(0, r), classes[r]);
    EXPECT_EQ(grid.cell(1, r), std::to_string(cap));
    EXPECT_EQ(grid.cell(2, r), std::to_string(avail));
    EXPECT_EQ(grid.cell(3, r), std::to_string((cap - avail) * 100 / cap));
  }
  EXPECT_EQ(env_.error_text().find("getdirspace exception"), std::string::npos);
}

TEST_F(DirSpaceStandin, NodeListsOfTheServer) {
  std::vector<std::string> all;
  // With true as the last argument an entry holds the node name, \a and the domain. The calls with
  // false below give names alone, as the search for first needs.
  getnodelist(0, "A", all, true);
  ASSERT_EQ(all.size(), 6u);
  // Each kind's select runs on the server and gives a part of all nodes.
  const std::string first = all[0].substr(0, all[0].find('\a'));
  const std::string domain = all[0].substr(all[0].find('\a') + 1);
  std::vector<std::string> list;
  getnodelist(0, "D," + domain, list, false);
  EXPECT_NE(std::find(list.begin(), list.end(), first), list.end());
  list.clear();
  // The match text is the start of a known node's name, so at least that node must come back. The
  // loop then holds the server's select to nodeselected's reading of the same selector.
  getnodelist(0, "E," + first.substr(0, 3), list, false);
  EXPECT_NE(std::find(list.begin(), list.end(), first), list.end());
  for (const auto& n : list) EXPECT_TRUE(nodeselected(n, "E," + first.substr(0, 3))) << n;
  list.clear();
  getnodelist(0, "D,NO'SUCH", list, false);  // a quote in the match text is no syntax error, just no rows
  EXPECT_TRUE(list.empty());

  std::vector<MarkedName> fs;
  nodeselect_to_filespacelist(0, "S," + first, fs);
  // At least the node and one filespace are needed, so that fs[0] exists and the loop below checks
  // something.
  ASSERT_GE(fs.size(), 2u);
  EXPECT_EQ(fs[0], (MarkedName{first, kMarkNode}));
  for (size_t i = 1; i < fs.size(); ++i) {
    EXPECT_EQ(fs[i].marker, kMarkFilespace);
    EXPECT_EQ(fs[i].text.rfind(first + "#", 0), 0u) << fs[i].text;
  }
}

}  // namespace
}  // namespace qorv::core
