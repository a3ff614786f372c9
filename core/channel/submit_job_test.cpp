// Tests of batchdocmd, submitjob, submitjobi and localquery on a scripted process runner: the
// argument vector and encodings, the tries, the result codes, badlogon, msgflag and traces.
#include "core/channel/submit_job.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "core/channel/batch_command.h"
#include "core/channel/channel_test_env.h"
#include "core/channel/result_codes.h"
#include "core/text/row_text.h"
#include "core/text/work_table.h"

namespace qorv::core {
namespace {

using testenv::ChannelEnv;
using testenv::client_output;
using testenv::kPassword;
using testenv::ScriptedRunner;
using testenv::Scripted;

// Drives the submit functions and batchdocmd against a scripted client, so no real process or
// server is needed. Each test pushes the outputs and exit codes the client shall give, makes the
// call, then looks at what the runner recorded and at the traces, console marks and server table
// of the test environment. One scripted entry is used up per run, so a case that ends abnormally
// needs three. The fixture installs its runner on construction; a test that puts in another must
// set this one back.
class SubmitJob : public ::testing::Test {
 protected:
  SubmitJob() { platform::set_process_runner(&runner); }
  bool badlogon() { return servarr().get(0).badlogon != 0; }
  void set_badlogon(bool on) {
    auto r = servarr().get(0);
    r.badlogon = on;
    servarr().set(0, r);
  }

  ChannelEnv env_;
  ScriptedRunner runner;
  std::vector<std::string> res;
};

// The exit code reported for a client killed by signal 11. The base is 2147483648, so the value is
// 2147483659, which submit sees as an abnormal end.
constexpr uint32_t kCrash = platform::kSignalExitBase + 11;

TEST_F(SubmitJob, SelectGivesRowsThroughOneArgumentVector) {
  runner.push({client_output("select a,b from t", "NODE01\tSTANDARD\nNODE02\t\n"), 0});
  int rc = submitjob("120", 0, "select a,b from t", "admin", kPassword, true, res);
  EXPECT_EQ(rc, 0);
  // Each cell ends with \x07 and each row with \x06. The tab after NODE02 therefore gives a
  // second, empty cell, seen as two \x07 in a row.
  EXPECT_EQ(res, (std::vector<std::string>{"NODE01\x07STANDARD\x07\x06", "NODE02\x07\x07\x06"}));
  ASSERT_EQ(runner.runs(), 1u);
  // The command is one argument, blanks included, so no shell quoting comes into it.
  EXPECT_EQ(runner.specs[0].argv, (std::vector<std::string>{"/opt/client/dsmadmc", "-se=SERVER1", "-id=admin",
                                                            std::string("-pa=") + kPassword, "-tab",
                                                            "select a,b from t"}));
  EXPECT_EQ(runner.specs[0].working_dir, env_.dir.path().string());
  // A batch command has nothing to say on standard input.
  EXPECT_EQ(runner.inputs[0], "");
  EXPECT_EQ(runner.deadlines[0], 2000);  // command_timeout_minutes() = 1 minute of the test's minute
  EXPECT_EQ(env_.console.msgflags, std::vector<int>{0});

  std::string t = env_.trace_text();
  for (const char* line : {"120 Entering submitjob",
                           "120 Submit(SERVER1) : /opt/client/dsmadmc -se=SERVER1 -id=admin -pa=\"xxx\" -tab "
                           "select a,b from t\r\n",
                           "120 Calling batchdocmd, try # 1", "120 batchdocmd start\r\n", "120 batchdocmd before resume",
                           "120 Entering batch-thread", "120 batch-thread successfully started, PID=4242",
                           "120 batch-thread exit code : 0 Lines fetched : 14", "120 Leaving batch-thread with PID=4242",
                           "120 batchdocmd normal response", "120 batchdocmd end, RC=0 elapse time(min.sec)=00.00",
                           "120 Submit starting to process result", "120 Submit has finished processing result",
                           "120 Leaving submitjob absolutely, RC=0"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // The password was in the argument vector, so this shows that no trace line on the way carried
  // it.
  EXPECT_EQ(t.find(kPassword), std::string::npos);
}

TEST_F(SubmitJob, TextIsConvertedAtTheEdges) {
  // Internal text is Windows-1252; the client speaks UTF-8.
  runner.push({client_output("select x from t where n='Z\xc3\xbcrich'", "Z\xc3\xbcrich\t\xe2\x82\xac\n"), 0});
  // The password is converted as well as the command: \xe9 becomes the two bytes \xc3\xa9 in the
  // argument.
  submitjob("120", 0, "select x from t where n='Z\xfcrich'", "admin", "p\xe9", true, res);
  EXPECT_EQ(runner.specs[0].argv[3], "-pa=p\xc3\xa9");
  EXPECT_EQ(runner.specs[0].argv.back(), "select x from t where n='Z\xc3\xbcrich'");
  // The way back shortens the text: the three UTF-8 bytes of the euro sign become the single byte
  // \x80.
  EXPECT_EQ(res, (std::vector<std::string>{"Z\xfcrich\x07\x80\x07\x06"}));
}

TEST_F(SubmitJob, PlainModeKeepsTheLines) {
  runner.push({client_output("q status", "Server Name: SERVER1\n\nAvailability: Enabled"), 0});
  EXPECT_EQ(submitjob("120", 0, "q status", "admin", "pw", false, res), 0);
  // Program, server, id, password and command; with -tab there would be six.
  EXPECT_EQ(runner.specs[0].argv.size(), 5u);  // no -tab
  // In plain mode an empty line comes back as one blank, so it keeps its place among the lines,
  // and no separators are added.
  EXPECT_EQ(res, (std::vector<std::string>{"Server Name: SERVER1", " ", "Availability: Enabled", " "}));
}

TEST_F(SubmitJob, OnlyAbnormalEndsAreTriedAgainAndAtMostThreeTimes) {
  struct Case {
    std::vector<Scripted> script;
    int rc;
    // Counts the requests to the runner, so the client that could not be started counts as one.
    size_t runs;
  } cases[] = {
      {{{"", kCrash}, {"", kCrash}, {"", kCrash}, {"", 0}}, kRcAbnormal, 3},
      {{{"", kCrash}, {client_output("q x", "ok"), 0}}, 0, 2},
      {{{"", 100000}}, 100000, 1},                             // the limit itself is an exit code
      {{{"out", 0, true}}, kRcTimeout, 1},                      // hangs: never tried again
      {{{"Your password has expired\n", 0, true}}, kRcPasswordExpired, 1},
      {{{"", 0, false, true}}, kRcNotStarted, 1},
  };
  for (const auto& c : cases) {
    // A runner of its own for each case keeps the run count apart and throws away unused entries,
    // such as the fourth one in the first case, which would succeed if a fourth try were made.
    ScriptedRunner r;
    platform::set_process_runner(&r);
    for (const auto& s : c.script) r.push(s);
    EXPECT_EQ(submitjob("120", 0, "q x", "admin", "pw", true, res), c.rc);
    EXPECT_EQ(r.runs(), c.runs);
    // Only a result of 0 may leave rows here; the failed runs must not pass on partial output such
    // as "out".
    EXPECT_TRUE(res.empty() || c.rc == 0);
  }
  // The last case's runner no longer exists, so the fixture's must be put back before anything
  // else runs.
  platform::set_process_runner(&runner);
  std::string t = env_.trace_text();
  EXPECT_NE(t.find("Submit has retried 3 times, result is now 9999"), std::string::npos);
  EXPECT_NE(t.find("batch-thread original exit code : 2147483659"), std::string::npos);
  // The same 32 bits read as a signed number: 2147483659 - 4294967296 = -2147483637.
  EXPECT_NE(t.find("batch-thread original exit code2 : -2147483637"), std::string::npos);
  EXPECT_NE(t.find("batchdocmd timeout"), std::string::npos);
  EXPECT_NE(t.find("batch-thread terminated externally due to timeout or expired password"), std::string::npos);
  EXPECT_NE(t.find("batch-thread cannot create process"), std::string::npos);
}

TEST_F(SubmitJob, ExpiredPasswordEndsTheClientAtOnceAndEmptiesTheOutput) {
  // The client would wait for a new password for ever; the watch ends it.
  runner.push({"banner\nANS1234E Your password has expired\nEnter new password:", 0, true});
  // The scripted client hangs after this output, so getting 9997 and not the time-out's 9998 shows
  // that the text itself decided the result.
  EXPECT_EQ(submitjob("120", 0, "q x", "admin", "pw", true, res), kRcPasswordExpired);
  EXPECT_TRUE(res.empty());
  EXPECT_NE(env_.trace_text().find("120 Password expired"), std::string::npos);
}

TEST_F(SubmitJob, TimeoutSettingZeroGives9998AtOnce) {
  setrec().update([](tsetrec& s) { s.command_timeout_minutes() = 0; });
  // The script holds a good answer with exit code 0, so the time-out can only come from the
  // setting.
  runner.push({client_output("q x", "row"), 0});
  EXPECT_EQ(submitjob("120", 0, "q x", "admin", "pw", true, res), kRcTimeout);
  EXPECT_EQ(runner.deadlines[0], 0);
  EXPECT_TRUE(res.empty());
}

TEST_F(SubmitJob, BadlogonRules) {
  const std::string expired = "Your password has expired\n";
  // submitjob: marks only for the stored administrator (ids compare without case), never clears.
  runner.push({expired, 0, true});
  // The stored administrator is ADMIN, so an expired password of "other" leaves the mark alone.
  submitjob("120", 0, "q x", "other", "pw", true, res);
  EXPECT_FALSE(badlogon());
  runner.push({expired, 0, true});
  // Matches the stored ADMIN although the case differs.
  submitjob("120", 0, "q x", "admin", "pw", true, res);
  EXPECT_TRUE(badlogon());
  runner.push({client_output("q x", "row"), 0});
  // A success with the stored administrator still leaves the mark set, as the batch branch has no
  // path that clears it.
  submitjob("120", 0, "q x", "ADMIN", "pw", true, res);
  EXPECT_TRUE(badlogon());

  // submitjobi: sets on 9997, clears on any other result, whatever the credentials ...
  set_badlogon(false);
  runner.push({expired, 0, true});
  submitjobi("120", 0, "q x", "other", "pw", true, res);
  EXPECT_TRUE(badlogon());
  // Three crashes, one for each try; with fewer, the call would not end as 9999.
  runner.push({"", kCrash});
  runner.push({"", kCrash});
  runner.push({"", kCrash});
  EXPECT_EQ(submitjobi("120", 0, "q x", "other", "pw", true, res), kRcAbnormal);
  // The crashed client did run, so 9999 counts as a result other than an expired password and
  // clears the mark.
  EXPECT_FALSE(badlogon());
  // ... but a command that never ran tells nothing.
  set_badlogon(true);
  runner.push({"", 0, false, true});
  EXPECT_EQ(submitjobi("120", 0, "q x", "other", "pw", true, res), kRcNotStarted);
  EXPECT_TRUE(badlogon());
}

TEST_F(SubmitJob, MsgflagOnlyWhenTheServerAnsweredAndTheWalkCompleted) {
  struct Case {
    Scripted run;
    // The exit code alone doesn't decide: 3 with no output sets the flag, while 11 with a no-match
    // message doesn't, as submit returns at NoData before it reaches the flag.
    bool flag;
  } cases[] = {
      {{client_output("q x", "row"), 0}, true},
      {{client_output("q x", "ANR2034E SELECT: No match found using this criteria.\nANS8001I Return code 11.", 11), 11},
       false},
      {{"", 0, true}, false},  // time-out
      {{"", 3}, true},
  };
  for (const auto& c : cases) {
    env_.console.msgflags.clear();
    runner.push(c.run);
    submitjob("120", 0, "q x", "admin", "pw", true, res);
    EXPECT_EQ(!env_.console.msgflags.empty(), c.flag) << c.run.output;
  }
  env_.console.msgflags.clear();
  // Used up by the three tries of one call, which ends as 9999 and so must not set the flag.
  for (int i = 0; i < 3; ++i) runner.push({"", kCrash});
  submitjob("120", 0, "q x", "admin", "pw", true, res);
  EXPECT_TRUE(env_.console.msgflags.empty());
}

TEST_F(SubmitJob, CommandsThatCannotRunGiveTheirOwnCodes) {
  // With no provider the invocation comes back as not configured, which is found before the
  // command line is built.
  set_client_invocation_provider({});
  EXPECT_EQ(submitjob("120", 0, "q x", "admin", "pw", true, res), kRcNoClient);
  EXPECT_NE(env_.error_text().find("Submit cannot run, no administrative client"), std::string::npos);
  set_client_invocation_provider([&](int s) { return env_.invocation(s); });
  // A command that begins with "-" would be read by the client as an option, here one that names
  // an output file.
  EXPECT_EQ(submitjob("120", 0, "-out=/tmp/x q x", "admin", "pw", true, res), kRcRefused);
  // The explicit length of 6 keeps the NUL inside the id; built from the bare literal, the string
  // would end at "ad".
  EXPECT_EQ(submitjob("120", 0, "q x", std::string("ad\0min", 6), "pw", true, res), kRcRefused);
  // This slot and the next give the same code, since server_in_use answers false both for a slot
  // out of range and for one without a server.
  EXPECT_EQ(submitjob("120", 5, "q x", "admin", "pw", true, res), kRcNoServer);
  EXPECT_EQ(submitjob("120", 31, "q x", "admin", "pw", true, res), kRcNoServer);
  // All of the calls above were turned away before a client was started.
  EXPECT_EQ(runner.runs(), 0u);
}

TEST_F(SubmitJob, InteractiveFeedsTheCommandAndQuit) {
  std::string out =
      "IBM Spectrum Protect\n\nSession established with server SERVER1: Linux/x86_64\n"
      "  Server date/time: 12/16/2026 03:24:05  Last access: 12/16/2026 02:10:44\n\n"
      "Protect: SERVER1> a\tb\n" + std::string(2001, 'z') + "\n\nProtect: SERVER1> \nANS8002I Highest return code was 0.\n";
  runner.push({out, 0});
  EXPECT_EQ(submitjobi("120", 0, "select \xe9\r\nfrom x", "admin", "pw", true, res), 0);
  // CR LF inside the command reaches the client as a plain LF, and "quit" follows so that the
  // session ends by itself.
  EXPECT_EQ(runner.inputs[0], "select \xc3\xa9\nfrom x\nquit\n");
  EXPECT_EQ(runner.specs[0].argv.back(), "-tab");  // no command on the command line
  // The prompt with data, the long line and the last bare prompt. The empty line gives no row, and
  // the ANS8002I line ends the data.
  ASSERT_EQ(res.size(), 3u);
  EXPECT_EQ(res[0], "Protect: SERVER1> a\x07" "b\x07\x06");
  // 2001 bytes is over the buffer length of 2000, so the line is cut to 1950 and the walk goes on.
  EXPECT_EQ(res[1], std::string(1950, 'z') + "\x07\x06");
  std::string t = env_.trace_text();
  EXPECT_NE(t.find("120 Submit1(SERVER1) : /opt/client/dsmadmc -se=SERVER1 -id=admin -pa=\"xxx\" -tab\r\n"),
            std::string::npos);
  EXPECT_NE(t.find("120 Submit2(SERVER1) : select"), std::string::npos);
  EXPECT_NE(t.find("Leaving submitjobi absolutely, RC=0"), std::string::npos);

  runner.push({"Server date/time: x\nrow\n" + std::string(2000, 'q') + "\nlater\n", 0});
  submitjobi("120", 0, "q x", "admin", "pw", true, res);
  // The line of exactly 2000 bytes stops the walk: "row" before it is kept, while the line itself
  // and "later" are not.
  EXPECT_EQ(res, std::vector<std::string>{"row\x07\x06"});
  EXPECT_NE(env_.trace_text().find("Submitjobi1 : p2-pbuf = 2000 !"), std::string::npos);
}

// SSL and IPv6 come from the server's stanza: the traced line is still the one that runs, with
// only its password masked, also in a command that carries one.
TEST_F(SubmitJob, TheTracedCommandLineIsTheOneThatRuns) {
  auto rec = servarr().get(0);
  // Set to show that these flags add no option to the argument vector compared below.
  rec.ssl() = 1;
  rec.ipv6() = 1;
  servarr().set(0, rec);
  runner.push({client_output("upd admin joe N3w", "ANR2071I Administrator JOE updated."), 0});
  submitjob("120", 0, "upd admin joe N3w", "admin", "pw", true, res);
  ASSERT_EQ(runner.runs(), 1u);
  std::string ran;
  // Joins the arguments with single blanks, the form in which the trace shows them.
  for (const std::string& a : runner.specs[0].argv) ran += (ran.empty() ? "" : " ") + a;
  EXPECT_EQ(ran, "/opt/client/dsmadmc -se=SERVER1 -id=admin -pa=pw -tab upd admin joe N3w");
  EXPECT_NE(env_.trace_text().find("120 Submit(SERVER1) : /opt/client/dsmadmc -se=SERVER1 -id=admin -pa=\"xxx\" -tab "
                                   "upd admin joe ***\r\n"),
            std::string::npos)
      << env_.trace_text();
  // The new password inside the command is a secret as well, though it isn't the one passed in as
  // pass.
  EXPECT_EQ(env_.trace_text().find("N3w"), std::string::npos);
}

TEST_F(SubmitJob, LocalqueryFillsTheGridAndMarksAnUnreachableServerOffline) {
  WorkTable grid;
  runner.push({client_output("select a,b from t", "1\tx\n2\ty\n"), 0});
  EXPECT_EQ(localquery("114", 0, "select a,b from t", grid), 2);
  EXPECT_EQ(grid.tag(), 0);
  // The column comes first and both count from 0, so this is the second cell of the second row.
  EXPECT_EQ(grid.cell(1, 1), "y");
  // The id and password come from the server's record, as localquery takes no credentials.
  EXPECT_EQ(runner.specs[0].argv[2], "-id=ADMIN");
  EXPECT_EQ(runner.specs[0].argv[3], std::string("-pa=") + kPassword);

  runner.push({client_output("select a from t", "ANR2034E SELECT: No match found using this criteria.", 11), 11});
  EXPECT_EQ(localquery("114", 0, "select a from t", grid), 0);
  // The client's own exit code is kept in the tag, so a caller can tell an empty result from a
  // failed one.
  EXPECT_EQ(grid.tag(), 11);

  runner.push({client_output("q x", "1\tx"), 3});
  EXPECT_EQ(localquery("114", 0, "select a from t", grid), 0);  // rows, but not a success
  EXPECT_EQ(grid.tag(), 3);

  for (int i = 0; i < 3; ++i) runner.push({"", kCrash});
  EXPECT_EQ(localquery("114", 0, "select a from t", grid), 0);
  EXPECT_EQ(grid.tag(), kRcAbnormal);
  // Slot 0 appears once, for the crash: three tries give one mark, and the earlier codes 11 and 3
  // gave none.
  EXPECT_EQ(env_.console.offline, std::vector<int>{0});
  std::string t = env_.trace_text();
  // The count in the trace is the number of rows read, taken before it is set to 0 for a failed
  // result.
  EXPECT_NE(t.find("114 Localquery jobres.count = 2 RC=0"), std::string::npos);
  EXPECT_NE(t.find("114 localquery marking offline : SERVER1"), std::string::npos);
  EXPECT_EQ(t.find(kPassword), std::string::npos);
}

// localquery fills the grid straight from the client's output: the same table as submitjob's
// rows through strlisttogrid, for separators in the data, long and cut lines, high bytes and the
// walk's early ends, also in a grid that held a larger result before.
TEST_F(SubmitJob, LocalqueryGridIsTheSubmitjobRowsParsed) {
  // One length above the batch buffer of 4000, which is cut, and one exactly equal to it, which
  // ends the walk.
  const std::string cut(4100, 'c'), full(4000, 'f');
  struct Case {
    const char* what;
    std::string data;
    uint32_t exit_code;
    // Without the echo line the walk has no mark for where the data begins, so the client's head
    // lines become rows too.
    bool echo = true;  // the client's echo line heads the rows
  };
  const Case cases[] = {
      {"plain rows", "NODE01\tSTANDARD\tLinux\nNODE02\t\t\n", 0},
      {"separators in the data", "a\x07b\tc\x06\x07\x06\n\x06\n", 0},
      {"high bytes", "caf\xc3\xa9\tna\xc3\xafve\n", 0},
      {"a cut line", "x\t" + cut + "\ty\nlast\n", 0},
      {"a full line", "before\tit\n" + full + "\nafter\n", 0},
      {"no match", "ANR2034E SELECT: No match found using this criteria.", 11},
      {"rows and an error", "1\tx", 3},
      {"CR LF line ends", "a\tb\r\nc\td\r\n\r\n", 0},
      {"a wide first row", "1\t2\t3\t4\t5\t6\t7\t8\nx\ny\n", 0},
      {"no rows", "", 0},
      {"no echo: the head stays", "r1\tr2\n", 0, false},
  };
  // One grid for all cases, so each is filled over the table of the case before; want is new each
  // time and can't carry anything over.
  WorkTable grid;
  // Gives even the first case a used grid, with a wider row than most cases have, so that cells
  // left behind would show.
  strlisttogrid({std::string(8, 'w') + "\x07\x07\x07\x07\x07\x06"}, grid);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string out = client_output(c.echo ? "select a from t" : "", c.data, c.exit_code);
    runner.push({out, c.exit_code});
    // The same id and password as the stored ones, so both runs differ only in the way the rows
    // are made.
    const int rc = submitjob("114", 0, "select a from t", "ADMIN", kPassword, true, res);
    WorkTable want;
    const int n = strlisttogrid(res, want);
    // The first entry was used up by submitjob; localquery needs its own copy of the same output.
    runner.push({out, c.exit_code});
    EXPECT_EQ(localquery("114", 0, "select a from t", grid), rc == 0 ? n : 0);
    EXPECT_EQ(grid.tag(), rc);
    // Compared with the table itself and not the returned number, which is 0 for exit codes 11 and
    // 3 even where rows were read.
    EXPECT_EQ(grid.row_count(), want.row_count());
    EXPECT_EQ(grid.col_count(), want.col_count());
    EXPECT_NE(env_.trace_text().find(fmt::format("114 Localquery jobres.count = {} RC={}", n, rc)), std::string::npos);
    // Goes one row past the last on purpose: a row left from an earlier, larger table would differ
    // there.
    for (int r = 0; r <= n; ++r)
      for (int col = 0; col < 6; ++col) EXPECT_EQ(grid.cell_view(col, r), want.cell_view(col, r)) << col << "," << r;
  }
  // The full line is traced by both runs, the second time from the grid's own text.
  const std::string t = env_.trace_text(), line = "Submitjob1 : buf = " + full;
  const size_t first = t.find(line);
  ASSERT_NE(first, std::string::npos);
  // Two hits are needed, since the first may come from submitjob, whose line is a view into the
  // output and not into the grid.
  EXPECT_NE(t.find(line, first + 1), std::string::npos);
}

// The client reports a server it cannot reach with its own messages and exit code: the channel
// takes that as 9999 (tried three times, the server marked offline), and nothing else.
TEST_F(SubmitJob, TheClientsOwnSessionFailuresGive9999) {
  const std::string banner =
      "IBM Spectrum Protect\nCommand Line Administrative Interface - Version 8, Release 1, Level 10.0\n"
      "(c) Copyright by IBM Corporation and other(s) 1990, 2020. All Rights Reserved.\n\n";
  struct Case {
    const char* what;
    std::string output;
    // A process exit status keeps only the low eight bits, so the client's return code -50 arrives
    // as 256 - 50 = 206.
    uint32_t exit_code;
    int rc;
  };
  // ANS8023E also stands in the outputs for a wrong password and a locked administrator, where the
  // server was reached: those keep their exit codes 137 and 61. In the last case the connection
  // message is only data of a session that worked, so 4 stays 4.
  const Case cases[] = {
      {"connection failure", banner + "ANS1017E Session rejected: TCP/IP connection failure.\n"
                                      "ANS8023E Unable to establish session with server.\n\n"
                                      "ANS8002I Highest return code was -50.\n", 206, kRcAbnormal},
      {"no such stanza", banner + "ANS1217E Server name not found in System Options File\n"
                                  "ANS8023E Unable to establish session with server.\n", 12, kRcAbnormal},
      {"crash", "", kCrash, kRcAbnormal},
      {"wrong password", banner + "ANS1025E Session rejected: Authentication failure\n"
                                  "ANS8023E Unable to establish session with server.\n", 137, 137},
      {"locked administrator", banner + "ANS1361E Session Rejected: The specified node name is currently locked.\n"
                                        "ANS8023E Unable to establish session with server.\n", 61, 61},
      {"the messages as data", client_output("select message from actlog",
                                             "ANS1017E Session rejected: TCP/IP connection failure.", 4), 4, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    env_.console.offline.clear();
    // The runner counts over the whole test, so each case is measured from here.
    const size_t before = runner.runs();
    // Three entries even where one run is expected: a wrong retry would then find an answer and
    // show up in the run count.
    for (int i = 0; i < 3; ++i) runner.push({c.output, c.exit_code});
    WorkTable grid;
    EXPECT_EQ(localquery("114", 0, "select a from t", grid), 0);
    EXPECT_EQ(grid.tag(), c.rc);
    const bool unreachable = c.rc == kRcAbnormal;
    EXPECT_EQ(runner.runs() - before, unreachable ? 3u : 1u);
    EXPECT_EQ(env_.console.offline, unreachable ? std::vector<int>{0} : std::vector<int>{});
    std::lock_guard l(runner.mu);
    // Cases with a single run leave two entries behind, which the next case would otherwise get as
    // its own output. The lock guards the script, which the runner shares with the calls under
    // test.
    runner.script.clear();
  }
  EXPECT_NE(env_.trace_text().find("114 batch-thread no session, exit code 206 : ANS1017E Session rejected: TCP/IP "
                                   "connection failure."),
            std::string::npos);
}

TEST_F(SubmitJob, BatchdocmdGivesTheCleanedLines) {
  BatchCommand bc;
  // Filled by hand, since this call goes round submit and its building of the client's command
  // line.
  bc.call.argv = {"/opt/gsk/gsk8capicmd", "-cert", "-list"};
  bc.call.line = "/opt/gsk/gsk8capicmd -cert -list";
  bc.external = true;
  runner.push({"Certificates found\nQORV_1_SERVER1\n", 0});
  // Must be gone afterwards, as batchdocmd replaces the content of the list and doesn't add to it.
  std::vector<std::string> dat{"stale"};
  EXPECT_EQ(batchdocmd("122", bc, dat), 0);
  EXPECT_EQ(dat, (std::vector<std::string>{"Certificates found", "QORV_1_SERVER1"}));
  EXPECT_NE(env_.trace_text().find("122 batchdocmd start, using external dsmadmc"), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
