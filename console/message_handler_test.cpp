// The message handler on a console module: categories and where each line lands, the schedule
// counters, the alert levels by the mask, the actions and their fakes, the process and mount
// lists, the ANR1496 triggers and the store loads that never run over a running store.
#include "console/message_handler.h"

#include <gtest/gtest.h>

#include "console/console_actions.h"
#include "console/console_test_fixture.h"
#include "core/base/row_text.h"
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/text/row_text.h"

namespace qorv::console {
namespace {

// Stands in for the real actions and writes each call down as one text line, in the order the
// handler makes them. Tests compare the whole list, so an extra, missing or reordered call fails
// them as surely as a wrong argument. The overrides leave out arguments that no test looks at,
// such as the slot.
class FakeActions : public ConsoleActions {
 public:
  // The option number is recorded because the handler derives it from the action: 1 or 4 for
  // schedule alerts, 2 for completions. NOOWNER gets an empty address, which must make the handler
  // skip the mail that would follow.
  std::string getemail(int slot, std::string_view node, int opt) override {
    calls.push_back("getemail " + std::string(node) + " " + std::to_string(opt));
    return node == "NOOWNER" ? "" : "owner@example.org";
  }
  void sendfailalert(int, const std::string& line, const std::string& node, const std::string& to, int v) override {
    calls.push_back("fail " + node + " " + to + " " + std::to_string(v));
  }
  void sendokalert(int, const std::string&, const std::string& node, const std::string& to) override {
    calls.push_back("ok " + node + " " + to);
  }
  void sendspecmsg(int, const std::string& line, const std::string& to) override {
    // Eight characters keep the message number and its severity letter, enough to tell which line
    // caused the call.
    calls.push_back("special " + to + " " + line.substr(0, 8));
  }
  void queuemancheckin(int slot, const std::string& line) override { calls.push_back("checkin " + line.substr(0, 8)); }
  void startthread(int slot, const std::string& job) override { calls.push_back("vault " + job); }
  bool run_script_mail(int, const std::string& script, const std::string& to, const std::string& admin,
                       const std::string& pass) override {
    // The password goes into the record only as "pw" when it equals the fixture's and "?"
    // otherwise, so a failed comparison prints no password.
    calls.push_back("script " + script + " " + to + " " + admin + " " + (pass == testenv::kPassword ? "pw" : "?"));
    return true;
  }
  bool ioerror_add(int, int kind, std::string_view name, std::string_view msg, std::string_view time) override {
    calls.push_back("ioerror " + std::to_string(kind) + " " + std::string(name) + " " + std::string(time));
    return true;
  }
  // Serves both queries of initlists: "q mo" gets the mount rows, other text gets the process
  // rows. The row count is set from the list itself, so an empty list gives initlists zero rows to
  // walk.
  int localquery(int, std::string_view sql, core::WorkTable& grid) override {
    calls.push_back("query " + std::string(sql));
    const std::vector<std::string>& rows = sql == "q mo" ? mounts : processes;
    core::strlisttogrid(rows, grid);
    grid.set_row_count(static_cast<int>(rows.size()));
    return static_cast<int>(rows.size());
  }
  // Each element of processes and mounts is one grid row, with its cells joined by row_line. A
  // test fills them before it calls initlists.
  std::vector<std::string> calls, processes, mounts;
};

// Wires a handler of its own to the fixture's module and to the recording actions. Lines go in
// through line(); what they did is read back from the stores, the server record and actions.calls.
class MessageHandling : public testenv::ConsoleTest {
 protected:
  // The lookup table is built here, before the test body runs. A test that writes cusfilter.txt or
  // specmsgrecv.txt must therefore call loadmsglookup again, or its lines are still classified by
  // the table built without those files.
  MessageHandling() {
    set_console_actions(&actions);
    h.loadmsglookup(*module);
  }
  // The registered pointer leads to a member of this fixture. It is withdrawn in the destructor
  // body, which runs before members are destroyed, so no dangling pointer stays registered for the
  // next test.
  ~MessageHandling() override { set_console_actions(nullptr); }
  void line(const std::string& l) { h.handlemessage(*module, l); }
  // Reads a store from its start, since 0 lies below the ids in use, and takes up to 1500 lines.
  // They come oldest first, which is why the tests find the newest line with back().
  std::vector<std::string> batch(tmsglist& s) const {
    std::vector<std::string> out;
    s.getuntil(0, 1500, out);
    return out;
  }
  // The same read by way of message_batch, which picks the module's store by its enum value. The
  // empty server name matters only to GlobalSpecial, the one store that message_batch reads with
  // it.
  std::vector<std::string> store(core::ConsoleEntry::MessageStore which) {
    std::vector<std::string> out;
    h.message_batch(module.get(), which, 0, 1500, "", out);
    return out;
  }
  // The change goes through the settings' update because the handler keeps the mask per thread and
  // reads it again only when the settings' generation has moved.
  void set_mask(int mask) {
    core::setrec().update([&](core::tsetrec& s) { s.console_alert_selection() = mask; });
  }

  // A separate object, not the shared one from message_handler(), so the global stores start empty
  // in every test.
  MessageHandler h;
  FakeActions actions;
};

using Store = core::ConsoleEntry::MessageStore;

// The category letter and the severity letter are independent. ANR0985I has category E but
// severity I, so it goes to the special store and not to the errors; ANR2579E has category K and
// severity E, so it goes to both the schedule and the error stores.
TEST_F(MessageHandling, EachCategoryLandsInItsStores) {
  const std::string stamp = "2026-12-16 06:00:00";  // the fake clock's time, offset 0
  struct Case {
    std::string line;
    char cat;
    bool sched, special, err;
  } cases[] = {
      {"ANR2507I Schedule DAILY for node NODE1 completed successfully", 'H', true, false, false},
      {"ANR2578W Schedule DAILY for node NODE1 has missed its window", 'J', true, false, true},
      {"ANR2579E Schedule DAILY for node NODE1 failed (return code 12)", 'K', true, false, true},
      {"ANR0984I Process 12 for MIGRATION started in the BACKGROUND", 'B', false, true, false},
      {"ANR0985I Process 12 for MIGRATION running in the BACKGROUND completed", 'E', false, true, false},
      {"ANR2017I Administrator ADMIN issued command: QUERY PROCESS", 'A', false, false, false},
      {"ANR2034E SELECT: No match found using this criteria.", 'A', false, false, false},  // ignored: no error
      {"ANR9999D Some diagnostic text", 'X', false, false, true},
      {"ANR1234S Severe trouble", 'X', false, false, true},
      {"ANR12345 eighth is a digit", 'X', false, false, false},
      {"ANR123XE seventh is no digit", 'X', false, false, false},
      {"ANR0406I Session 1 started", 'X', false, false, false},
  };
  // Sizes are taken before and after each line because the stores fill up over the whole table.
  // Comparing the difference also catches a line that lands in a store where it does not belong.
  for (const auto& c : cases) {
    const auto norm0 = store(Store::Normal).size(), sched0 = store(Store::Schedules).size();
    const auto err0 = store(Store::Errors).size();
    const auto gsched0 = batch(h.globsched()).size(), gspec0 = batch(h.globspec()).size();
    const auto gerr0 = batch(h.globerr()).size();
    line(c.line);
    // A server's own stores hold category, stamp, blank and line. The global ones put the server
    // name and " : " between category and stamp, since they mix the lines of several servers.
    const std::string local = std::string(1, c.cat) + stamp + " " + c.line;
    const std::string global = std::string(1, c.cat) + "SRV1 : " + stamp + " " + c.line;
    ASSERT_EQ(store(Store::Normal).size(), norm0 + 1) << c.line;
    EXPECT_EQ(store(Store::Normal).back(), local);
    EXPECT_EQ(store(Store::Schedules).size(), sched0 + (c.sched ? 1 : 0)) << c.line;
    EXPECT_EQ(batch(h.globsched()).size(), gsched0 + (c.sched ? 1 : 0)) << c.line;
    EXPECT_EQ(batch(h.globspec()).size(), gspec0 + (c.special ? 1 : 0)) << c.line;
    EXPECT_EQ(store(Store::Errors).size(), err0 + (c.err ? 1 : 0)) << c.line;
    EXPECT_EQ(batch(h.globerr()).size(), gerr0 + (c.err ? 1 : 0)) << c.line;
    if (c.sched) {
      EXPECT_EQ(batch(h.globsched()).back(), global);
    }
    if (c.special) {
      EXPECT_EQ(batch(h.globspec()).back(), global);
    }
    if (c.err) {
      EXPECT_EQ(store(Store::Errors).back(), local);
    }
  }
  // H, K and J raise counters 1, 2 and 3 of the record. The table has one line of each, so a
  // mixed-up index would show here as a 0 or a 2.
  EXPECT_EQ(rec().completed_count(), 1);  // completed
  EXPECT_EQ(rec().failed_count(), 1);  // failed
  EXPECT_EQ(rec().missed_count(), 1);  // missed
  // The alert check reads each error line once.
  EXPECT_EQ(h.error_store_alert_read(*module).size(), 4u);
  EXPECT_TRUE(h.error_store_alert_read(*module).empty());
  EXPECT_FALSE(h.msgignore(*module, "ANR0406"));
  // The number is given without its severity letter, and the lower case spelling finds the entry
  // as well.
  EXPECT_TRUE(h.msgignore(*module, "anr2017"));
}

TEST_F(MessageHandling, BreaksInsideALineBecomeBlanksAndAFailedLineIsContained) {
  // The literal is split after \x06 because a hex escape takes in every hex digit that follows,
  // and the f of "four" is one. \r\n becomes two blanks, one per character, so the line keeps its
  // length.
  line("ANR0406I one\r\ntwo\athree\x06" "four");
  EXPECT_EQ(store(Store::Normal).back().substr(21), "ANR0406I one  two three four");
  // The 1600 character name enters only the global copies of the line. The server's own error
  // store holds no name, so it must still receive the line although the global add before it was
  // refused.
  core::servarr().update([](core::tservtable& t) { t[0].name() = std::string(1600, 'N'); });
  line("ANR0985E Process 1 for X running a line whose global text is too long");  // refused by add: no throw
  EXPECT_EQ(store(Store::Errors).size(), 1u);
}

// Breaks become blanks at any place of lines of any length; other control characters stay.
TEST_F(MessageHandling, EveryBreakBecomesABlankWhereverItLies) {
  // The lengths lie on and around 16 and 32, and 1 and 2 are shorter than the message number
  // itself. Each break is tried at every position, so the first and last characters are covered
  // too.
  for (const size_t len : std::vector<size_t>{1, 2, 9, 15, 16, 17, 31, 32, 33, 47}) {
    for (size_t at = 0; at < len; ++at) {
      // The last three must survive: \t and \x0b are the neighbours of \n, and \x0e follows \r. A
      // range test in place of the exact four characters would blank some of them.
      for (char c : {'\r', '\n', '\x06', '\x07', '\t', '\x0b', '\x0e'}) {
        std::string l = std::string("ANR0406I").substr(0, len) + std::string(len > 8 ? len - 8 : 0, 'x');
        l[at] = c;
        line(l);
        std::string want = l;
        if (c == '\r' || c == '\n' || c == '\x06' || c == '\x07') want[at] = ' ';
        std::vector<std::string> last;
        // Asking for one line after the id before the newest returns just the line added last,
        // without reading the whole store each time round.
        module->messages().msgnorm.getuntil(module->messages().msgnorm.newest() - 1, 1, last);
        ASSERT_EQ(last.size(), 1u);
        // The first 21 characters are the category letter, the 19 characters of the stamp and a
        // blank; the line itself starts after them.
        ASSERT_EQ(last[0].substr(21), want) << len << " " << at << " " << int(c);
      }
    }
  }
}

// A line takes the server's name, its pending alert level and the mask as they are at that
// line: a rename, the alert check's reset and a new mask between lines show in the next one,
// also when one thread handles another server's lines in between. A raise that changes nothing
// writes nothing.
TEST_F(MessageHandling, EachLineSeesTheRecordAndTheMaskAsTheyAreThen) {
  set_mask(11);
  line("ANR9999E the first error");
  EXPECT_EQ(rec().emailalert, 1);
  // The first error left the levels at 1 and 1. The second raise would give the same values, so
  // the handler returns before update_server, and an unchanged generation proves that nothing was
  // written.
  const uint64_t gen = core::servarr().generation();
  line("ANR9999E again, which changes nothing");
  EXPECT_EQ(core::servarr().generation(), gen);
  update([](core::tservrec& r) {  // the alert check mails the level
    r.emailalert = 0;
    r.yellowalert = 0;
  });
  line("ANR9999E after the alert check");
  EXPECT_EQ(rec().emailalert, 1);
  EXPECT_EQ(rec().yellowalert, 1);
  // The rename moves the registry's generation, so the name this thread kept no longer counts as
  // current and is read again for the next global line.
  update([](core::tservrec& r) { r.name() = "SRV1NEW"; });
  line("ANR0984I Process 5 for MIGRATION started in the BACKGROUND");
  EXPECT_EQ(batch(h.globspec()).back().substr(0, 11), "BSRV1NEW : ");
  set_mask(12);
  line("ANR9999W a warning counts now");
  EXPECT_EQ(rec().emailalert, 2);

  // A second server in slot 1, fed by the same thread. The thread keeps one known record, so each
  // change of server must replace it; otherwise a name or an alert level would carry over to the
  // other server.
  core::tservrec r2;
  core::initservrec(r2, 1);
  r2.inuse = 1;
  r2.name() = "SRV2";
  core::servarr().set(1, r2);
  WatchdogTimer timer2(nullptr, "timer3", 180000, {});
  auto other = std::make_shared<ConsoleModule>(1, timer2);
  h.handlemessage(*other, "ANR9999W a warning on the second server");
  EXPECT_EQ(core::servarr().get(1).emailalert, 2);
  EXPECT_EQ(batch(h.globerr()).back().substr(0, 8), "XSRV2 : ");
  set_mask(17);
  // Mask 17 selects S, which lifts the first server from 2 to 3. The second server must stay at 2,
  // and the global line must bear the first server's name again.
  line("ANR9999S severe on the first");
  EXPECT_EQ(rec().emailalert, 3);
  EXPECT_EQ(core::servarr().get(1).emailalert, 2);
  EXPECT_EQ(batch(h.globerr()).back().substr(0, 11), "XSRV1NEW : ");
  other->shutdown(10000);
}

// E and D set level 1, W sets 2 and S sets 3, and a lower one does not pull down a higher level:
// with mask 13 an E at level 2 leaves 2, while a W at level 1 gives 2. The yellow flag is set even
// when the mail level stays, as for mask 17 with W at 3, but S leaves it alone.
TEST_F(MessageHandling, AlertLevelsFollowTheMask) {
  struct Case {
    int mask;
    char sev;
    int before_email;
    int email, yellow;
  } cases[] = {
      {3, 'E', 0, 0, 0},  {10, 'E', 0, 0, 0},  {11, 'E', 0, 1, 1},  {11, 'D', 0, 1, 1},  {11, 'W', 0, 0, 0},
      {12, 'W', 0, 2, 1}, {12, 'E', 0, 0, 0},  {13, 'E', 2, 2, 1},  {13, 'W', 1, 2, 1},  {14, 'S', 2, 3, 0},
      {14, 'E', 0, 0, 0}, {17, 'S', 0, 3, 0},  {17, 'W', 3, 3, 1},  {15, 'E', 1, 1, 1},  {16, 'W', 0, 2, 1},
      {18, 'S', 0, 0, 0}, {17, 'I', 0, 0, 0},
  };
  for (const auto& c : cases) {
    set_mask(c.mask);
    // Both levels are put back for every case, as the handler only raises them and the previous
    // case would otherwise show through.
    update([&](core::tservrec& r) {
      r.emailalert = c.before_email;
      r.yellowalert = 0;
    });
    // The severity letter lands at index 7 behind the digit at index 6, the two places the handler
    // checks before it looks at the mask.
    line(std::string("ANR9999") + c.sev + " alert level test");
    EXPECT_EQ(rec().emailalert, c.email) << c.mask << c.sev << c.before_email;
    EXPECT_EQ(rec().yellowalert, c.yellow) << c.mask << c.sev << c.before_email;
  }
}

TEST_F(MessageHandling, ScheduleIoErrorAndSpecialActions) {
  // A cusfilter.txt line is the category letter followed directly by the message number, here A
  // for ANR2507. A specmsgrecv.txt line is the number, an equals sign and the recipient.
  testing::write_all(dir / "cusfilter.txt", "AANR2507\n");
  testing::write_all(dir / "specmsgrecv.txt", "ANR4444=ops@example.org\n");
  h.loadmsglookup(*module);
  module->messages().msgnorm.init();
  line("ANR2579E Schedule DAILY in domain STANDARD for node NODE1 failed (return code 12).");
  line("ANR2580E Schedule DAILY in domain STANDARD for node NODE2 failed to start.");
  line("ANR2578W Schedule DAILY in domain STANDARD for node NOOWNER has missed its window.");
  line("ANR2507I Schedule DAILY for domain STANDARD started at 01:00 for node NODE3 completed successfully.");
  line("ANR8302E I/O error on drive DRV1 (/dev/st0) (OP=WRITE, Error Number=5)");
  line("ANR8300E I/O error on library LIB1 (OP=8401C058, CC=0)");
  line("ANR4444W special text");
  line("ANR8430I Volume VOL00123 has been checked in");
  // ANR2579 asks with option 1 and is sent as variant 1, ANR2580 with option 4 as variant 2.
  // NOOWNER has a getemail call but no fail call after it. For I/O errors the kind is 2 for the
  // drive and 1 for the library, and the time is the line's stamp with ".000000" added.
  EXPECT_EQ(actions.calls, (std::vector<std::string>{
                               "getemail NODE1 1", "fail NODE1 owner@example.org 1",
                               "getemail NODE2 4", "fail NODE2 owner@example.org 2",
                               "getemail NOOWNER 4",
                               "getemail NODE3 2", "ok NODE3 owner@example.org",
                               "ioerror 2 DRV1 (/dev/st0) 2026-12-16 06:00:00.000000",
                               "ioerror 1 LIB1 2026-12-16 06:00:00.000000",
                               "special ops@example.org ANR4444W",
                               "checkin ANR8430I",
                           }));
  EXPECT_GT(module->lastioerror(), 0);
  // ANR2507 filtered with "A": mailed but neither counted nor kept as a schedule line.
  EXPECT_EQ(rec().completed_count(), 0);
  EXPECT_EQ(rec().failed_count(), 2);  // ANR2580 counts as failed
  EXPECT_EQ(rec().missed_count(), 1);
  // The three are ANR2579, ANR2580 and ANR2578.
  EXPECT_EQ(store(Store::Schedules).size(), 3u);
}

TEST_F(MessageHandling, AnEntryWithSeveralActionsRunsThemInSlotOrder) {
  // The recipient is added to a message that already has a schedule alert, so one entry holds two
  // actions. The alert has the lower slot and must come first.
  testing::write_all(dir / "specmsgrecv.txt", "ANR2579=ops@example.org\n");
  h.loadmsglookup(*module);
  line("ANR2579E Schedule DAILY in domain STANDARD for node NODE1 failed (return code 12).");
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"getemail NODE1 1", "fail NODE1 owner@example.org 1",
                                                     "special ops@example.org ANR2579E"}));
}

TEST_F(MessageHandling, ProcessAndMountListsFollowTheMessagesAndTheServer) {
  // Numbers 12 and 123 share their beginning on purpose: the end of process 12 must not take the
  // row of 123 with it.
  line("ANR0984I Process 12 for MIGRATION started in the BACKGROUND at 10:00:00.");
  line("ANR0984I Process 123 for RECLAMATION started in the BACKGROUND at 10:00:00.");
  line("ANR8337I LTO volume VOL001 mounted in drive DRV1 (/dev/st0).");
  line("ANR8337I LTO volume VOL002 mounted in drive DRV2 (/dev/st1).");
  line("ANR0985I Process 12 for MIGRATION running in the BACKGROUND completed with completion state SUCCESS.");
  // The mount row is found by its drive, "DRV2 (/dev/st1)". The closing bracket belongs to that
  // key, and the handler puts it back after cutting the text there.
  line("ANR8468I LTO volume VOL002 dismounted from drive DRV2 (/dev/st1) in library LIB1.");
  EXPECT_EQ(h.proclist(*module), (std::vector<std::string>{core::row_line({"123", "RECLAMATION", "0", "P"})}));
  EXPECT_EQ(h.mountlist(*module), (std::vector<std::string>{core::row_line({"DRV1 (/dev/st0)", "VOL001", "0", "M"})}));

  line("ANR8337I LTO volume VOL003 mounted in drive DRV3 (/dev/st2).");
  actions.processes = {core::row_line({"7", "BACKUP STORAGE POOL"})};
  actions.mounts = {core::row_line({"ANR8330I LTO volume VOL003 is mounted R/W in drive DRV3 (/dev/st2), status: IN USE."})};
  // The two lists are refreshed differently. The process list is replaced, so 123 goes and 7
  // comes. The mount list is only pruned: VOL001 goes because the server does not report it, and
  // VOL003 keeps the row its mount message made.
  h.initlists(*module);
  EXPECT_EQ(h.proclist(*module), (std::vector<std::string>{core::row_line({"7", "BACKUP STORAGE POOL", "0", "P"})}));
  EXPECT_EQ(h.mountlist(*module), (std::vector<std::string>{core::row_line({"DRV3 (/dev/st2)", "VOL003", "0", "M"})}));
  actions.mounts.clear();  // nothing mounted
  h.initlists(*module);
  EXPECT_TRUE(h.mountlist(*module).empty());
}

// The job name arrives in lower case, is traced in upper case and is started under the name of the
// file on disk. Script names and recipients are matched without regard to case too, and
// "@example.org" admits the addresses of that domain.
TEST_F(MessageHandling, TriggersRunOnlyWhatIsAllowedAndAreAudited) {
  std::filesystem::create_directories(dir / "SRV1" / "vault");
  testing::write_all(dir / "SRV1" / "vault" / "Nightly.job", "job");
  testing::write_all(dir / "platform.conf",
                     "console_scripts = myscript\nconsole_script_recipients = @example.org\n");
  // Emptied first, so that the count of five below means one audit line for each trigger, refused
  // ones included.
  core::clear_audit_list();
  line("ANR1496I Admin: QORVANE START nightly.job");
  line("ANR1496I Admin: QORVANE START ../../etc.JOB");
  line("ANR1496I Admin: QORVANE START myscript/ops@example.org");
  line("ANR1496I Admin: QORVANE START myscript/ops@evil.org");
  line("ANR1496I Admin: QORVANE START otherscript/ops@example.org");
  EXPECT_EQ(actions.calls, (std::vector<std::string>{"vault Nightly.job", "script MYSCRIPT OPS@EXAMPLE.ORG ADMIN pw"}));
  const std::vector<std::string> audit = core::audit_lines();
  ASSERT_EQ(audit.size(), 5u);
  auto audited = [&](const std::string& text) {
    for (const auto& l : audit)
      if (l.find(text) != std::string::npos) return true;
    return false;
  };
  EXPECT_TRUE(audited("console ANR1496 vault job Nightly.job started"));
  EXPECT_TRUE(audited("console ANR1496 vault job ../../ETC.JOB refused: no such job file"));
  EXPECT_TRUE(audited("console ANR1496 script MYSCRIPT for OPS@EXAMPLE.ORG started"));
  EXPECT_TRUE(audited("console ANR1496 script MYSCRIPT for OPS@EVIL.ORG refused: the recipient is not allowed"));
  EXPECT_TRUE(audited("console ANR1496 script OTHERSCRIPT for OPS@EXAMPLE.ORG refused: the script is not allowed"));
  EXPECT_TRUE(traced("109 console SRV1 ANR1496 jobname : NIGHTLY.JOB"));
  EXPECT_TRUE(traced("109 console SRV1 start vaulting job : NIGHTLY.JOB"));
  EXPECT_TRUE(traced("109 console SRV1 run script : MYSCRIPT for OPS@EXAMPLE.ORG"));
  // The script was handed the real password, as "pw" in the calls shows, yet the trace must not
  // contain it.
  EXPECT_EQ(trace_text().find(testenv::kPassword), std::string::npos);

  std::remove((dir / "platform.conf").c_str());  // nothing allowed by default
  actions.calls.clear();
  // The same line ran a script above. It is refused now without any reload, so the permissions are
  // looked up when the trigger comes.
  line("ANR1496I Admin: QORVANE START myscript/ops@example.org");
  EXPECT_TRUE(actions.calls.empty());
}

TEST_F(MessageHandling, StoresLoadOnceSoARestartKeepsTheirLinesAndIds) {
  std::filesystem::create_directories(dir / "SRV1");
  // The file starts with the number of lines not yet alerted, followed by the lines from newest to
  // oldest, each led by its category letter.
  testing::write_all(dir / "SRV1" / "bufnorm.txt", "1\r\nXold line two here\r\nXold line one here\r\n");
  h.load_stores(*module);
  line("ANR0406I Session 1 started for node X");
  const int newest = module->messages().msgnorm.newest();
  EXPECT_EQ(newest, 4);
  // The new line exists only in memory at this point. Reading the file again would drop it and set
  // the ids back, so the second load must return early for the same folder.
  h.load_stores(*module);  // a watchdog restart or T/F then T/O
  EXPECT_EQ(module->messages().msgnorm.newest(), newest);
  h.save_stores(*module);
  const std::string saved = testing::read_all(dir / "SRV1" / "bufnorm.txt");
  EXPECT_EQ(saved.substr(0, 3), "2\r\n");  // the loaded unalerted line and the new one
  EXPECT_NE(saved.find("ANR0406I Session 1 started for node X\r\nXold line two here\r\nXold line one here\r\n"),
            std::string::npos);
}

TEST_F(MessageHandling, AStartUnderARenamedServerTakesItsStoresToTheNewFolderOnly) {
  namespace fs = std::filesystem;
  fs::create_directories(dir / "SRV1");
  testing::write_all(dir / "SRV1" / "bufnorm.txt", "1\r\nXold line two here\r\nXold line one here\r\n");
  h.load_stores(*module);
  line("ANR0406I Session 1 started for node X");
  line("ANR1234E Before the rename");
  line("ANR1236E Alerted before the rename");
  // The mark is set one below the newest id, so of the two error lines only the last still counts
  // as not alerted.
  module->messages().msgerr.set_lastalert(module->messages().msgerr.newest() - 1);
  const int newest = module->messages().msgnorm.newest();
  // The rename: saved, the folder renamed, the record renamed, the module started again.
  h.save_stores(*module);
  fs::rename(dir / "SRV1", dir / "SRV2");
  update([](core::tservrec& r) { r.name() = "SRV2"; });
  h.load_stores(*module);
  EXPECT_EQ(module->messages().msgnorm.newest(), newest);  // lines and ids kept
  EXPECT_EQ(module->messages().msgerr.newest() - module->messages().msgerr.lastalert(), 1);  // and the alert mark
  EXPECT_TRUE(traced("109 console SRV2 message stores now saved in " + dir.str() + "SRV2/"));
  // With the old folder present again, a store still aimed at it could save there without an
  // error. The check at the end that none of the three files appears in it would catch that.
  fs::create_directories(dir / "SRV1");  // a server added under the old name
  line("ANR0407I Session 2 started after the rename");
  h.save_stores(*module);
  const std::string norm = testing::read_all(dir / "SRV2" / "bufnorm.txt");
  EXPECT_NE(norm.find("ANR0407I Session 2 started after the rename\r\n"), std::string::npos) << norm;
  EXPECT_NE(norm.find("ANR0406I Session 1 started for node X\r\nXold line two here\r\n"), std::string::npos);
  const std::string err = testing::read_all(dir / "SRV2" / "buferr.txt");
  EXPECT_EQ(err.substr(0, 3), "1\r\n") << err;  // one line not yet alerted
  EXPECT_NE(err.find("ANR1234E Before the rename"), std::string::npos);
  for (const char* f : {"bufnorm.txt", "buferr.txt", "bufsched.txt"}) EXPECT_FALSE(fs::exists(dir / "SRV1" / f)) << f;
  EXPECT_EQ(testing::read_all(dir / "errorlog.txt").find("cannot save"), std::string::npos);
}

}  // namespace
}  // namespace qorv::console
