// The support module on the fake clock with a scripted channel: the collection's course from
// upload to the three files, its refusals, the timer, the resume, the masked record and the mail.
#include "console/support_module.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <thread>

#include "console/support_record.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/wire/wire_format.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/tdatetime.h"
#include "testsupport/temp_dir.h"

namespace qorv::console {
namespace {

namespace fs = std::filesystem;

// Answers as a server: the client writes "inst end"'s output file itself; the columns select
// gives two names; the summary select one row; each status command one line.
class ScriptedSupportChannel : public SupportChannel {
 public:
  // Only "inst begin" heeds this flag; "inst end" goes through even when it is set.
  bool begin_fails = false;
  // Guards both lists, because the collection thread appends to them while the test's own thread
  // reads.
  std::mutex mu;
  std::vector<std::string> calls;
  std::vector<core::MailMessage> mails;

  // The call is recorded before its outcome is decided, so a begin that fails still shows up in
  // `calls`. Tests compare this text literally, so a change to its format breaks their
  // expectations.
  bool start_client(int slot, const tsupportrec& rec, const std::string& cmd, const std::string& out_file,
                    std::string* err) override {
    std::lock_guard l(mu);
    calls.push_back(cmd + " slot=" + std::to_string(slot) + " id=" + rec.admin + " pa=" + rec.password +
                    (out_file.empty() ? "" : " out=" + out_file));
    if (cmd == "inst begin" && begin_fails) {
      *err = "no such program";
      return false;
    }
    if (!out_file.empty()) testing::write_all(out_file, "instrumentation output\n");
    return true;
  }
  // Returns the number of rows put in the grid. Cells are addressed column first, then row: the
  // two column names fill rows 0 and 1 of a single column, while the summary is one row across two
  // columns.
  int localquery(int, std::string_view sql, core::WorkTable& grid) override {
    std::lock_guard l(mu);
    calls.emplace_back(sql);
    grid.clear();
    // The search is case-sensitive, so the select for the column names has to contain "columns" in
    // lower case; any other SQL gets the summary row.
    if (sql.find("columns") != std::string_view::npos) {
      grid.set_col_count(1);
      grid.set_row_count(2);
      grid.set_cell(0, 0, "START_TIME");
      grid.set_cell(0, 1, "ACTIVITY");
      return 2;
    }
    grid.set_col_count(2);
    grid.set_row_count(1);
    grid.set_cell(0, 0, "2026-12-16 05:00:00");
    grid.set_cell(1, 0, "BACKUP");
    return 1;
  }
  int submitfilejob(int, std::string_view cmd, std::string_view, std::string_view,
                    std::vector<std::string>& res) override {
    std::lock_guard l(mu);
    calls.emplace_back(cmd);
    // Echoing the command lets a test check that each output landed under its own heading: SHOW
    // TIME must be followed by "output of SHOW TIME".
    res = {"output of " + std::string(cmd)};
    return 0;
  }
  bool send_mail(const core::MailMessage& msg, std::string*) override {
    std::lock_guard l(mu);
    mails.push_back(msg);
    return true;
  }
  // Hands out a copy made under the lock, so a test can index it while the thread goes on
  // appending.
  std::vector<std::string> snapshot() {
    std::lock_guard l(mu);
    return calls;
  }
};

// The wait loop's steps take a real millisecond and leave the test clock where the test put it.
class StillSleeper : public platform::Sleeper {
 public:
  void sleep_ms(int64_t) override { std::this_thread::sleep_for(std::chrono::milliseconds(1)); }
};

class SupportModuleTest : public ::testing::Test {
 protected:
  // The old environment is copied before the data path is changed. The path must point into the
  // temporary folder before the logs open, since the tests read the trace from there.
  SupportModuleTest() : saved_env(core::env()) {
    core::env().datapath = dir.str();
    fs::create_directories(dir / "tsmsupport");
    testing::write_all(dir / "trace", "");
    core::open_logs();
    core::tsetrec set = core::default_setrec();
    // The mail test expects this sender back as the reply address.
    set.sender() = "collector@example.test";
    core::setrec().set(set);
    core::tservrec r;
    // Slot 0 under the name SRV1 is the one server in use. The default upload names it, and the
    // recorded calls show it as "slot=0".
    core::initservrec(r, 0);
    r.inuse = 1;
    r.con = {"127.0.0.1", "SRV1", "ADMIN", "pw"};
    core::servarr().set(0, r);
    // Without a main loop no minute tick arrives by itself; tests call timer1_timer when they want
    // one.
    module = SupportModule::create(nullptr, &channel, &sleeper);
  }
  // The thread has to be gone before the server table, settings and logs are reset, because it may
  // still use them. The module is dereferenced here, so a test that drops it must create another
  // before it ends.
  ~SupportModuleTest() override {
    module->shutdown(10000);
    module.reset();
    core::servarr().replace(core::tservtable{});
    core::setrec().set(core::tsetrec{});
    core::close_logs();
    core::set_tracing(false);
    core::env() = saved_env;
  }

  // Leaves `active` and `endtime` at their defaults, since the module sets them when the
  // collection starts. `unread` has exactly the 16 bytes the record holds, so it can be compared
  // unchanged after a save.
  static tsupportrec upload(int minutes = 10, std::string admin = "SUPPORT", std::string server = "SRV1") {
    tsupportrec r;
    r.minutes = minutes;
    r.unread = std::string("0123456789abcdef");
    r.admin = std::move(admin);
    r.password = "Supp0rtPw";
    r.server = std::move(server);
    return r;
  }
  // Measures its limit on the steady clock, because the fake clock stands still unless a test
  // moves it. The condition is tried at least once, and false means that the limit passed.
  template <class F>
  static bool eventually(F f, int ms = 10000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!f()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool ended() {
    return eventually([&] { return !module->thread_running(); });
  }
  // Searches the whole trace, so after a first collection it is true at once. Tests that start a
  // second one wait for the number of channel calls instead.
  bool began() {
    return eventually([&] { return traced("starting the wait loop"); });
  }
  std::string trace_text() const { return testing::read_all(dir / "qorv_trace.txt"); }
  bool traced(const std::string& t) const { return trace_text().find(t) != std::string::npos; }
  // Directory order is unspecified, hence the sort. For names with a common stem "." sorts before
  // "_", so the .tx1 file comes first.
  std::vector<std::string> support_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "tsmsupport")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads through the real loader, which fetches the password from the secrets folder. A failed
  // load fails the test here, even though the default record returned would look inactive.
  tsupportrec saved() const {
    tsupportrec r;
    std::string err;
    EXPECT_TRUE(load_supportrec(r, &err)) << err;
    return r;
  }

  // Members are destroyed in reverse order, so `module` must stay last: it holds plain pointers to
  // `channel` and `sleeper` and works in `dir` under `clock`.
  core::ServiceEnv saved_env;
  testing::TempDir dir;
  platform::ScopedFakeClock clock;
  ScriptedSupportChannel channel;
  StillSleeper sleeper;
  std::shared_ptr<SupportModule> module;
};

TEST_F(SupportModuleTest, UploadRunsBeginWaitsThenStopWritesTheThreeFilesUnderTheClosingTime) {
  const platform::TDateTime start = clock->now();
  EXPECT_EQ(module->start_instrumentation(upload(10)), "");
  ASSERT_TRUE(began()) << trace_text();
  EXPECT_TRUE(saved().active);
  // A minute counts as 0.0006944 days, so ten give 0.006944. An exact 10/1440 would be about
  // 4.4e-7 higher and miss the 1e-9 tolerance.
  EXPECT_NEAR(saved().endtime, start + 10 * 0.0006944, 1e-9);
  EXPECT_TRUE(module->timer_enabled());
  EXPECT_EQ(channel.snapshot().at(0), "inst begin slot=0 id=SUPPORT pa=Supp0rtPw");

  // A second upload while it runs changes nothing.
  EXPECT_EQ(module->start_instrumentation(upload(99, "OTHER")),
            "Start_instrumentation exiting because thread is already running");
  EXPECT_TRUE(traced("Start_instrumentation exiting because thread is already running"));
  EXPECT_EQ(module->record().admin, "SUPPORT");

  // The clock moves before the stop, so the names must carry 07:08:09 and not the time of the
  // upload.
  clock->set(platform::encode_date(2026, 12, 16) + platform::encode_time(7, 8, 9));
  module->stop_instrumentation();
  ASSERT_TRUE(ended()) << trace_text();
  const std::string base = "SRV1_SUPPORT_20261216_070809";
  const auto files = support_files();
  ASSERT_EQ(files.size(), 3u);
  for (const auto& f : files) EXPECT_EQ(f.rfind(base, 0), 0u) << f;
  // Cutting at the first dot works because files[0] is the .tx1 file; the names of the other two
  // add "_info" or "_inst" to this stem.
  const std::string stem = files[0].substr(0, files[0].find('.'));
  // Each cell ends with 0x07 and each row with 0x06 and a line break; the column names form the
  // first row. The literals are split because a hex escape would otherwise swallow the A and C of
  // ACTIVITY as further digits.
  EXPECT_EQ(testing::read_all(dir / "tsmsupport" / (stem + ".tx1")),
            "START_TIME\x07" "ACTIVITY\x07\x06\r\n2026-12-16 05:00:00\x07" "BACKUP\x07\x06\r\n");
  const std::string info = testing::read_all(dir / "tsmsupport" / (stem + "_info.txt"));
  EXPECT_EQ(info.rfind("\r\n+--------------------------------+\r\n         SHOW TIME\r\n"
                       "+--------------------------------+\r\noutput of SHOW TIME\r\n",
                       0),
            0u)
      << info.substr(0, 200);
  EXPECT_NE(info.find("         Q MOUNT\r\n+--------------------------------+\r\noutput of Q MOUNT\r\n"),
            std::string::npos);
  const auto calls = channel.snapshot();
  // One begin, one end, two selects and twenty status commands make 24 calls.
  EXPECT_EQ(calls.size(), 1u + 1u + 2u + 20u);
  EXPECT_EQ(calls[1], "inst end slot=0 id=SUPPORT pa=Supp0rtPw out=" + (dir / "tsmsupport" / (stem + "_inst.txt")).string());
  EXPECT_FALSE(module->active());
  EXPECT_FALSE(saved().active);
  EXPECT_FALSE(module->timer_enabled());
  // Closing clears the active flag but must leave the uploaded bytes as they were.
  EXPECT_EQ(saved().unread, "0123456789abcdef");
}

TEST_F(SupportModuleTest, ZeroMinutesEndsAtTheFirstTimerTick) {
  module->start_instrumentation(upload(0));
  ASSERT_TRUE(began());
  // One second puts the clock clearly past an end time equal to the start, so the result does not
  // hang on how equality is treated.
  clock->advance_ms(1000);
  module->timer1_timer();
  ASSERT_TRUE(ended()) << trace_text();
  EXPECT_EQ(support_files().size(), 3u);
}

TEST_F(SupportModuleTest, TimerBeforeTheEndTimeKeepsItRunning) {
  // 100000 minutes are about 69 days, far beyond the unmoved clock.
  module->start_instrumentation(upload(100000));
  ASSERT_TRUE(began());
  module->timer1_timer();
  // That nothing happens cannot be polled for, so the wait loop gets a fixed 20 ms, several of its
  // one-millisecond steps, in which a wrong close would show.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(module->active());
  EXPECT_TRUE(support_files().empty());
}

TEST_F(SupportModuleTest, HostileOrUnknownRecordsAreRefusedAndNothingIsStored) {
  struct Case {
    const char* what;
    tsupportrec rec;
  };
  const std::string not_plain = "Start_instrumentation refused : the administrator id is not a plain TSM name";
  // The first two cases have a good id and a bad server, the rest the good server and a bad id, so
  // each one meets a single refusal.
  const Case cases[] = {
      {"server not in use", upload(5, "SUPPORT", "NOSUCH")},
      {"path in the server name", upload(5, "SUPPORT", "../SRV1")},
      {"path in the id", upload(5, "../../etc/x")},
      {"option as id", upload(5, "-optfile=/tmp/x")},
      {"blank in the id", upload(5, "A B")},
      {"empty id", upload(5, "")},
  };
  for (const auto& c : cases) {
    const std::string server = c.rec.server;
    const std::string why = module->start_instrumentation(c.rec);
    EXPECT_EQ(why, server == "SRV1" ? not_plain : "Start_instrumentation refused : server \"" + server + "\" is not in use")
        << c.what;
    EXPECT_FALSE(module->active()) << c.what;
  }
  // Joined like the record's own path, data path plus file name, so this checks the very file a
  // store would write.
  EXPECT_FALSE(platform::file_exists(dir.str() + "supportrec.dat"));
  EXPECT_TRUE(channel.snapshot().empty());
  EXPECT_TRUE(traced("Start_instrumentation refused"));
}

TEST_F(SupportModuleTest, FailedBeginSavesTheRecordInactive) {
  channel.begin_fails = true;
  module->start_instrumentation(upload(10));
  // Waits for the thread's end, because the failure is met on the thread and not in the upload
  // call.
  ASSERT_TRUE(ended());
  EXPECT_TRUE(traced("instthread cannot create process"));
  EXPECT_FALSE(saved().active);
  EXPECT_FALSE(module->timer_enabled());
}

TEST_F(SupportModuleTest, ServiceStopLeavesTheRecordActiveAndTheNextStartResumesAndEndsOnTime) {
  module->start_instrumentation(upload(30));
  ASSERT_TRUE(began());
  const platform::TDateTime end = module->record().endtime;
  ASSERT_TRUE(module->shutdown(10000));
  module.reset();
  EXPECT_TRUE(saved().active);
  EXPECT_EQ(saved().password, "Supp0rtPw");
  // The raw file must lack the password that saved() has just returned, which shows it came from
  // the secrets folder.
  EXPECT_EQ(testing::read_all(dir / "supportrec.dat").find("Supp0rtPw"), std::string::npos);
  EXPECT_TRUE(support_files().empty());

  module = SupportModule::create(nullptr, &channel, &sleeper);
  module->load_and_resume();
  // began() would be satisfied by the first run's trace line; the second channel call is the sign
  // that the resumed collection is under way.
  ASSERT_TRUE(eventually([&] { return channel.snapshot().size() == 2; }));
  EXPECT_EQ(module->record().endtime, end);
  // 0.0001 day is 8.64 seconds past the saved end.
  clock->set(end + 0.0001);
  module->timer1_timer();
  ASSERT_TRUE(ended());
  EXPECT_EQ(support_files().size(), 3u);
}

TEST_F(SupportModuleTest, DownloadMasksThePasswordAndAMaskedUploadKeepsIt) {
  module->start_instrumentation(upload(0));
  ASSERT_TRUE(began());
  // The temporary image lives until the end of this full expression, so its bytes are still there
  // while from_image reads them.
  const tsupportrec shown = tsupportrec::from_image(platform::RecordImage(module->record_image().data(), 160));
  EXPECT_EQ(shown.password, std::string(core::kPasswordMask));
  EXPECT_EQ(shown.admin, "SUPPORT");
  module->stop_instrumentation();
  ASSERT_TRUE(ended());
  tsupportrec again = upload(0);
  again.password = std::string(core::kPasswordMask);
  module->start_instrumentation(again);
  // A complete collection makes 24 calls, so index 24 is the second one's begin. It must carry the
  // stored password, not the mask.
  ASSERT_TRUE(eventually([&] { return channel.snapshot().size() > 24; }));
  EXPECT_EQ(channel.snapshot()[24], "inst begin slot=0 id=SUPPORT pa=Supp0rtPw");
  EXPECT_EQ(trace_text().find("Supp0rtPw"), std::string::npos);
}

// The request reads file base, byte 0xA4, recipient, "#", sender. No _inst.txt is written here, so
// two attachments and two lines in the body are expected.
TEST_F(SupportModuleTest, MailAttachesTheFilesThatExistAndRefusesHostileSpecs) {
  testing::write_all(dir / "tsmsupport" / "SRV1_S_20261216_070809.tx1", "rows");
  testing::write_all(dir / "tsmsupport" / "SRV1_S_20261216_070809_info.txt", "info");
  EXPECT_EQ(module->send_instrumentation("SRV1_S_20261216_070809\xA4support@example.test#me@example.test", "Case 1",
                                         "See attached"),
            "Mail has been sent successfully");
  ASSERT_EQ(channel.mails.size(), 1u);
  const core::MailMessage& m = channel.mails[0];
  EXPECT_EQ(m.recipients, std::vector<std::string>{"support@example.test"});
  EXPECT_EQ(m.from_address, "me@example.test");
  EXPECT_EQ(m.reply_to, "collector@example.test");
  EXPECT_EQ(m.subject, "Case 1");
  ASSERT_EQ(m.attachments.size(), 2u);
  EXPECT_EQ(m.attachments[0].name, "SRV1_S_20261216_070809.tx1");
  EXPECT_EQ(m.attachments[1].name, "SRV1_S_20261216_070809_info.txt");
  EXPECT_EQ(m.body,
            "See attached\r\n\r\nThe following files are attached :\r\n\r\n"
            "Summary data : SRV1_S_20261216_070809.tx1\r\nEnvironment data : SRV1_S_20261216_070809_info.txt\r\n");

  // A base without files: the text alone.
  EXPECT_EQ(module->send_instrumentation("NONE\xA4support@example.test#me@example.test", "s", "t"),
            "Mail has been sent successfully");
  EXPECT_TRUE(channel.mails.at(1).attachments.empty());
  EXPECT_TRUE(channel.mails.at(1).multipart);  // multipart/mixed all the same

  // The cases cover a base that leaves its folder, a line break that would add a mail header, an
  // empty sender and a missing separator. Only the start of each answer is compared.
  const std::pair<const char*, const char*> bad[] = {
      {"../../settings\xA4support@example.test#me@example.test", "Mailing error : the file base"},
      {"x/y\xA4support@example.test#me@example.test", "Mailing error : the file base"},
      {"SRV1\xA4support@example.test\r\nBcc: x@y#me@example.test", "Mailing error : recipient"},
      {"SRV1\xA4support@example.test#", "Mailing error : sender"},
      {"SRV1 support@example.test", "Mailing error : the request"},
  };
  for (const auto& [addressing, want] : bad) EXPECT_EQ(module->send_instrumentation(addressing, "s", "t").rfind(want, 0), 0u) << addressing;
  // Still the two mails from above: a refused request never reaches the channel.
  EXPECT_EQ(channel.mails.size(), 2u);
}

}  // namespace
}  // namespace qorv::console
