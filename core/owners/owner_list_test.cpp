// The owner list of a slot: load with conversion and save, the build thread against a fake
// server, the lookups, a failed node query, a server that is not ready and the reload.
#include "core/owners/owner_list.h"

#include <atomic>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include <gtest/gtest.h>

#include "core/min15/fake_tsm_server.h"
#include "core/owners/owner_lists.h"

namespace qorv::core {
namespace {

using testenv::FakeTsmServer;

const std::string kNodes = "select node_name,domain_name,platform_name from nodes";

class OwnerList : public ::testing::Test {
 protected:
  OwnerList() {
    std::filesystem::create_directories(e.dir.path() / "SERVER1");
    server.answer(kNodes, {{"DB01", "DATABASES", "Linux"}, {"DB02", "DATABASES", "WinNT"}, {"WEB01", "WEB", "Linux"}});
  }
  ~OwnerList() override {
    wait_owner_builds(20000);
    for (int s = 0; s < kSlots; ++s) free_owner_list(s);
  }
  std::filesystem::path file() const { return e.dir.path() / "SERVER1" / kOwnersFile; }
  void write(const std::vector<std::string>& lines, const char* eol = "\r\n") {
    std::string s;
    for (const auto& l : lines) s += l + eol;
    testing::write_all(file(), s);
  }
  std::shared_ptr<townerlist> loaded(int slot = 0) {
    create_owner_list(slot);
    EXPECT_TRUE(wait_owner_builds(20000));
    return owner_list(slot);
  }

  testenv::ChannelEnv e;
  FakeTsmServer server;
};

TEST_F(OwnerList, OlderFormsAreConvertedAndSaved) {
  write({"01", "Finance", "fin@x.com", "DB01", "101", "3", "Web", "web@x.com", "WEB", "1100", "2"}, "\n");
  auto list = loaded();
  EXPECT_EQ(list->getgroupcount(), 2);
  EXPECT_EQ(testing::read_all(file()), "0\r\nFinance\r\nfin@x.com\r\nDB01\r\n1011\r\n"
                                       "3\r\nWeb\r\nweb@x.com\r\nWEB\r\n1100\r\n");
  const std::string t = e.trace_text();
  for (const char* l : {"119 ownerlist (SERVER1 ) start create", "119 ownerlist (SERVER1 ) started loading",
                        "119 ownerlist (SERVER1 ) started saving", "119 ownerlist (SERVER1 ) ended buildlist",
                        "119 ownerbuildlistthread (SERVER1 ) started buildlist",
                        "119 ownerbuildlistthread (SERVER1 ) ended execute, sumlist.count=2"})
    EXPECT_NE(t.find(l), std::string::npos) << l;

  // A file in the current form is not written again.
  auto saves = [this] {
    const std::string t = e.trace_text();
    size_t n = 0;
    for (size_t p = t.find("started saving"); p != std::string::npos; p = t.find("started saving", p + 1)) ++n;
    return n;
  };
  const size_t before = saves();
  list->load();
  EXPECT_TRUE(wait_owner_builds(20000));
  EXPECT_EQ(saves(), before);
  EXPECT_EQ(list->getgroupcount(), 2);
}

TEST_F(OwnerList, Lookups) {
  std::vector<std::string> lines = {
      "0", "Finance", "b@x.com, a@x.com", "DB01,WEB01", "1111",  // group 0
      "3", "DBA", "a@x.com,c@x.com,B@X.COM", "DATABASES", "1011",  // group 1
      "4", "Linux", "l@x.com", "Linux", "01",                     // group 2: short option line
  };
  write(lines);
  auto list = loaded();
  EXPECT_EQ(list->sumlist(), (std::vector<owner_entry>{{"DB01", 0}, {"WEB01", 0}, {"DB01", 1}, {"DB02", 1},
                                                       {"DB01", 2}, {"WEB01", 2}}));
  EXPECT_EQ(list->getemail("DB01", 1), "a@x.com,b@x.com,c@x.com");  // sorted, each address once
  EXPECT_EQ(list->getemail("DB01", 2), "a@x.com,b@x.com,l@x.com");
  EXPECT_EQ(list->getemail("DB01", 4), "a@x.com,b@x.com,c@x.com");  // group 2's option line is too short
  EXPECT_EQ(list->getemail("db01", 1), "");  // exact comparison
  EXPECT_EQ(list->getemail("DB01", 0), "");
  EXPECT_EQ(list->getdata(1, 1), "DBA");
  EXPECT_EQ(list->getdata(1, 2), "a@x.com,c@x.com,B@X.COM");
  EXPECT_EQ(list->getdata(1, 3), "");
  EXPECT_EQ(list->getdata(3, 1), "");
  EXPECT_EQ(list->getdata(-1, 1), "");
  EXPECT_TRUE(list->getopt3(0));
  EXPECT_TRUE(list->getopt3(1));
  EXPECT_FALSE(list->getopt3(2));
  EXPECT_FALSE(list->getopt3(9));
  tintarray ind;
  EXPECT_TRUE(list->getindex("DB01", ind));
  EXPECT_EQ(ind[0], 0);
  EXPECT_EQ(ind[1], 1);
  EXPECT_EQ(ind[2], 2);
  EXPECT_EQ(ind[3], -1);
  EXPECT_FALSE(list->getindex("NOBODY", ind));
  EXPECT_EQ(ind[0], -1);
}

TEST_F(OwnerList, ANodeInTwentyFiveGroupsGivesTheFirstTwentyOne) {
  std::vector<std::string> lines;
  for (int g = 0; g < 25; ++g) {
    for (const std::string& l : {std::string("0"), "G" + std::to_string(g), std::string("m@x"), std::string("DB01"),
                                 std::string("1000")})
      lines.push_back(l);
  }
  write(lines);
  auto list = loaded();
  tintarray ind;
  ASSERT_TRUE(list->getindex("DB01", ind));
  for (int i = 0; i < 21; ++i) EXPECT_EQ(ind[i], i);
}

TEST_F(OwnerList, FailedNodeQueryLeavesOnlyTheNodeLists) {
  write({"0", "List", "a@x", "DB01", "1000", "3", "Dom", "d@x", "DATABASES", "1000"});
  server.crash(kNodes);
  auto list = loaded();
  EXPECT_EQ(list->sumlist(), (std::vector<owner_entry>{{"DB01", 0}}));
}

TEST_F(OwnerList, ServerNotReadyGetsNoBuild) {
  write({"3", "Dom", "d@x", "DATABASES", "1000"});
  servarr().update([](tservtable& t) { t[0].perm = 1; });
  auto list = loaded();
  EXPECT_EQ(list->getgroupcount(), 1);
  EXPECT_TRUE(list->sumlist().empty());
  EXPECT_TRUE(server.commands().empty());
  EXPECT_NE(e.trace_text().find("119 ownerlist (SERVER1 ) buildlist exiting because server is not ready"),
            std::string::npos);
  // Slots without a server get an empty list and no build.
  EXPECT_EQ(loaded(7)->getgroupcount(), 0);
}

// The reload of the housekeeping and of the reload command: new groups replace the old ones; a
// build of the earlier load that ends later does not bring back the old list.
TEST_F(OwnerList, ReloadReplacesGroupsAndDropsAStaleBuild) {
  write({"3", "Dom", "d@x", "DATABASES", "1000"});
  std::atomic<int> calls{0};
  std::mutex gate;
  gate.lock();
  server.on_command = [&](const std::string&) {
    if (calls++ == 0) std::lock_guard l(gate);  // the first build waits here
  };
  auto until = [](const std::function<bool()>& done) {
    for (int i = 0; i < 4000 && !done(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  };
  create_owner_list(0);
  auto list = owner_list(0);
  until([&] { return calls > 0; });
  write({"4", "Linux", "l@x", "Linux", "1000"});
  reload_owner_list(0);
  until([&] { return !list->sumlist().empty(); });  // the second build is done
  gate.unlock();
  ASSERT_TRUE(wait_owner_builds(20000));
  EXPECT_EQ(list->groups(), (std::vector<towner_group>{{"4", "Linux", "l@x", "Linux", "1000"}}));
  EXPECT_EQ(list->sumlist(), (std::vector<owner_entry>{{"DB01", 0}, {"WEB01", 0}}));
  EXPECT_EQ(owner_list(0), list);
  EXPECT_NE(e.trace_text().find("dropped its list"), std::string::npos);
}

// A reader during a reload's build (the daily report's snapshot) sees the previous groups with
// their nodes, never the new groups without theirs; the new pair replaces it when the build ends.
TEST_F(OwnerList, AReloadKeepsThePreviousListUntilItsBuildEnds) {
  write({"3", "Dom", "d@x", "DATABASES", "1010"});
  auto list = loaded();
  std::mutex gate;
  gate.lock();
  std::atomic<bool> asked{false};
  server.on_command = [&](const std::string&) {
    asked = true;
    std::lock_guard l(gate);
  };
  write({"4", "Linux", "l@x", "Linux", "1010", "0", "Named", "n@x", "DB02", "1010"});
  reload_owner_list(0);
  for (int i = 0; i < 4000 && !asked; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(asked);
  std::vector<towner_group> groups;
  std::vector<owner_entry> nodes;
  std::vector<char> known;
  list->snapshot(groups, nodes, &known);
  EXPECT_EQ(groups, (std::vector<towner_group>{{"3", "Dom", "d@x", "DATABASES", "1010"}}));
  EXPECT_EQ(nodes, (std::vector<owner_entry>{{"DB01", 0}, {"DB02", 0}}));
  EXPECT_EQ(known, std::vector<char>{1});
  EXPECT_FALSE(list->wait_built(50));
  gate.unlock();
  ASSERT_TRUE(list->wait_built(20000));
  list->snapshot(groups, nodes, &known);
  EXPECT_EQ(groups.size(), 2u);
  EXPECT_EQ(nodes, (std::vector<owner_entry>{{"DB01", 0}, {"WEB01", 0}, {"DB02", 1}}));
  EXPECT_EQ(known, (std::vector<char>{1, 1}));
}

// Groups whose nodes could not be read are marked unknown (a node list needs no query); a
// server that is not ready has no group known.
TEST_F(OwnerList, GroupsWithoutTheirNodesAreMarkedUnknown) {
  write({"0", "List", "a@x", "DB01", "1010", "3", "Dom", "d@x", "DATABASES", "1010"});
  server.crash(kNodes);
  std::vector<towner_group> groups;
  std::vector<owner_entry> nodes;
  std::vector<char> known;
  loaded()->snapshot(groups, nodes, &known);
  EXPECT_EQ(known, (std::vector<char>{1, 0}));
  servarr().update([](tservtable& t) { t[0].perm = 1; });
  reload_owner_list(0);
  owner_list(0)->snapshot(groups, nodes, &known);
  EXPECT_EQ(known, (std::vector<char>{0, 0}));
}

}  // namespace
}  // namespace qorv::core
