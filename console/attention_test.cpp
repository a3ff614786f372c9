/*
 * Drives the attention checks end to end against a fake clock, canned query answers and a
 * temporary data directory. A test fills `rows`, puts in a check table with update_attrec, runs
 * the checks and reads the lists, log, server flags, files and mails that result. Runs go either
 * straight through run_checks or through check and wait_idle once the clock has moved. Server
 * records, settings, clock and environment are process-wide, so the fixture sets them for each
 * test and resets them afterwards.
 */
#include "console/attention.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "core/base/service_env.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "testsupport/temp_dir.h"

namespace qorv::console {
namespace {

// The fraction is the time of day: 0.25 of 24 hours is 06:00:00, the time expected in the rows and
// mails below.
constexpr platform::TDateTime kStart = 46372.25;  // 2026-12-16 06:00

// Two online servers whose answers the test sets per slot and command; the mails it would send.
class AttentionTest : public ::testing::Test {
 protected:
  // The environment is copied before the body points datapath at the temporary directory, and the
  // logs are opened only after that, with the path in place.
  AttentionTest() : saved_env(core::env()), att(hooks()) {
    core::env().datapath = dir.str();
    core::open_logs();
    platform::set_clock(&clock, &clock);
    core::tsetrec set = core::default_setrec();
    set.attention_recipients() = "ops@example.com";
    set.sender() = "qorv@example.com";
    set.attention_remail_minutes() = 120;
    core::setrec().set(set);
    for (int s = 0; s < 2; ++s) {
      core::tservrec r;
      core::initservrec(r, s);
      r.inuse = 1;
      r.con = {"127.0.0.1", s == 0 ? "SRV1" : "SRV2", "ADMIN", "pw"};
      r.tsmvers = 822;
      core::servarr().set(s, r);
    }
  }
  // The body runs before the members are destroyed, so the global clock pointer is reset while
  // `clock` still exists.
  ~AttentionTest() override {
    core::servarr().replace(core::tservtable{});
    core::setrec().set(core::tsetrec{});
    platform::set_clock(nullptr, nullptr);
    core::close_logs();
    core::env() = saved_env;
  }

  AttentionHooks hooks() {
    AttentionHooks h;
    h.query = [this](int slot, std::string_view cmd, core::WorkTable& g) {
      auto it = rows.find({slot, std::string(cmd)});
      // A command without an entry in `rows` fails with code 11 and leaves the grid alone; an
      // entry with an empty list would be a successful query with no rows.
      if (it == rows.end()) return 11;
      g.set_row_count(static_cast<int>(it->second.size()));
      for (size_t r = 0; r < it->second.size(); ++r)
        for (size_t k = 0; k < it->second[r].size(); ++k)
          g.set_cell(static_cast<int>(k), static_cast<int>(r), it->second[r][k]);
      g.set_tag(0);
      return 0;
    };
    h.lastioerror = [](int) { return 0.0; };
    h.send = [this](const core::MailMessage& m, std::string* err) {
      // Recorded before the outcome is decided, so `sent` counts attempts, failed ones included.
      sent.push_back(m);
      if (!mail_error.empty()) *err = mail_error;
      return mail_error.empty();
    };
    return h;
  }

  // Only `check` runs, due now, with the mail flag as given.
  void only(int check, bool mail, int interval = 60) {
    // A zeroed entry has interval 0 and is off, so this table switches off every check but one.
    // Its lastrun lies a whole day back, far beyond the default 60 minutes.
    attrec_table t{};
    t[static_cast<size_t>(check)].interval = interval;
    t[static_cast<size_t>(check)].mail = mail ? 1 : 0;
    t[static_cast<size_t>(check)].lastrun = clock.now() - 1;
    ASSERT_TRUE(att.update_attrec(attrec_to_image(t)));
  }
  void advance_minutes(double m) { clock.advance_ms(static_cast<int64_t>(m * 60000)); }
  // Runs the checks due now, as the thread does.
  void run_due() {
    att.check();
    ASSERT_TRUE(att.wait_idle(20000));
  }
  void due_now(int check) {
    attrec_table t = att.table();
    t[static_cast<size_t>(check)].lastrun = clock.now() - 1;
    ASSERT_TRUE(att.update_attrec(attrec_to_image(t)));
  }
  std::string mail_log() { return core::read_log(core::LogFile::mail).value_or(""); }
  // In these tests flag 0 stands for an item nobody has acknowledged and flag 2 for any listed
  // item, acknowledged or not.
  bool flag(int slot, size_t k) { return core::servarr().get(slot).genbol[k] != 0; }

  core::ServiceEnv saved_env;
  testing::TempDir dir;
  platform::FakeClock clock{kStart};
  std::map<std::pair<int, std::string>, std::vector<std::vector<std::string>>> rows;
  std::vector<core::MailMessage> sent;
  std::string mail_error;
  // Declared last: its hooks capture the fixture and use `rows`, `sent` and `mail_error`, which
  // are thus built before it and destroyed after it.
  Attention att;
};

// The fake query looks commands up by exact text, so these must match the select a check issues to
// the letter; otherwise it answers 11.
constexpr const char* kPaths = "select source_name,destination_name from paths where online<>'YES'";
constexpr const char* kSessions =
    "select session_id,client_name,wait_seconds from sessions where upper(session_type)<>'ADMIN' and wait_seconds>0";

TEST_F(AttentionTest, RaisedItemIsListedLoggedFlaggedAndMailedOnce) {
  rows[{0, kPaths}] = {{"SRV1", "DR01"}};
  only(6, true);
  att.run_checks();
  const std::string id = attention_item_id(6, 0, "The path from SRV1 to DR01 is offline");
  const std::vector<Attention::Row> list = att.server_list(0);
  ASSERT_EQ(list.size(), 1u);
  // Cells 5 and 6 tell who acknowledged the item and when; both read "active" until then. The last
  // cell is the id that acknowledge() takes.
  EXPECT_EQ(list[0], (Attention::Row{"06:00:00", "06:03:59", "SRV1", "The path from SRV1 to DR01 is offline", "A6B",
                                     "active", "active", id}));
  EXPECT_TRUE(att.server_list(1).empty());
  ASSERT_EQ(att.log_rows().size(), 1u);
  EXPECT_EQ(att.log_rows()[0],
            (Attention::Row{"2026-12-16 06:00:00", "SRV1", "The path from SRV1 to DR01 is offline", "", "", id}));
  EXPECT_EQ(att.overview_lines(), std::vector<std::string>{attention_row_text(list[0])});
  EXPECT_TRUE(flag(0, 0));
  EXPECT_TRUE(flag(0, 2));
  EXPECT_FALSE(flag(1, 2));
  // The log on disk holds the row.
  EXPECT_NE(testing::read_all(dir / "attlog.txt").find(id + "\x07\x06\r\n"), std::string::npos);

  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].subject, "ISP (SRV1) 2026-12-16 06:00:00 The path from SRV1 to DR01 is offline");
  EXPECT_EQ(sent[0].content_type, "text/plain");
  EXPECT_EQ(sent[0].body,
            "Server : SRV1\r\nTime : 2026-12-16 06:00:00\r\n\r\nEvent : The path from SRV1 to DR01 is offline\r\n\r\n");
  EXPECT_EQ(sent[0].recipients, std::vector<std::string>{"ops@example.com"});
  EXPECT_EQ(sent[0].from_address, "qorv@example.com");
  EXPECT_NE(mail_log().find("Attention alert for SRV1 sent successfully to : ops@example.com"), std::string::npos);
  // A raise is looked at again 3 minutes on; the item stays one item, logged once more, not mailed.
  EXPECT_DOUBLE_EQ(att.table()[6].nextrun, kStart + kAttAfterRaise);
  // 4 minutes is past the 3-minute recheck but well within the 120-minute remail limit, so the
  // item is logged again without a mail.
  advance_minutes(4);
  run_due();
  EXPECT_EQ(att.server_list(0).size(), 1u);
  EXPECT_EQ(att.log_rows().size(), 2u);
  EXPECT_EQ(sent.size(), 1u);
  // After attention_remail_minutes() minutes it may be mailed again.
  advance_minutes(121);
  // By now 4 + 121 = 125 minutes have passed since the first mail, more than the 120 set in the
  // fixture.
  due_now(6);
  run_due();
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(AttentionTest, MailFlagOffOrNoRecipientsSendsNothing) {
  rows[{0, kPaths}] = {{"SRV1", "DR01"}};
  only(6, false);
  att.run_checks();
  EXPECT_EQ(att.server_list(0).size(), 1u);
  EXPECT_TRUE(sent.empty());
  core::setrec().update([](core::tsetrec& r) { r.attention_recipients().clear(); });
  only(6, true);
  att.run_checks();
  EXPECT_TRUE(sent.empty());
}

TEST_F(AttentionTest, BadAddressIsLoggedAndSkippedFailedSendKeepsTheMark) {
  // The list is split at the comma. The first part is no valid address, so it is logged and left
  // out while the second still gets its mail.
  core::setrec().update([](core::tsetrec& r) { r.attention_recipients() = "bad address, ops@example.com"; });
  mail_error = "451 try later";
  rows[{0, kPaths}] = {{"SRV1", "DR01"}};
  only(6, true);
  att.run_checks();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].recipients, std::vector<std::string>{"ops@example.com"});
  const std::string log = mail_log();
  EXPECT_NE(log.find("Attention alert for SRV1 had error sending to : bad address, error="), std::string::npos);
  EXPECT_NE(log.find("Attention alert for SRV1 had error sending to : ops@example.com, error=451 try later"),
            std::string::npos);
  advance_minutes(4);
  run_due();
  // The recheck finds the item still marked as mailed although the send failed; another attempt
  // would make the count 2.
  EXPECT_EQ(sent.size(), 1u);  // not retried within attention_remail_minutes() minutes
}

TEST_F(AttentionTest, AcknowledgementSilencesOnlyItsItemForSixHours) {
  // Keys "17"+"AG" and "17"+"An": checksums 45 and 4, ids that extend one another.
  rows[{0, kSessions}] = {{"17", "AG", "4000"}, {"17", "An", "4000"}};
  only(4, false);
  att.run_checks();
  ASSERT_EQ(att.server_list(0).size(), 2u);
  const std::string acked = attention_item_id(4, 0, "17AG"), other = attention_item_id(4, 0, "17An");
  // A4B4 is the beginning of A4B45, so matching ids by prefix would take this item for the
  // acknowledged one.
  ASSERT_EQ(acked, "A4B45");
  ASSERT_EQ(other, "A4B4");
  advance_minutes(1);
  // The 0x07 and the line break are delimiters of the log, so they are dropped from the name and
  // OPERX is stored.
  att.acknowledge(acked, "OPER\x07\r\nX");
  att.acknowledge(acked, "OTHER");  // a second acknowledgement changes nothing
  // The literal is split after \xA4 because a hex escape takes in all hex digits that follow, here
  // those of 2026. The time is that of the first acknowledgement.
  EXPECT_EQ(att.acknowledgements(), std::vector<std::string>{"A4B45#OPERX\xA4" "2026-12-16 06:01:00"});
  for (const Attention::Row& r : att.server_list(0)) {
    if (r[7] == acked) EXPECT_EQ(std::vector<std::string>(r.begin() + 5, r.end() - 1),
                                 (std::vector<std::string>{"OPERX", "2026-12-16 06:01:00"}));
    else EXPECT_EQ(r[5], "active");
  }
  EXPECT_EQ(att.log_rows()[1][5], acked);  // the log is newest first: the acked item was raised first
  EXPECT_EQ(att.log_rows()[1][3], "OPERX");
  EXPECT_TRUE(flag(0, 0));  // the other item is still active

  // Next run: the acknowledged item is not raised again, the other one is.
  advance_minutes(3);
  run_due();
  ASSERT_EQ(att.server_list(0).size(), 1u);
  EXPECT_EQ(att.server_list(0)[0][7], other);
  att.acknowledge(other, "OPER");
  EXPECT_FALSE(flag(0, 0));
  EXPECT_TRUE(flag(0, 2));

  // After about six hours the acknowledgements expire and the items come back.
  advance_minutes(5 * 60);
  // At 11:04 the acknowledgements of 06:01 and 06:04 are about five hours old and still hold.
  due_now(4);
  run_due();
  EXPECT_TRUE(att.server_list(0).empty());
  advance_minutes(70);
  // At 12:14 they are 6:13 and 6:10 hours old, so both have expired.
  due_now(4);
  run_due();
  EXPECT_EQ(att.server_list(0).size(), 2u);
}

TEST_F(AttentionTest, SwitchingACheckOffRemovesItsItemsEverywhere) {
  rows[{0, kPaths}] = {{"SRV1", "DR01"}};
  rows[{1, kPaths}] = {{"SRV2", "DR02"}};
  attrec_table t{};
  // Two checks raise items on server 0, to show that switching one off spares the other's item.
  // Slot 1 has no answer for the drives select and gets only the path item.
  t[6] = {.lastrun = kStart - 1, .interval = 60};
  t[5] = {.lastrun = kStart - 1, .interval = 60};
  rows[{0, "select library_name,drive_name from drives where online<>'YES'"}] = {{"LIB1", "DR01"}};
  ASSERT_TRUE(att.update_attrec(attrec_to_image(t)));
  att.run_checks();
  ASSERT_EQ(att.server_list(0).size(), 2u);
  ASSERT_EQ(att.server_list(1).size(), 1u);
  t = att.table();
  t[6].interval = 0;
  ASSERT_TRUE(att.update_attrec(attrec_to_image(t)));
  EXPECT_EQ(att.server_list(0).size(), 1u);
  EXPECT_EQ(att.server_list(0)[0][4], "A5B");
  EXPECT_TRUE(att.server_list(1).empty());
  EXPECT_EQ(att.overview_lines().size(), 1u);
  EXPECT_FALSE(flag(1, 2));
  EXPECT_EQ(att.table()[6].nextrun, 0);
  // The table as downloaded goes back and comes down again unchanged, and is what is on disk.
  const std::string image = att.table_image();
  ASSERT_TRUE(att.update_attrec(platform::RecordImage(image.data(), image.size())));
  EXPECT_EQ(att.table_image(), image);
  EXPECT_EQ(testing::read_all(dir / "attrec47.dat"), image);
}

TEST_F(AttentionTest, OnlyOnlineServersAreCheckedAndTextsLoseDelimiters) {
  core::servarr().update([](core::tservtable& t) { t[1].perm = 1; });
  rows[{0, kPaths}] = {{"SRV1", "DR\x07\r\n01"}};
  rows[{1, kPaths}] = {{"SRV2", "DR02"}};
  only(6, false);
  att.run_checks();
  ASSERT_EQ(att.server_list(0).size(), 1u);
  EXPECT_EQ(att.server_list(0)[0][3], "The path from SRV1 to DR01 is offline");
  EXPECT_TRUE(att.server_list(1).empty());
}

TEST_F(AttentionTest, InitConvertsTheOlderTableRepairsCheckEightAndLoadsTheLog) {
  platform::RecordImage old(kAttOldTableSize);
  old.put_i32(1 * 24 + 16, 30);  // check 1 every 30 minutes
  old.put_i32(1 * 24 + 20, 85);
  testing::write_all(dir / "attrec.dat", old.str());
  // The first line is a row whose cells each end in 0x07, with 0x06 closing the row; the second
  // has no cells and is dropped by the load.
  testing::write_all(dir / "attlog.txt", "d\x07s\x07" "e\x07\x07\x07id\x07\x06\r\nno cells\r\n");
  att.init();
  EXPECT_FALSE(std::filesystem::exists(dir / "attrec.dat"));
  const attrec_table t = att.table();
  EXPECT_EQ(t[1].interval, 30);
  EXPECT_EQ(t[1].threshold, 85);
  EXPECT_EQ(t[8].interval, 20);  // repaired: the old table had no check 8
  EXPECT_EQ(t[8].threshold, 10);
  // Start-up sets lastrun to the clock time plus kAttInitDelay, and a check that is on falls due
  // one interval after it, here 30 minutes.
  EXPECT_DOUBLE_EQ(t[1].lastrun, kStart + kAttInitDelay);
  EXPECT_DOUBLE_EQ(t[1].nextrun, kStart + kAttInitDelay + 30 * kAttMinute);
  EXPECT_EQ(t[0].nextrun, 0);  // off in the old table
  const std::string saved = testing::read_all(dir / "attrec47.dat");
  ASSERT_EQ(saved.size(), kAttTableSize);
  EXPECT_EQ(attrec_from_image(platform::RecordImage(saved.data(), saved.size()))[8].threshold, 10);
  EXPECT_EQ(att.log_lines(), std::vector<std::string>{"d\x07s\x07" "e\x07\x07\x07id\x07\x06"});
}

TEST_F(AttentionTest, InitLeavesAShortOlderTableAndABadTableAlone) {
  // 100 bytes fall short of the old layout's 504, and 600 of the new one's 672. Neither file is
  // converted, removed or overwritten, and the defaults apply, with 60 minutes for check 0.
  testing::write_all(dir / "attrec.dat", std::string(100, '\1'));
  testing::write_all(dir / "attrec47.dat", std::string(600, '\1'));
  att.init();
  EXPECT_TRUE(std::filesystem::exists(dir / "attrec.dat"));
  EXPECT_EQ(testing::read_all(dir / "attrec47.dat"), std::string(600, '\1'));
  EXPECT_EQ(att.table()[0].interval, 60);
}

TEST_F(AttentionTest, TrimKeepsTheNewestThousandRows) {
  rows[{0, kPaths}] = {{"SRV1", "DR01"}};
  std::string log;
  for (int i = 0; i < 1005; ++i) log += "d\x07s\x07" "e" + std::to_string(i) + "\x07\x07\x07id\x07\x06\r\n";
  testing::write_all(dir / "attlog.txt", log);
  att.init();
  att.trim_log();
  const std::vector<Attention::Row> r = att.log_rows();
  // The file is newest first, so trimming cuts from the end: e1000 to e1004 go.
  ASSERT_EQ(r.size(), 1000u);
  EXPECT_EQ(r.front()[2], "e0");
  EXPECT_EQ(r.back()[2], "e999");
}

// The bytes this process has written so far (every write call, whatever the file).
int64_t written_bytes() {
  // Linux lists name and value pairs here; wchar counts the bytes handed to write calls, so it
  // shows repeated saves that the final file size would hide.
  std::ifstream io("/proc/self/io");
  std::string key;
  int64_t v = 0;
  while (io >> key >> v)
    if (key == "wchar:") return v;
  return -1;
}

// A run that raises 200 items over a log of 4,000 rows writes the log once, at its end; the log
// holds at most kLogHeld rows between trims, the newest, and the file holds what memory holds.
TEST_F(AttentionTest, ARunWritesTheLogOnceAndTheLogIsBoundedBetweenTrims) {
  std::string log;
  for (int i = 0; i < 4000; ++i) log += "2026-12-15 06:00:00\x07SRV1\x07old" + std::to_string(i) + "\x07\x07\x07" "A6B1\x07\x06\r\n";
  testing::write_all(dir / "attlog.txt", log);
  att.init();
  std::vector<std::vector<std::string>> offline;
  for (int i = 0; i < 100; ++i) offline.push_back({"SRV1", "DR" + std::to_string(i)});
  rows[{0, kPaths}] = offline;
  rows[{1, kPaths}] = offline;
  only(6, false);
  // Taken after only(), whose table update writes attrec47.dat, so that the count covers the run
  // alone.
  const int64_t before = written_bytes();
  att.run_checks();
  const int64_t run_bytes = written_bytes() - before;
  const std::string file = testing::read_all(dir / "attlog.txt");
  ASSERT_EQ(att.log_rows().size(), 4200u);
  // One save of the file and the run's trace lines; a save per raise wrote 200 files of about 400 KB.
  EXPECT_LT(run_bytes, static_cast<int64_t>(file.size()) * 2) << run_bytes << " bytes for a file of " << file.size();
  EXPECT_EQ(file.substr(0, file.find("\r\n") + 2), attention_row_text(att.log_rows().front()) + "\r\n");

  // Each run logs the same 200 items again: with the first run that makes 1200 new rows over 4000
  // old ones, 5200 in all if nothing were cut.
  for (int run = 0; run < 5; ++run) {
    advance_minutes(4);
    due_now(6);
    att.run_checks();
  }
  const std::vector<Attention::Row> held = att.log_rows();
  ASSERT_EQ(held.size(), Attention::kLogHeld);
  EXPECT_EQ(held.front()[2], "The path from SRV1 to DR99 is offline");  // the newest raise first
  EXPECT_EQ(held.front()[1], "SRV2");
  // The 1200 new rows leave room for kLogHeld - 1200 old ones, numbered from 0, hence the extra
  // -1.
  EXPECT_EQ(held.back()[2], "old" + std::to_string(Attention::kLogHeld - 1200 - 1));
  EXPECT_EQ(testing::read_all(dir / "attlog.txt").size(), [&] {
    size_t n = 0;
    for (const auto& r : held) n += attention_row_text(r).size() + 2;
    return n;
  }());
  att.trim_log();
  EXPECT_EQ(att.log_rows().size(), 1000u);

  // A start reads no more than the bound of a larger file.
  std::string big;
  // Ten rows too many: as the file is newest first, those past the bound are the oldest, and they
  // are not loaded.
  for (size_t i = 0; i < Attention::kLogHeld + 10; ++i) big += "d\x07s\x07" "e" + std::to_string(i) + "\x07\x07\x07id\x07\x06\r\n";
  testing::write_all(dir / "attlog.txt", big);
  att.init();
  EXPECT_EQ(att.log_rows().size(), Attention::kLogHeld);
  EXPECT_EQ(att.log_rows().back()[2], "e" + std::to_string(Attention::kLogHeld - 1));
}

}  // namespace
}  // namespace qorv::console
