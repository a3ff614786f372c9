// The downloads (letter X) through the command server on loopback: record images with masked
// passwords, the logs and the trace, the TSM runs, day series, the 15-minute store, files by
// name with their refusals, and what the customer portal may fetch.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/daydb/database_slots.h"
#include "core/log/audit_list.h"
#include "core/min15/min15_store.h"
#include "core/protocol/command_server_test_env.h"
#include "core/protocol/record_images_test_util.h"
#include "core/records/report_definition.h"
#include "platform/text/format_settings.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using testenv::client_output;
using testenv::kPassword;
using testenv::kSecret;
using testenv::nul_text;

// The mask has 22 characters, so in a record image it follows a length byte of 22, which the tests
// spell as "\x16". Length byte and mask together fill 23 bytes.
const std::string kMask(22, 'X');

// Each test builds its records, files and queued client runs first, then sends X requests through
// the helpers below and compares the reply bytes. The environment, format settings and records set
// here outlive a single test, so the destructor has to put them back.
class DownloadCommands : public testenv::ServerTest {
 protected:
  // The copies must be taken before the version is overwritten. 6301 is the number that the X/I
  // test looks for in the table image, and the SERVER1 folder must exist before a test can write
  // server files into it.
  DownloadCommands() {
    saved_env_ = env();
    saved_fs_ = platform::format_settings();
    env().versionnumfull = 6301;
    fs::create_directories(data() / "SERVER1");
  }
  // Only three fields of the environment are copied back, so a test that changes another one must
  // add it here. Slot 0 and the 15-minute store are released whether or not the test loaded them.
  ~DownloadCommands() override {
    databases().free(0);
    unload_min15_store(0);
    platform::set_format_settings(saved_fs_);
    setrec().set(tsetrec{});
    dreprec().set(tdreparray{});
    dreprecc().set(tdreparray{});
    env().versionnumfull = saved_env_.versionnumfull;
    env().build_date = saved_env_.build_date;
    env().apppathssl = saved_env_.apppathssl;
  }
  fs::path data() const { return chan.dir.path(); }
  // X with p1..p4.
  ClientReply x(const std::string& p1, const std::string& p2 = "", const std::string& p3 = "",
                const std::string& p4 = "", const std::string& serv = "SERVER1") const {
    return ask("X", serv, p1, p2, p3, p4);
  }
  // A version-98 request with the portal secret.
  ClientReply x98(const std::string& p1, const std::string& p2 = "", const std::string& p3 = "") const {
    // Here p4 stays empty and the secret fills both of the last two fields.
    RequestFields r;
    r.f = {"X", "SERVER1", p1, p2, p3, "", kSecret, kSecret};
    return client().request(join_request(r), 98, 7);
  }
  // The name source maps a slot to its name in the server table and is set before slot 0 is
  // created and loaded. Tests that ask for day series call this first.
  void open_database() {
    databases().set_name_source([](int s) { return servarr().get(s).name(); });
    databases().create(0);
    databases().load(0);
  }
  // The whole payload must equal the text, so a reply that merely contains "OK" does not pass.
  // Refused names, bad numbers and unknown servers are mostly answered this way, with an unchanged
  // return code not checked here.
  static bool is_ok(const ClientReply& r) { return r.payload == nul_text("OK"); }

 private:
  ServiceEnv saved_env_;
  platform::FormatSettings saved_fs_;
};

TEST_F(DownloadCommands, SettingsAndServerRecordsNeverCarryAPassword) {
  // Two different passwords, so that each masked field is tested against its own stored text.
  Raw set = testenv::settings_image("SmtpSecret1", "VendorSecret2");
  setrec().set(tsetrec::from_image(platform::RecordImage(set.b.data(), set.b.size())));
  ClientReply h = x("h");
  ASSERT_EQ(h.payload.size(), 2200u);
  // A string[80] field takes 81 bytes, so the two passwords start at 81 * 2 = 162 and 81 * 15 =
  // 1215.
  EXPECT_EQ(h.payload.substr(162, 23), "\x16" + kMask);
  EXPECT_EQ(h.payload.substr(1215, 23), "\x16" + kMask);
  // The two cuts leave bytes 243 to 999; 243 is 81 * 3, the first byte after the mail password
  // field.
  EXPECT_EQ(h.payload.substr(0, 1000).substr(243), set.b.substr(0, 1000).substr(243));  // from attention_recipients() on, as they are
  EXPECT_EQ(h.payload.substr(1616), set.b.substr(1616));                                // Integers, Booleans, dates
  // The live record must keep its password, since the mask belongs in the copy that is sent.
  EXPECT_EQ(setrec().str(core::tsetrec::kSmtpPassword), "SmtpSecret1");

  // X/C: one slot as kept in memory, masked; only 0..30.
  ClientReply c = x("C", "0");
  ASSERT_EQ(c.payload.size(), 848u);
  EXPECT_EQ(c.payload.substr(87, 8), "\x07SERVER1");
  // One length byte, 22 mask characters and 58 zeros make up the 81 bytes. The zero tail matters
  // because remains of a longer password could otherwise stand behind the mask.
  EXPECT_EQ(c.payload.substr(249, 81), "\x16" + kMask + std::string(58, '\0'));
  EXPECT_EQ(x("C", "30").payload.size(), 848u);  // a free slot is sent too
  for (const char* bad : {"31", "abc", "-1", ""}) EXPECT_TRUE(is_ok(x("C", bad))) << bad;

  // X/I: the table with the version in the copy; X/F: the slots in use.
  servarr().update([](tservtable& t) { t[30].completed_count() = 77; });
  // Slot 30 was given 77 just before, so the version in the image can be told apart from the live
  // value.
  ClientReply i = x("I", "", "", "", "");
  ASSERT_EQ(i.payload.size(), 26288u);
  // Slot s starts at 848 * s and its password 249 bytes further on, so free slots are checked for
  // the mask too.
  for (int s = 0; s < kSlots; ++s) EXPECT_EQ(i.payload.substr(848 * s + 249, 23), "\x16" + kMask) << s;
  Raw table(0);
  table.b = i.payload;
  // Slot 30 starts at 848 * 30 = 25440, so 26084 is byte 644 of that record, where
  // completed_count() lies. The live count is still 77 afterwards.
  EXPECT_EQ(table.i32at(26084), 6301);
  EXPECT_EQ(servarr().get(30).completed_count(), 77);
  EXPECT_EQ(servarr().get(0).password(), kPassword);
  EXPECT_EQ(i.payload.find(kPassword), std::string::npos);
  // The length 4 is given because a string built from the literal alone would end at its first
  // zero byte.
  EXPECT_EQ(x("F").payload, std::string("\x01\0\0\0", 4));
  EXPECT_EQ(trace_text().find(kPassword), std::string::npos);
}

TEST_F(DownloadCommands, SmallRecordsAndTheSettingsIntegers) {
  // Only the date format and its separator are set. The time format and the colon expected below
  // are therefore the defaults of FormatSettings.
  platform::FormatSettings fs;
  fs.short_date_format = "dd.mm.yyyy";
  fs.date_separator = '.';
  platform::set_format_settings(fs);
  Raw loc(54);
  loc.shortstr(0, "dd.mm.yyyy");
  loc.shortstr(26, "hh:nn:ss");
  loc.u8(52, '.');
  loc.u8(53, ':');
  EXPECT_EQ(x("W").payload, loc.b);

  // A half is exact in binary, so the eight bytes can be compared without a tolerance.
  env().build_date = 46000.5;
  Raw bd(8);
  bd.f64(0, 46000.5);
  EXPECT_EQ(x("x").payload, bd.b);

  setrec().update([](tsetrec& s) {
    s.customer_portal_port() = 1951;
    s.settings_version() = -3;
  });
  // 1951 is 0x079F, sent low byte first as 9F 07 00 00. Further down, -3 comes back as FD FF FF
  // FF, which shows that the sign survives.
  EXPECT_EQ(x("Z", "K", "14").payload, std::string("\x9f\x07\0\0", 4));
  EXPECT_EQ(x("z", "k", "100").payload, std::string("\xfd\xff\xff\xff", 4));
  // Numbers 0 and 101 lie just outside the accepted range, while 100 was answered above.
  for (const char* bad : {"0", "101", "abc", ""}) EXPECT_TRUE(is_ok(x("Z", "K", bad))) << bad;

  // The two images are built with different letters, so replies of X/Z/C and X/Z/I that were
  // swapped would fail.
  Raw defs = testenv::definitions_image('d'), cons = testenv::definitions_image('c');
  dreprec().set(dreparray_from_image(platform::RecordImage(defs.b.data(), defs.b.size())));
  dreprecc().set(dreparray_from_image(platform::RecordImage(cons.b.data(), cons.b.size())));
  EXPECT_TRUE(x("Z", "C").payload == defs.b);
  EXPECT_TRUE(x("Z", "I").payload == cons.b);

  // X/N reads the server's file.
  Raw locset = testenv::local_settings_image(0);
  testing::write_all(data() / "SERVER1" / "locsetrec.dat", locset.b);
  EXPECT_TRUE(x("N").payload == locset.b);
  EXPECT_TRUE(is_ok(x("N", "", "", "", "NOSUCH")));  // a record reply without its server: "OK"

  // Sub-letters whose records are kept by later parts of the collector answer "OK".
  for (const char* sub : {"L", "M", "R", "U", "E", "?"}) EXPECT_TRUE(is_ok(x(sub))) << sub;
  for (const char* p2 : {"B", "D", "G", "L", "Q"}) EXPECT_TRUE(is_ok(x("Z", p2))) << p2;
}

TEST_F(DownloadCommands, LogsAndTraceAreReadUnderTheirLocks) {
  trace("a line before the download");
  maillog("mail to ops@example.com");
  // The flag sends this line to the error log, where X/1 finds it.
  trace("an error line", true);
  ClientReply m = x("0");
  EXPECT_NE(m.payload.find("  mail to ops@example.com\r\n"), std::string::npos);
  EXPECT_EQ(m.payload.back(), '\n');
  ClientReply e = x("1");
  EXPECT_NE(e.payload.find("  an error line\r\n"), std::string::npos);
  ClientReply p = x("p");
  EXPECT_NE(p.payload.find("  a line before the download\r\n"), std::string::npos);
  // The line about suspending is written before the trace is read and so is part of the reply. The
  // "have read" line comes after the read, so it may appear in the file but not in the download.
  EXPECT_NE(p.payload.find(" tracing is being suspended, reading trace file\r\n"), std::string::npos);
  EXPECT_EQ(p.payload.find("have read trace file"), std::string::npos);
  trace("a line after the download");
  const std::string t = trace_text();
  EXPECT_NE(t.find(" getting maillog.txt\r\n"), std::string::npos);
  EXPECT_NE(t.find(" have read maillog\r\n"), std::string::npos);
  EXPECT_NE(t.find(" getting errorlog.txt\r\n"), std::string::npos);
  EXPECT_NE(t.find(" have read errorlog\r\n"), std::string::npos);
  EXPECT_NE(t.find(" have read trace file, tracing resumed\r\n"), std::string::npos);
  EXPECT_NE(t.find("  a line after the download\r\n"), std::string::npos);  // tracing goes on
  EXPECT_TRUE(tracing());

  // Absent logs give an empty raw reply, not "OK".
  fs::remove(data() / "maillog.txt");
  ClientReply none = x("0");
  EXPECT_EQ(none.head.len, 0);
  EXPECT_TRUE(none.complete);
}

TEST_F(DownloadCommands, TsmRunsOnTheNamedServer) {
  const char* out = "ANR0941I CANCEL PROCESS: No process 5 exists.\nSecond line\n";
  // The client ends with code 4, which must come back as the return code of the reply together
  // with the output.
  runner.push({client_output("cancel process 5", out, 4), 4});
  ClientReply b = x("B", "cancel process 5");
  EXPECT_EQ(b.retcode(), 4);
  EXPECT_NE(b.payload.find("ANR0941I CANCEL PROCESS: No process 5 exists.\r\nSecond line\r\n"), std::string::npos);
  ASSERT_EQ(runner.runs(), 1u);
  const auto& argv = runner.specs[0].argv;
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "-tab"), argv.end());  // plain mode
  // The command travels as one argument, blanks included, and stands last.
  EXPECT_EQ(argv.back(), "cancel process 5");
  std::vector<std::string> audit = audit_lines();
  ASSERT_EQ(audit.size(), 1u);
  EXPECT_NE(audit[0].find("\aADMIN\aSERVER1\acancel process 5\a"), std::string::npos);

  // X/T: the first row read as a TSM date and time; no row gives 0.
  runner.push({client_output("select", "2026-12-16 05:58:30.000000\n2026-12-16 05:58:40.000000\n"), 0});
  ClientReply t = x("T");
  ASSERT_EQ(t.payload.size(), 8u);
  Raw tv(0);
  tv.b = t.payload;
  // The time is 21510 seconds, or about 0.24896 of a day, after midnight of day 46372. The
  // tolerance is under 0.01 seconds, so reading the second row, 10 seconds later, would fail.
  EXPECT_NEAR(tv.f64at(0), 46372.0 + (5 * 3600 + 58 * 60 + 30) / 86400.0, 1e-7);
  EXPECT_EQ(runner.specs[1].argv.back(),
            "select start_time from sessions where start_time>(current_timestamp-1 minute)");
  runner.push({client_output("select", "ANR2034E SELECT: No match found using this criteria.\n", 11), 11});
  // A TDateTime of 0 is eight zero bytes, so this reply differs from the "OK" of an unknown
  // server.
  EXPECT_EQ(x("T").payload, std::string(8, '\0'));
  const std::string tr = trace_text();
  EXPECT_NE(tr.find(" X,T received : 2026-12-16 05:58:30\r\n"), std::string::npos);
  EXPECT_NE(tr.find(" X,T no result\r\n"), std::string::npos);

  // Without a server nothing runs and nothing is audited.
  EXPECT_EQ(x("B", "cancel process 5", "", "", "NOSUCH").head.len, 0);
  EXPECT_TRUE(is_ok(x("T", "", "", "", "NOSUCH")));
  // The three runs are one X/B and two X/T. The audit list still has one line, so the X/T queries
  // are not audited.
  EXPECT_EQ(runner.runs(), 3u);
  EXPECT_EQ(audit_lines().size(), 1u);
  EXPECT_EQ(trace_text().find(kPassword), std::string::npos);
}

TEST_F(DownloadCommands, FileJobWaitsAndSendsItsResult) {
  // This stands in for the client: it writes the result to the path that follows the five
  // characters of "-out=".
  runner.action = [](const platform::ProcessSpec& launch) {
    for (const auto& a : launch.argv)
      if (a.starts_with("-out="))
        testing::write_all(a.substr(5), "IBM Spectrum Protect\nSession established\n\nVolume VOL1\nVolume VOL2\n");
  };
  // The process itself prints nothing, so the text of the reply can only come from the file.
  runner.push({"", 0});
  ClientReply o = x("O", "move data VOL1");
  EXPECT_EQ(o.retcode(), 0);
  // The two heading lines and the blank line are dropped, and line feeds become CR LF.
  EXPECT_EQ(o.payload, "Volume VOL1\r\nVolume VOL2\r\n");
  EXPECT_EQ(runner.specs.at(0).argv.back(), "move data VOL1");
  ASSERT_EQ(audit_lines().size(), 1u);
  EXPECT_NE(audit_lines()[0].find("\aSERVER1\amove data VOL1\a"), std::string::npos);
}

TEST_F(DownloadCommands, DaySeriesAndTheFifteenMinuteStore) {
  open_database();
  std::shared_ptr<tdatabase> db = databases().get(0);
  ASSERT_TRUE(db && db->dbloaded());
  // The value is added between startupdate() and endupdate(), and the series are requested after
  // the update has ended.
  db->startupdate();
  db->addvalue("T_BACKUP", 4711);
  db->endupdate();

  // X/D: 8 bytes of head, 730 dates at 8, 730 values at 5,848; the key in any case.
  ClientReply d = x("D", "t_backup");
  // 8 + 730 * 8 = 5848 bytes of head and dates, plus 730 * 4 = 2920 bytes of values, make 8768.
  ASSERT_EQ(d.payload.size(), 8768u);
  Raw full(0);
  full.b = d.payload;
  // The position of the day is not assumed but searched for; -1 means that the value was not
  // found.
  int at = -1;
  for (int k = 0; k < 730; ++k)
    if (full.i32at(5848 + 4 * k) == 4711) at = k;
  ASSERT_GE(at, 0);
  EXPECT_NEAR(full.f64at(8 + 8 * at), 46372.0, 1.0);  // the day of the collection
  // X/S: the 730 values alone; X/G: the 73 means; X/Z/H: by record number.
  ClientReply s = x("S", "T_BACKUP");
  ASSERT_EQ(s.payload.size(), 2920u);
  EXPECT_TRUE(s.payload == d.payload.substr(5848));
  // 73 means of 4 bytes are 292 bytes, one mean for every ten of the 730 days.
  EXPECT_EQ(x("G", "T_BACKUP").payload.size(), 292u);
  EXPECT_TRUE(x("Z", "H", "0").payload == d.payload);
  // An unknown key still gets a series with zero values, whereas an unknown server gets "OK".
  EXPECT_TRUE(x("D", "NO_SUCH_KEY").payload.substr(5848) == std::string(2920, '\0'));
  EXPECT_TRUE(is_ok(x("D", "T_BACKUP", "", "", "NOSUCH")));
  EXPECT_TRUE(is_ok(x("Z", "H", "0", "", "NOSUCH")));

  // X/A: the store's file image, byte for byte.
  Raw m15(1252392);
  m15.shortstr(0, "POOL_A");
  m15.i32(5152, 4);
  m15.i32(5160 + 928 * 3, 42);
  m15.f64(5160 + 928 * 3 + 920, 46372.125);
  testing::write_all(data() / "SERVER1" / "min15.da3", m15.b);
  ClientReply a = x("A");
  ASSERT_EQ(a.payload.size(), 1252392u);
  EXPECT_TRUE(a.payload == m15.b);
}

TEST_F(DownloadCommands, FilesByNameStayInTheirFolders) {
  testing::write_all(data() / "custtext1.txt", "line one\nline two");
  testing::write_all(data() / "SERVER1" / "notepad.txt", "note\r\n");
  fs::create_directories(data() / "myfiles");
  // The zero byte, the lone line feed and the lone carriage return would show any text conversion
  // of X/Z/F.
  testing::write_all(data() / "myfiles" / "rep 1.pdf", std::string("%PDF\0\n\r\x01", 8));
  testing::write_all(data() / "settings.dat", "SETTINGS");
  fs::create_directories(data() / "secrets");
  testing::write_all(data() / "secrets" / "key", "KEY");
  testing::write_all(data() / "SERVER1" / "qorv_alert.cmd", "#!/bin/sh\n");
  fs::create_directories(data() / "client");
  testing::write_all(data() / "client" / "dsmcert.kdb", "KDB");
  env().apppathssl = (data() / "client").string() + "/";
  // The report folder ends in a backslash here, and the download below must still find its file.
  setrec().update([&](tsetrec& s) { s.report_folder() = (data() / "myfiles").string() + "\\"; });

  // A single line feed becomes CR LF and the missing last line end is added. A file that already
  // has CR LF, as the next one, is left alone.
  EXPECT_EQ(x("Z", "A", "custtext1.txt").payload, "line one\r\nline two\r\n");
  EXPECT_EQ(x("Z", "J", "notepad.txt").payload, "note\r\n");
  EXPECT_EQ(x("Z", "F", "rep 1.pdf").payload, std::string("%PDF\0\n\r\x01", 8));  // bytes as they are
  // For X/Z/E, p3 picks the folder, 1 for the data path and 2 for the client folder, and p4 names
  // the file. The answer is a single byte, 1 or 0.
  EXPECT_EQ(x("Z", "E", "1", "custtext1.txt").payload, std::string(1, '\1'));
  EXPECT_EQ(x("Z", "E", "1", "missing.txt").payload, std::string(1, '\0'));
  EXPECT_EQ(x("Z", "E", "1", "SERVER1").payload, std::string(1, '\0'));  // a folder is no file
  EXPECT_EQ(x("Z", "E", "2", "dsmcert.kdb").payload, std::string(1, '\1'));
  EXPECT_EQ(x("Z", "E", "2", "dsmcert.arm").payload, std::string(1, '\0'));
  for (const char* missing : {"nothing.txt", "SERVER1/none.txt"}) EXPECT_TRUE(is_ok(x("Z", "A", missing))) << missing;
  EXPECT_TRUE(is_ok(x("Z", "J", "notepad.txt", "", "NOSUCH")));

  // For A, J and F the name is in p3; for E it is in p4, after the folder number.
  struct Hostile {
    const char* p2;
    const char* p3;
    const char* p4;
  } hostile[] = {
      {"A", "settings.dat", ""},        {"A", "../secrets/key", ""},  {"A", "secrets/key", ""},
      {"A", "/etc/hostname", ""},       {"A", "SERVER1\\..\\..\\x", ""}, {"A", "client/dsmcert.kdb", ""},
      {"A", "SERVER1/qorv_alert.cmd", ""}, {"J", "qorv_alert.cmd", ""}, {"J", "../settings.dat", ""},
      {"F", "../settings.dat", ""},     {"F", "../secrets/key", ""},  {"E", "1", "secrets/key"},
      {"E", "1", "../../etc/hostname"}, {"E", "2", "../settings.dat"}, {"E", "2", "log/x"},
  };
  // Several of these files were created above, such as settings.dat and secrets/key, so "OK" in
  // their place is a refusal and not just a missing file.
  for (const auto& h : hostile) {
    ClientReply r = x("Z", h.p2, h.p3, h.p4);
    EXPECT_TRUE(is_ok(r)) << h.p2 << " " << h.p3 << " " << h.p4;
  }
  // With the report folder set to the data path, the record files stay closed all the same.
  setrec().update([&](tsetrec& s) { s.report_folder() = data().string(); });
  EXPECT_TRUE(is_ok(x("Z", "F", "settings.dat")));
  // The client sees the same "OK" as for a missing file; the reason is found only in the error
  // log.
  EXPECT_NE(error_text().find(" download refused : settings.dat : the name is one of the collector's own files"),
            std::string::npos);
  EXPECT_EQ(testing::read_all(data() / "settings.dat"), "SETTINGS");
  EXPECT_EQ(testing::read_all(data() / "secrets" / "key"), "KEY");
}

TEST_F(DownloadCommands, TheCustomerPortalFetchesItsPortAndChartSeriesOnly) {
  open_database();
  setrec().update([](tsetrec& s) { s.customer_portal_port() = 1951; });
  ClientReply port = x98("Z", "K", "14");
  EXPECT_EQ(port.retcode(), 0);
  EXPECT_EQ(port.payload, std::string("\x9f\x07\0\0", 4));
  // No value was added for T_BACKUP in this test; the full size shows that the request was let
  // through.
  EXPECT_EQ(x98("D", "T_BACKUP").payload.size(), 8768u);
  // The first pair is spelled out so that the compiler can deduce the type of the braced ones
  // after it.
  for (auto [p1, p2] : {std::pair{"Z", "A"}, {"Z", "F"}, {"H", ""}, {"I", ""}, {"C", "0"}, {"P", ""}, {"B", "q st"}}) {
    ClientReply r = x98(p1, p2, "custtext1.txt");
    EXPECT_EQ(r.retcode(), 9994) << p1 << p2;
  }
  // The list includes a client command, X/B, and it must be refused before a process is started.
  EXPECT_EQ(runner.runs(), 0u);
}

}  // namespace
}  // namespace qorv::core
