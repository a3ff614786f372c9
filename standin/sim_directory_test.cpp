// Finding a simulated server in its folder: by address and port, by name, and without waiting on
// the files of other servers (a session opens its own server's file only).
#include "standin/sim_directory.h"

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "standin/client_options.h"
#include "standin/sim_server.h"

namespace qorv::standin {
namespace {

namespace fs = std::filesystem;

class SimDirectory : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/qorv_simdir_XXXXXX";
    dir = mkdtemp(tmpl);
    make("ALPHA", 1500);
    make("OMEGA", 1510);
  }
  void TearDown() override {
    if (lock) sqlite3_close(lock);
    fs::remove_all(dir);
  }
  void make(const std::string& name, int port) {
    auto s = SimServer::create_empty(server_path(dir, name));
    s->set_meta("name", name);
    s->set_meta("address", "127.0.0.1");
    s->set_meta("port", std::to_string(port));
  }
  // Another process holds ALPHA's file in a write transaction: reading it waits for seconds.
  void lock_alpha() {
    ASSERT_EQ(sqlite3_open(server_path(dir, "ALPHA").c_str(), &lock), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(lock, "PRAGMA locking_mode=EXCLUSIVE; BEGIN EXCLUSIVE; CREATE TABLE held(x);", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
  }

  std::string dir;
  sqlite3* lock = nullptr;
};

TEST_F(SimDirectory, FindsByAddressPortOrName) {
  struct Case {
    const char* address;
    int port;
    const char* stanza;
    const char* likely;
    const char* want;
  };
  const Case cases[] = {
      {"localhost", 1510, "", "OMEGA", "OMEGA"},   // the likely file matches
      {"127.0.0.1", 1510, "", "ALPHA", "OMEGA"},   // it does not: the folder is searched
      {"127.0.0.1", 1510, "", "", "OMEGA"},
      {"10.0.0.9", 1599, "alpha", "alpha", "ALPHA"},  // no address matches: by stanza name
      {"10.0.0.9", 1599, "", "ALPHA", ""},          // the likely name alone never decides
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + ":" + std::to_string(c.port) + " " + c.likely);
    EXPECT_EQ(find_server(dir, c.address, c.port, c.stanza, {c.likely}).name, c.want);
  }
  EXPECT_EQ(find_server_by_name(dir, "omega").name, "OMEGA");
  EXPECT_EQ(find_server_by_name(dir, "NONE").name, "");
}

TEST_F(SimDirectory, OpensOnlyTheServerAskedFor) {
  lock_alpha();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(find_server(dir, "127.0.0.1", 1510, "", {"OMEGA"}).name, "OMEGA");
  EXPECT_EQ(find_server_by_name(dir, "OMEGA").name, "OMEGA");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

// The collector's stanzas are named SLOT_n, with the server's name in the comment above: the
// session opens that server's file alone.
TEST_F(SimDirectory, FindsASlotStanzasServerByItsComment) {
  const std::string client = dir + "/client";
  fs::create_directories(client);
  std::ofstream(client + "/dsm.sys") << "* dsm.sys of the collector\n* Edits here are lost.\n\n"
                                        "* ALPHA\nSErvername  SLOT_0\n   TCPServeraddress   127.0.0.1\n"
                                        "   TCPPort            1500\n\n"
                                        "* OMEGA\nSErvername  SLOT_1\n   TCPServeraddress   localhost\n"
                                        "   TCPPort            1510\n   TCPADMINPort       1510\n";
  ::setenv("DSM_DIR", client.c_str(), 1);
  ClientOptions o;
  o.servername = "SLOT_1";
  const ServerTarget t = resolve_target(o, client);
  ::unsetenv("DSM_DIR");
  EXPECT_EQ(t.label, "OMEGA");
  // A comment that names another server's file is only a guess: the address and port decide.
  EXPECT_EQ(find_server(dir, "127.0.0.1", 1500, "", {"OMEGA"}).name, "ALPHA");
  lock_alpha();
  const auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(find_server(dir, t.address, t.port, "", {t.label, t.stanza}).name, "OMEGA");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
}

}  // namespace
}  // namespace qorv::standin
