// End-to-end tests of the stand-in client program: it is run as the collector runs IBM's client
// (a child process with DSM_DIR pointing at a dsm.sys) against generated servers, and its output,
// exit codes and fault switches are checked.
#include <algorithm>
#include <csignal>
#include <fmt/format.h>
#include <filesystem>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <thread>

#include "standin/generator.h"
#include "standin/portal_rows.h"
#include "standin/sim_server.h"
#include "standin/test_client.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

using testing::lines_of;
using testing::program;
using testing::RunResult;

// The moment the servers are generated for. It must stay equal to the QORV_CLOCK value in env(),
// since the tests expect fixed dates worked out from it: 12/16/2026 in the session header, and
// 12/15/2026 for a query with begind=-1.
const SimSeconds kClientNow = civil_to_seconds(2026, 12, 16, 6, 0, 0);

// The suite shares one temporary directory with two server databases and one option file, because
// generating them per test would repeat the work. A change made to a server therefore outlives the
// test that makes it, unless the test or TearDown puts it back.
class Dsmadmc : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new qorv::testing::TempDir();
    std::filesystem::create_directories(dir_->path() / "sim");
    std::filesystem::create_directories(dir_->path() / "client");
    // The same options object serves both servers, so SRV2 inherits the 20 nodes and both
    // administrators from SRV1 and differs just in the fields set again below. That is why one
    // pair of credentials opens a session on either.
    GenOptions o;
    o.name = "SRV1";
    o.nodes = 20;
    o.admins = {{"ADMIN", "SECRET"}, {"OPER", "OPERPW"}};
    create_server((dir_->path() / "sim" / "SRV1.db").string(), o, kClientNow);
    o.name = "SRV2";
    o.level = "7.1.7.300";
    o.port = 1510;
    o.date_format = "DD.MM.YYYY";
    o.ampm = true;
    o.seed = 3;
    create_server((dir_->path() / "sim" / "SRV2.db").string(), o, kClientNow);
    // The stanza OTHER leads to SRV2 by its port 1510, so a test can tell the stanza's name from
    // the name the server reports. NOWHERE names port 1999, which neither server is given, and
    // serves the connection failure test.
    qorv::testing::write_all(dir_->path() / "client" / "dsm.sys",
                             "SErvername  SRV1\n"
                             "   COMMMethod         TCPip\n"
                             "   TCPPort            1500\n"
                             "   TCPServeraddress   127.0.0.1\n"
                             "SErvername  OTHER\n"
                             "   COMMMethod         TCPip\n"
                             "   TCPPort            1510\n"
                             "   TCPServeraddress   localhost\n"
                             "SErvername  NOWHERE\n"
                             "   TCPPort            1999\n"
                             "   TCPServeraddress   127.0.0.1\n");
  }
  static void TearDownTestSuite() { delete dir_; }

  // gtest runs this after a failed ASSERT too, which returns early from the test body, so a switch
  // left on there does not spoil the next test. Keys outside this list, such as huge_line_len and
  // console_anr2017, have to be put back by the test that sets them.
  void TearDown() override {
    // Every test leaves the switches as it found them.
    for (const char* name : {"SRV1", "SRV2"}) {
      auto s = server(name);
      for (const char* k : {"unreachable", "slow_ms", "crash", "huge_mb", "fail_first", "long_process"}) s->set_meta(k, "0");
      s->set_admin_expired("ADMIN", false);
      s->set_admin_locked("ADMIN", false);
    }
  }

  // Opens the server's database anew on each call, so a test changes the same file the client
  // process will read. The check is an EXPECT because gtest's fatal ASSERT works just in functions
  // that return void.
  static std::unique_ptr<SimServer> server(const std::string& name) {
    std::string err;
    auto s = SimServer::open((dir_->path() / "sim" / (name + ".db")).string(), err);
    EXPECT_TRUE(s) << err;
    return s;
  }

  // Builds the child's environment from the shared defaults, with the entries of extra added to
  // them.
  static std::map<std::string, std::string> env(std::map<std::string, std::string> extra = {}) {
    std::map<std::string, std::string> e = {{"QORV_SIM_DIR", (dir_->path() / "sim").string()},
                                            {"DSM_DIR", (dir_->path() / "client").string()},
                                            {"QORV_CLOCK", "2026-12-16T06:00:00"}};
    // Assignment through the index lets extra win over a default of the same name; insert would
    // keep the default. The tests rely on this to replace DSM_DIR and QORV_CLOCK.
    for (auto& [k, v] : extra) e[k] = v;
    return e;
  }

  // Runs the client to its end with exactly these arguments, so logon options must be among them.
  // The input text is what the child reads on its standard input, which matters when no command is
  // given.
  static RunResult client(std::vector<std::string> args, std::map<std::string, std::string> extra = {},
                          const std::string& input = "") {
    return testing::run(program("dsmadmc"), args, env(extra), input);
  }

  // Logs on as ADMIN and passes the text as one last argument, after the extra options, so quotes
  // and spaces in it reach the client unsplit. The text may be any command, such as a query or a
  // macro, and not just a select.
  static RunResult select(const std::string& stanza, const std::string& text, std::vector<std::string> more = {}) {
    std::vector<std::string> args = {"-se=" + stanza, "-id=admin", "-pa=secret"};
    args.insert(args.end(), more.begin(), more.end());
    args.push_back(text);
    return client(args);
  }

  // Static because SetUpTestSuite has no test object to work on. It is valid from there until
  // TearDownTestSuite deletes it.
  static qorv::testing::TempDir* dir_;
};
qorv::testing::TempDir* Dsmadmc::dir_ = nullptr;

TEST_F(Dsmadmc, BatchTabModeLayout) {
  RunResult r = select("SRV1", "select node_name,domain_name from nodes where node_name like 'LNX%'", {"-tab"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto l = lines_of(r.out);
  // Guards the fixed indexes up to 8 that follow; reading past the end of a short output would be
  // undefined.
  ASSERT_GE(l.size(), 12u);
  EXPECT_EQ(l[0], "IBM Spectrum Protect");
  EXPECT_EQ(l[1], "Command Line Administrative Interface - Version 8, Release 1, Level 10.0");
  // rfind with position 0 can match at the start alone, which makes it a prefix test. The rest of
  // the line is left open here.
  EXPECT_EQ(l[2].rfind("(c) Copyright by IBM Corporation and other(s) 1990, ", 0), 0u);
  EXPECT_EQ(l[3], "");
  EXPECT_EQ(l[4], "Session established with server SRV1: Linux/x86_64");
  EXPECT_EQ(l[5], "  Server Version 8, Release 1, Level 10.000");
  // The prefix stops within the seconds, so 06:00:00 to 06:00:09 pass and a client that takes a
  // moment to start does not fail the test.
  EXPECT_EQ(l[6].rfind("  Server date/time: 12/16/2026 06:00:0", 0), 0u) << l[6];
  EXPECT_NE(l[6].find("  Last access: 12/16/2026 "), std::string::npos) << l[6];
  EXPECT_EQ(l[7], "");
  EXPECT_EQ(l[8], "ANS8000I Server command: 'select node_name,domain_name from nodes where node_name like 'LNX%''.");
  size_t i = 9;
  // The first tab of a row must be the one right before LINUX: for "LNX0001\tLINUX" both searches
  // give 7. The loop ends at the first blank line and leaves its index in i.
  for (; i < l.size() && !l[i].empty(); ++i) EXPECT_EQ(l[i].find('\t'), l[i].find("\tLINUX")) << l[i];
  EXPECT_GT(i, 9u);
  // With i at the blank line, the closing message is at i + 1 and one more element follows, so
  // extra output after the rows makes the count differ.
  ASSERT_EQ(l.size(), i + 3);
  EXPECT_EQ(l[i + 1], "ANS8002I Highest return code was 0.");
  EXPECT_EQ(r.out.find('\r'), std::string::npos);
}

// A benchmark that measures the collector takes the clients' own writes out of its figures: with
// the log set, each run appends its counts so far (at least once, at its end), under its pid and
// start time, and answers as without it.
TEST_F(Dsmadmc, EachRunAppendsItsOwnWritesToTheLogWhenAsked) {
  const std::string log = (dir_->path() / "standin-io.txt").string();
  const std::vector<std::string> args = {"-se=SRV1", "-id=admin", "-pa=secret", "-tab", "select node_name from nodes"};
  // A run without the log gives the answer and exit code that the logged runs must match.
  const RunResult plain = client(args);
  for (int run = 0; run < 2; ++run) {
    const RunResult r = client(args, {{"QORV_STANDIN_IO_LOG", log}});
    ASSERT_EQ(r.exit_code, plain.exit_code) << r.out;
    // (the header's last access moves with each run)
    EXPECT_EQ(r.out.substr(r.out.find("ANS8000I")), plain.out.substr(plain.out.find("ANS8000I")));
  }
  std::ifstream f(log);
  std::string line;
  // Keyed by pid and start time together, as the system may give a later process the same pid.
  std::map<std::pair<long, long long>, long long> calls;  // the last count of each run
  while (std::getline(f, line)) {
    long pid = 0;
    long long start = -1, w = -1, c = -1;
    ASSERT_EQ(std::sscanf(line.c_str(), "%ld %lld %lld %lld", &pid, &start, &w, &c), 4) << line;
    EXPECT_GT(pid, 0);
    EXPECT_GT(start, 0);
    EXPECT_GE(w, 0);
    // A new key starts at 0, so a run's first count is compared with 0 and later ones with the
    // line before.
    long long& last = calls[std::make_pair(pid, start)];
    EXPECT_GE(c, last) << "counts so far only grow";
    last = c;
  }
  // A run may append several lines, one for each change its timer notices and one at its end, yet
  // they fall under one key; two runs must give two keys.
  ASSERT_EQ(calls.size(), 2u);
  // The fourth field comes from wchar, which counts bytes handed to write calls, pipes included,
  // so it must cover at least the answer. The third, write_bytes, counts storage writes and may
  // well be 0 for output to a pipe, hence the weaker check above.
  for (const auto& [run, c] : calls) EXPECT_GE(c, static_cast<long long>(plain.out.size())) << "the answer was written";
}

// A client killed at a timeout (the collector's SIGKILL) has logged what it wrote while it ran.
TEST_F(Dsmadmc, AKilledRunHasLoggedItsWritesAlready) {
  const std::string log = (dir_->path() / "standin-io-killed.txt").string();
  // Twenty seconds of delay keep the client running far beyond the 200 ms after which its logging
  // thread makes a first entry, so the entry does not depend on the exit handler.
  server("SRV1")->set_meta("slow_ms", "20000");
  {
    // The block bounds the child's life: leaving it destroys the Child, which kills the process
    // before the log is read.
    Child c(program("dsmadmc"), {"-se=SRV1", "-id=admin", "-pa=secret", "-tab", "select server_name from status"},
            env({{"QORV_STANDIN_IO_LOG", log}}), "");
    ASSERT_TRUE(c.read_until("Session established", 10000));
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!std::filesystem::exists(log) && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }  // killed here
  server("SRV1")->set_meta("slow_ms", "0");
  std::ifstream f(log);
  long pid = 0;
  long long start = 0, w = -1, c = -1;
  // Extraction fails on an empty or absent file, so this also proves that an entry was made. It
  // reads the first line's four numbers.
  ASSERT_TRUE(f >> pid >> start >> w >> c) << "nothing logged before the kill";
  EXPECT_GT(c, 0);
}

// The level sets both the product name on the first line and whether the echoed command ends in a
// period: of these four cases the two 8.1 levels have it. The command is passed as two arguments,
// and the echo shows them joined by a space.
TEST_F(Dsmadmc, EchoPeriodAndNamesFollowTheClientLevel) {
  struct Case {
    const char* level;
    const char* product;
    bool period;
  } cases[] = {{"8.1.10.0", "IBM Spectrum Protect", true},
               {"8.1.22.0", "IBM Storage Protect", true},
               {"7.1.6.0", "IBM Spectrum Protect", false},
               {"6.3.4.0", "IBM Tivoli Storage Manager", false}};
  for (const auto& c : cases) {
    RunResult r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-tab", "q", "status"},
                         {{"QORV_SIM_CLIENT_LEVEL", c.level}});
    ASSERT_EQ(r.exit_code, 0) << c.level << r.out;
    auto l = lines_of(r.out);
    EXPECT_EQ(l[0], c.product) << c.level;
    EXPECT_EQ(l[8], std::string("ANS8000I Server command: 'q status'") + (c.period ? "." : "")) << c.level;
  }
}

// A command's return code must show in three places: its own ANS8001I line, the closing ANS8002I
// line and the exit code. With one command per run the highest code is that command's code, 11 for
// no match, 3 for an unknown SQL name and 2 for an unknown command.
TEST_F(Dsmadmc, ErrorsAndTheirReturnCodes) {
  struct Case {
    const char* command;
    int rc;
    const char* message;
  } cases[] = {
      {"select node_name from nodes where node_name='NONE'", 11, "ANR2034E SELECT: No match found using this criteria."},
      {"q ev * NOSUCH begind=-1", 11, "ANR2034E QUERY EVENT: No match found using this criteria."},
      {"select nosuch from nodes", 3, "ANR2940E The reference 'nosuch' is an unknown SQL column name."},
      {"select * from nosuchtable", 3, "ANR2941E The reference 'nosuchtable' is an unknown SQL table name."},
      {"frobnicate all", 2, "ANR2000E Unknown command - FROBNICATE."},
  };
  for (const auto& c : cases) {
    RunResult r = select("SRV1", c.command, {"-tab"});
    EXPECT_EQ(r.exit_code, c.rc) << c.command << "\n" << r.out;
    // The line breaks on both sides demand that the message fill a whole line.
    EXPECT_NE(r.out.find(std::string("\n") + c.message + "\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fmt::format("\nANS8001I Return code {}.\n", c.rc)), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(fmt::format("ANS8002I Highest return code was {}.", c.rc)), std::string::npos) << r.out;
  }
}

TEST_F(Dsmadmc, PlainModeLayouts) {
  RunResult r = select("SRV1", "select node_name,domain_name from nodes where node_name='LNX0001'");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  // Names are right-aligned to the longest one: DOMAIN_NAME has 11 characters and NODE_NAME 9, so
  // the latter gets two spaces in front.
  EXPECT_NE(r.out.find("\n  NODE_NAME: LNX0001\nDOMAIN_NAME: LINUX\n"), std::string::npos) << r.out;
  r = select("SRV1", "select count(*) from nodes");
  // An expression without a column name is labelled by its position. The 20 is the node count
  // given to the generator.
  EXPECT_NE(r.out.find("Unnamed[1]: 20\n"), std::string::npos) << r.out;
  r = select("SRV1", "q ev * * begind=-1 endd=-1");
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto l = lines_of(r.out);
  // The table's head is searched for by its first title, so the test does not depend on how many
  // lines precede it. The ASSERT must come before head is dereferenced.
  auto head = std::find_if(l.begin(), l.end(), [](const std::string& s) { return s.rfind("Scheduled Start", 0) == 0; });
  ASSERT_NE(head, l.end()) << r.out;
  EXPECT_NE(head->find("Actual Start"), std::string::npos);
  EXPECT_NE(head->find("Node Name"), std::string::npos);
  EXPECT_EQ((head + 1)->substr(0, 19), std::string(19, '-'));
  // One day before the test clock, from begind=-1; the row follows the line of dashes.
  EXPECT_EQ((head + 2)->substr(0, 11), "12/15/2026 ");
}

TEST_F(Dsmadmc, DataonlyLeavesTheHeadAndTheClosingOut) {
  RunResult r = select("SRV1", "select server_name from status", {"-tab", "-dataonly=yes"});
  EXPECT_EQ(r.exit_code, 0);
  // Equality over the whole output proves that no header, echo, blank line or closing message
  // remains.
  EXPECT_EQ(r.out, "SRV1\n");
}

// The header's dates follow the server's settings: SRV2 was generated with DD.MM.YYYY and ampm, so
// the same moment reads 16.12.2026 with AM after the time.
TEST_F(Dsmadmc, ServerDateFormatAndCommaMode) {
  RunResult r = client({"-se=OTHER", "-id=admin", "-pa=secret", "-comma", "select server_name,platform from status"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto l = lines_of(r.out);
  EXPECT_EQ(l[4], "Session established with server SRV2: Linux/x86_64");
  EXPECT_EQ(l[6].rfind("  Server date/time: 16.12.2026 06:00:0", 0), 0u) << l[6];
  EXPECT_NE(l[6].find(" AM  Last access: "), std::string::npos) << l[6];
  EXPECT_EQ(l[8], "ANS8000I Server command: 'select server_name,platform from status'.");
  EXPECT_EQ(l[9], "SRV2,Linux/x86_64");
}

// The session is with SRV1, which passes the command on to SRV2 and wraps the answer in its own
// messages. The six expected lines fill indexes 8 to 13, and the summary follows at 14.
TEST_F(Dsmadmc, RoutedCommand) {
  RunResult r = select("SRV1", "SRV2: select server_name from status", {"-tab"});
  ASSERT_EQ(r.exit_code, 0) << r.out;
  auto l = lines_of(r.out);
  std::vector<std::string> want = {
      "ANS8000I Server command: 'SRV2: select server_name from status'.",
      "ANR1699I Resolved SRV2 to 1 server(s) - issuing command select server_name from status against server(s).",
      "ANR1687I Output for command 'select server_name from status' issued against server SRV2 follows:",
      "SRV2",
      "ANR1688I Output for command 'select server_name from status' issued against server SRV2 completed.",
      "ANR1694I Server SRV2 processed command 'select server_name from status' and completed successfully.",
  };
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(l[8 + i], want[i]);
  EXPECT_EQ(l[14].rfind("ANR1697I Command 'select server_name from status' processed by 1 server(s):", 0), 0u);
}

// The comment and the blank line give no echo. A trailing dash joins the next line to the command:
// the space before the dash and the three of the indent stay, which makes the four spaces in the
// expected echo, while the carriage return is dropped.
TEST_F(Dsmadmc, MacroRunsEachCommandWithItsEcho) {
  auto mac = dir_->path() / "cmds.mac";
  qorv::testing::write_all(mac,
                           "/* a comment */\n"
                           "select server_name -\n"
                           "   from status\r\n"
                           "\n"
                           "select node_name from nodes where node_name='NONE'\n");
  RunResult r = select("SRV1", "macro \"" + mac.string() + "\"", {"-tab"});
  // The exit code is the highest of the macro's commands: the first gives 0 and the second 11.
  EXPECT_EQ(r.exit_code, 11) << r.out;
  auto l = lines_of(r.out);
  EXPECT_EQ(l[8], "ANS8000I Server command: 'select server_name    from status'.");
  EXPECT_EQ(l[9], "SRV1");
  EXPECT_EQ(l[10], "ANS8000I Server command: 'select node_name from nodes where node_name='NONE''.");
  EXPECT_EQ(l[11], "ANR2034E SELECT: No match found using this criteria.");
  EXPECT_EQ(l[12], "ANS8001I Return code 11.");
  r = select("SRV1", "macro /no/such/file.mac", {"-tab"});
  EXPECT_NE(r.exit_code, 0);
}

// With no command among the arguments the client takes commands from its input. The line after
// quit must not run, which the search for its odd column name shows, and the exit code is still 11
// from the earlier command.
TEST_F(Dsmadmc, InteractiveModeReadsUntilQuit) {
  RunResult r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-tab"}, {},
                       "select server_name from status\nselect node_name from nodes where node_name='X'\nquit\n"
                       "select never from status\n");
  EXPECT_EQ(r.exit_code, 11) << r.out;
  auto l = lines_of(r.out);
  EXPECT_EQ(l[6].find("Server date/time"), 2u);
  EXPECT_EQ(l[8], "SRV1");  // no echo and no prompt when the input is not a terminal
  EXPECT_EQ(l[9], "ANR2034E SELECT: No match found using this criteria.");
  EXPECT_EQ(l[10], "ANS8001I Return code 11.");
  EXPECT_EQ(l[12], "ANS8002I Highest return code was 11.");
  EXPECT_EQ(r.out.find("never"), std::string::npos);
  // With -alwaysprompt the prompt shows, in the client's own words.
  r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-alwaysprompt"}, {{"QORV_SIM_CLIENT_LEVEL", "7.1.6.0"}}, "quit\n");
  EXPECT_NE(r.out.find("tsm: SRV1> "), std::string::npos) << r.out;
  r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-alwaysprompt"}, {}, "quit\n");
  EXPECT_NE(r.out.find("Protect: SRV1> "), std::string::npos) << r.out;
}

// The file's echo comes right after the first header lines and a blank, at index 4, where the
// screen output has its session line; that line is looked for in the screen output instead.
TEST_F(Dsmadmc, OutFileHoldsHeaderBlockThenOutput) {
  auto out = dir_->path() / "bat.result0";
  RunResult r = select("SRV1", "select server_name from status", {"-out=" + out.string()});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("Session established with server SRV1"), std::string::npos);
  auto f = lines_of(qorv::testing::read_all(out));
  ASSERT_GE(f.size(), 8u);
  EXPECT_EQ(f[0], "IBM Spectrum Protect");
  EXPECT_EQ(f[3], "");
  EXPECT_EQ(f[4], "ANS8000I Server command: 'select server_name from status'.");
  EXPECT_NE(qorv::testing::read_all(out).find("SERVER_NAME: SRV1\n"), std::string::npos);
  EXPECT_NE(qorv::testing::read_all(out).find("ANS8002I Highest return code was 0."), std::string::npos);
}

// Each refusal has its own exit code: 137 for a wrong password, 53 for an unknown administrator
// and 52 for an expired password.
TEST_F(Dsmadmc, LogonFailures) {
  RunResult r = client({"-se=SRV1", "-id=admin", "-pa=wrong", "-tab", "q", "status"});
  EXPECT_EQ(r.exit_code, 137);
  EXPECT_NE(r.out.find("ANS1025E Session rejected: Authentication failure"), std::string::npos);
  EXPECT_NE(r.out.find("ANS8023E Unable to establish session with server."), std::string::npos);
  EXPECT_EQ(r.out.find("wrong"), std::string::npos);  // the password is never shown
  r = client({"-se=SRV1", "-id=nobody", "-pa=secret", "q", "status"});
  EXPECT_EQ(r.exit_code, 53);
  // Passwords go without regard to case, as TSM's local ones do.
  EXPECT_EQ(client({"-se=SRV1", "-id=Oper", "-pa=operpw", "q", "status"}).exit_code, 0);

  server("SRV1")->set_admin_expired("ADMIN", true);
  r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-tab", "q", "status"});
  EXPECT_EQ(r.exit_code, 52);
  auto l = lines_of(r.out);
  bool seen = false;
  // The message must come within the first ten lines, not just somewhere in the output; the second
  // condition keeps the index in range for a shorter one.
  for (size_t i = 0; i < 10 && i < l.size(); ++i) seen = seen || l[i].find("Your password has expired") != std::string::npos;
  EXPECT_TRUE(seen) << r.out;
  EXPECT_EQ(client({"-se=SRV1", "-id=oper", "-pa=operpw", "q", "status"}).exit_code, 0);  // others still get in
}

TEST_F(Dsmadmc, LockedAdministratorAndTheAdministratorPortalsRows) {
  server("SRV1")->set_admin_locked("ADMIN", true);
  RunResult r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-tab", "q", "status"});
  EXPECT_EQ(r.exit_code, 61);
  EXPECT_NE(r.out.find("ANS1361E"), std::string::npos) << r.out;
  // A wrong password gives 61 here too and not 137, so the lock takes precedence over the password
  // check.
  EXPECT_EQ(client({"-se=SRV1", "-id=admin", "-pa=wrong", "q", "status"}).exit_code, 61);
  // OPER asks, because ADMIN cannot log on while locked.
  EXPECT_NE(client({"-se=SRV1", "-id=oper", "-pa=operpw", "-tab", "select locked from admins where admin_name='ADMIN'"})
                .out.find("\nYes\n"),
            std::string::npos);
  server("SRV1")->set_admin_locked("ADMIN", false);
  EXPECT_EQ(client({"-se=SRV1", "-id=admin", "-pa=secret", "q", "status"}).exit_code, 0);

  // A status of several lines: the lines after the first come without tabs.
  server("SRV1")->set_meta("long_process", "1");
  r = select("SRV1", "select process_num,process,start_time,status from processes", {"-tab", "-dataonly=yes"});
  EXPECT_EQ(r.exit_code, 0) << r.out;
  EXPECT_NE(r.out.find("77\tSpace Reclamation\t"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("\nCurrent Physical File (bytes): 12,582,912\n"), std::string::npos) << r.out;

  // Administrative events of the last day in every state.
  add_admin_event_states(*server("SRV1"), kClientNow);
  // The window runs from this time yesterday to the end of today, so it reaches past the test
  // clock and can hold Pending and Future events beside the finished ones.
  r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-tab", "-dataonly=yes", "q", "ev", "*", "t=a", "begint=now",
              "endd=today", "begind=-1", "f=d"});
  // The tabs around a state make it match as a whole field and not as part of a longer text.
  for (const char* st : {"\tCompleted\t", "\tFailed\t", "\tMissed\t", "\tStarted\t", "\tPending\t", "\tUncertain\t", "\tFuture\t"})
    EXPECT_NE(r.out.find(st), std::string::npos) << st << r.out;
}

// Three ways to fail must end alike with 206: a stanza whose port has no server, an address given
// by options that no server has, and a server that is configured properly but switched to
// unreachable.
TEST_F(Dsmadmc, UnreachableServers) {
  for (auto args : {std::vector<std::string>{"-se=NOWHERE", "-id=admin", "-pa=secret", "q", "status"},
                    std::vector<std::string>{"-tcps=10.9.9.9", "-tcpadmin=1500", "-id=admin", "-pa=secret", "q",
                                             "status"}}) {
    RunResult r = client(args);
    EXPECT_EQ(r.exit_code, 206) << r.out;
    EXPECT_NE(r.out.find("ANS1017E Session rejected: TCP/IP connection failure.\nANS8023E Unable to establish session "
                         "with server.\n"),
              std::string::npos)
        << r.out;
  }
  server("SRV1")->set_meta("unreachable", "1");
  RunResult r = select("SRV1", "select server_name from status", {"-tab"});
  EXPECT_EQ(r.exit_code, 206);
  EXPECT_NE(r.out.find("ANS8023E"), std::string::npos);
  EXPECT_EQ(r.out.find("Session established"), std::string::npos);
}

TEST_F(Dsmadmc, AddressOnTheCommandLineOrFromDsmOpt) {
  qorv::testing::TempDir empty;
  // DSM_DIR points at an empty directory, so the address options must do without a dsm.sys; port
  // 1510 picks SRV2.
  RunResult r = client({"-tcps=localhost", "-tcpadmin=1510", "-id=admin", "-pa=secret", "-tab", "-dataonly=yes",
                        "select server_name from status"},
                       {{"DSM_DIR", empty.str()}});
  EXPECT_EQ(r.out, "SRV2\n");
  qorv::testing::write_all(empty / "my.opt", "SErvername OTHER\n");
  // The option file holds just a stanza name, which is then looked up in the dsm.sys of the
  // default DSM_DIR.
  r = client({"-optfile=" + (empty / "my.opt").string(), "-id=admin", "-pa=secret", "-tab", "-dataonly=yes",
              "select server_name from status"});
  EXPECT_EQ(r.out, "SRV2\n");
  r = client({"-se=MISSING", "-id=admin", "-pa=secret", "q", "status"});
  EXPECT_NE(r.out.find("ANS1217E Server name not found in System Options File"), std::string::npos);
  EXPECT_NE(r.exit_code, 0);
  r = client({"-bogus", "q", "status"});
  EXPECT_NE(r.out.find("ANS1107E Invalid option/value: '-bogus'"), std::string::npos);
}

TEST_F(Dsmadmc, CrashAndFailFirstEndBySignal) {
  server("SRV1")->set_meta("crash", "1");
  RunResult r = select("SRV1", "select server_name from status", {"-tab"});
  EXPECT_EQ(r.signal, SIGSEGV) << r.exit_code << r.out;
  server("SRV1")->set_meta("crash", "0");
  // Through qorvsim, as a user switches it: the next two sessions fail, the third answers.
  RunResult set = testing::run(program("qorvsim"), {"set", "SRV1", "fail_first=2", "fail_mode=crash"}, env());
  ASSERT_EQ(set.exit_code, 0) << set.out;
  EXPECT_NE(select("SRV1", "q status", {"-tab"}).signal, 0);
  EXPECT_NE(select("SRV1", "q status", {"-tab"}).signal, 0);
  r = select("SRV1", "q status", {"-tab"});
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.out;
}

TEST_F(Dsmadmc, SlowAndHugeOutput) {
  server("SRV1")->set_meta("slow_ms", "400");
  RunResult r = select("SRV1", "select server_name from status", {"-tab"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_GE(r.elapsed_ms, 400);
  server("SRV1")->set_meta("slow_ms", "0");
  auto s = server("SRV1");
  s->set_meta("huge_mb", "3");
  s->set_meta("huge_line_len", "4000");
  r = select("SRV1", "select server_name from status", {"-tab"});
  EXPECT_EQ(r.exit_code, 0);
  // Three MiB of filler plus the header and the answer, hence strictly greater. The real answer
  // keeps its place at index 9 and the filler starts after it.
  EXPECT_GT(r.out.size(), 3u * 1048576);
  auto l = lines_of(r.out);
  EXPECT_EQ(l[9], "SRV1");
  EXPECT_EQ(l[10].size(), 4000u);
  EXPECT_EQ(l[10].rfind("HUGE0000000001\t", 0), 0u);
  // TearDown does not reset this key, so it is put back here.
  s->set_meta("huge_line_len", "200");
}

// Three clients take part: one stays open as the console, a second enables the event and a third
// issues the command that the console must show.
TEST_F(Dsmadmc, ConsoleModeShowsServerMessages) {
  std::vector<std::string> args = {"-se=SRV1", "-id=admin", "-pa=secret", "-consolemode"};
  testing::Child console(program("dsmadmc"), args, env({{"QORV_CLOCK", "2026-12-16T06:00:00 x5"}}), "", false);
  // Waiting for the header makes sure the console's session is up before the others act; otherwise
  // the message could come before it listens.
  ASSERT_TRUE(console.read_until("Server date/time", 10000)) << console.output();
  EXPECT_EQ(select("SRV1", "enable event console anr2017").exit_code, 0);
  EXPECT_EQ(select("SRV1", "q status").exit_code, 0);
  EXPECT_TRUE(console.read_until("ANR2017I Administrator ADMIN issued command: q status", 15000)) << console.output();
  console.terminate();
  // The enabled event is kept in the server's database and TearDown does not clear it, so it would
  // otherwise stay on for later tests.
  server("SRV1")->set_meta("console_anr2017", "0");
}

}  // namespace
}  // namespace qorv::standin

namespace qorv::standin {
namespace {

// The audit date is one day before the moment the server was generated for. The second query
// checks that line by its label alone.
TEST_F(Dsmadmc, LicenseAndSystemQueriesInListMode) {
  struct Case {
    const char* cmd;
    std::vector<const char*> has;
  } cases[] = {{"q lic", {"Last License Audit: 12/15/2026 06:00:00", "Server License Compliance: Valid"}},
               {"q sys", {"Server Name: SRV1", "Server Version: Version 8, Release 1, Level 10.0",
                          "Last License Audit: "}}};
  for (const auto& c : cases) {
    RunResult r = client({"-se=SRV1", "-id=admin", "-pa=secret", "-display=list", c.cmd});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    for (const char* h : c.has) EXPECT_NE(r.out.find(h), std::string::npos) << c.cmd << "\n" << r.out;
  }
}

}  // namespace
}  // namespace qorv::standin
