// Passwords and forged lines through the real collector and the stand-in: every command form
// that carries a password, sent by every command that runs one, leaves none in the trace, its
// download, the error log or the server's echo; request fields cannot start trace lines.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "core/protocol/collector_e2e_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testenv::e2e::RunningCollector;

class PasswordTraceEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    c = new RunningCollector;
    testenv::e2e::CollectorSetup s;
    s.servers = {{"SRVC", 1647}};
    c->start(s, &setup_error);
  }
  static void TearDownTestSuite() {
    delete c;
    c = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(setup_error.empty()) << setup_error; }
  static ClientReply ask(const std::vector<std::string>& f) { return RunningCollector::ask(f); }

  static inline RunningCollector* c = nullptr;
  static inline std::string setup_error;
};

TEST_F(PasswordTraceEndToEnd, NoPasswordFormReachesTheTraceOrTheLogs) {
  // Each form with a password of its own: "Pw7q" never occurs otherwise.
  const std::vector<std::string> forms = {
      "upd admin ADMIN2 Pw7qA1",
      "register node NEWNODE Pw7qA2 domain=STANDARD",
      "set serverpassword Pw7qA3",
      "def server SRV9 serverpassword=Pw7qA4 hla=127.0.0.1 lla=1999",
      "update server SRV9 password=Pw7qA5",
      "SRVC: upd admin ADMIN2 Pw7qA6",
      "(SRVC) reg admin ADMIN3 Pw7qA7",
      "upd node NODE01 \"Pw7qA8 quoted\"",
  };
  // The commands that run a command text: C, F, M, R/A, X/B and X/O.
  using Fields = std::vector<std::string>;
  const std::vector<std::function<Fields(const std::string&)>> senders = {
      [](const std::string& cmd) { return Fields{"C", "SRVC", cmd}; },
      [](const std::string& cmd) { return Fields{"F", "SRVC", cmd}; },
      [](const std::string& cmd) { return Fields{"M", "SRVC", cmd}; },
      [](const std::string& cmd) { return Fields{"R", "SRVC", cmd, "A"}; },
      [](const std::string& cmd) { return Fields{"X", "SRVC", "B", cmd}; },
      [](const std::string& cmd) { return Fields{"X", "SRVC", "O", cmd}; },
  };
  for (const auto& send : senders)
    for (const std::string& cmd : forms) ask(send(cmd));
  // The console sees the server's ANR2017I echo of each command once it is connected.
  EXPECT_TRUE(c->wait_trace("handlemessage : ANR2017I Administrator ADMIN issued command: upd node NODE01 ***", 60s));
  std::this_thread::sleep_for(2s);  // the detached R/A runs end

  const std::string download = ask({"X", "", "P"}).payload;
  const std::string errors = ask({"X", "", "1"}).payload;
  for (const auto& [what, text] : {std::pair<const char*, std::string>{"trace file", c->trace()},
                                   {"trace download", download},
                                   {"error log", errors},
                                   {"mail log", c->file("maillog.txt")}}) {
    SCOPED_TRACE(what);
    const size_t at = text.find("Pw7q");
    EXPECT_EQ(at, std::string::npos) << text.substr(at == std::string::npos ? 0 : (at > 300 ? at - 300 : 0), 600);
    EXPECT_EQ(text.find(testenv::e2e::kAdminPw), std::string::npos);
  }
  // The commands were traced, masked.
  const std::string t = c->trace();
  for (const char* shown : {" 2:upd admin ADMIN2 ***", "Submit(SRVC) : ", "SRVC: upd admin ADMIN2 ***",
                            "issued command: (SRVC) reg admin ADMIN3 ***",
                            "set serverpassword ***", "serverpassword=*** hla=127.0.0.1",
                            "Submitfile will now issue : ", "-pa=\"xxx\""})
    EXPECT_NE(t.find(shown), std::string::npos) << shown;
  // What runs is traced: the stanza, not addresses the client is not given.
  EXPECT_EQ(t.find("-tcps="), std::string::npos);
}

TEST_F(PasswordTraceEndToEnd, RequestFieldsCannotForgeTraceLines) {
  ask({"L\r\n2026-12-16 09:00:00  forged line one", "SRV\nforged line two", "x\rforged line three"});
  ASSERT_TRUE(c->wait_trace("forged line three", 20s));
  std::istringstream lines(c->trace());
  std::string line;
  int forged = 0;
  while (std::getline(lines, line)) {
    if (line.find("forged line") == std::string::npos) continue;
    ++forged;
    EXPECT_NE(line.find(" received text : 0:L  2026-12-16 09:00:00  forged line one 1:SRV forged line two 2:x "
                        "forged line three"),
              std::string::npos)
        << line;
  }
  EXPECT_EQ(forged, 1);
}

}  // namespace
}  // namespace qorv::core
