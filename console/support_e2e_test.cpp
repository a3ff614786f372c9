// Support data and client packages through the real qorvmgr_serv (test clock, 60 times faster)
// with a simulated server, a real SMTP server and a real FTP server on the test's own address:
// an uploaded record runs "inst begin", a stop writes the three files, the command port lists
// and mails them, a restart resumes a collection and ends it on time; the catalogue, a download,
// the deploy list, registration and deletion over FTP.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "console/console_e2e_fixture.h"
#include "console/support_module.h"
#include "console/support_record.h"
#include "core/wire/wire_format.h"
#include "platform/tdatetime.h"
#include "testsupport/ftp_server.h"

namespace qorv::console {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The tests share one order of steps. SetUp picks the simulated server's port before make_server,
// start() writes the same port into the collector's data and then starts the collector, and
// restart() starts it again on data already written. The ASSERT macros only leave the method they
// stand in, so each caller wraps these helpers in ASSERT_NO_FATAL_FAILURE to stop as well.
class SupportEndToEnd : public testenv::ConsoleE2e {
 protected:
  SupportEndToEnd() : ConsoleE2e(3, "SUPPW1") {}

  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(prepare());
    sim_port_ = testing::unused_loopback_port();
    ASSERT_NO_FATAL_FAILURE(make_server("SUPP1", "8.1.12", sim_port_));
  }
  void start(const std::string& extra = "") {
    ASSERT_NO_FATAL_FAILURE(write_data(extra, {{"SUPP1", sim_port_}}));
    restart();
  }
  // Waits for the trace line of the delayed start, so that no test sends a request while the
  // collector is still starting.
  void restart() {
    ASSERT_NO_FATAL_FAILURE(start_collector());
    ASSERT_TRUE(wait_trace(">>> delayedstart end", 60s)) << trace_text();
  }
  // Returns only after the process has ended, so files read afterwards are no longer being written
  // by it.
  void stop_collector() {
    collector.signal(SIGTERM);
    ASSERT_TRUE(collector.wait_exit(60s));
  }
  // Sends the record image as an upload of type 'H'. The reply text is "OK" or the refusal that
  // start_instrumentation returned.
  core::ClientReply upload(const tsupportrec& r) const {
    core::ClientOptions o;
    o.host = testing::test_address();
    o.port = command_port();
    return core::ProtocolClient(o).upload('H', r.to_image().str(), 63);
  }
  // The minutes are minutes of the test clock. At 60 times real speed, 30 of them pass in half a
  // real minute and 600 in ten.
  tsupportrec record(int minutes, const std::string& admin = "ADMIN") const {
    tsupportrec r;
    r.minutes = minutes;
    r.admin = admin;
    r.password = password();
    r.server = "SUPP1";
    return r;
  }
  // A folder that does not exist yet gives an empty list. The names are sorted because a directory
  // iterator has no fixed order. The tests count on the result: '.' sorts before '_', so the
  // ".tx1" file comes first, then "_info.txt", then "_inst.txt".
  std::vector<std::string> support_files() const {
    std::vector<std::string> out;
    if (fs::exists(data() / "tsmsupport"))
      for (const auto& e : fs::directory_iterator(data() / "tsmsupport")) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  int sim_port_ = 0;
  // The part below "ftproot" must match the path that the package test appends to the server's
  // address in package_base_url.
  fs::path ftp_base() const { return dir / "ftproot/storage/tivoli-storage-management"; }
};

TEST_F(SupportEndToEnd, CollectionRunsStopsListsMailsAndRefusesHostileInput) {
  ASSERT_NO_FATAL_FAILURE(start());
  // Refused: an id that would lead out of the folder, a server not in use.
  // A refusal is answered with its reason, never "OK".
  EXPECT_EQ(upload(record(60, "../../x")).text(),
            "Start_instrumentation refused : the administrator id is not a plain TSM name");
  // The administrator is valid here, so only the server name can cause the refusal.
  tsupportrec other = record(60);
  other.server = "NOSUCH";
  EXPECT_EQ(upload(other).text(), "Start_instrumentation refused : server \"NOSUCH\" is not in use");
  EXPECT_EQ(count_of("Start_instrumentation refused"), 2u);
  // A refused upload returns before the record is saved, so no file may appear.
  EXPECT_FALSE(fs::exists(data() / "supportrec.dat"));

  // 600 test minutes are ten real ones, far longer than the test needs, so the collection ends by
  // the stop request below and not by its end time.
  ASSERT_EQ(upload(record(600)).text(), "OK");
  EXPECT_EQ(upload(record(5)).text(), "Start_instrumentation exiting because thread is already running");
  ASSERT_TRUE(wait_trace("instthread successfully created the process, starting the wait loop", 30s)) << trace_text();
  // The reply is the stored record as an image, with the password replaced by the mask.
  const core::ClientReply x = ask({"X", "", "Z", "B"});
  ASSERT_EQ(x.payload.size(), 160u);
  const tsupportrec shown = tsupportrec::from_image(platform::RecordImage(x.payload.data(), x.payload.size()));
  EXPECT_TRUE(shown.active);
  EXPECT_EQ(shown.password, std::string(core::kPasswordMask));
  EXPECT_EQ(shown.server, "SUPP1");
  // The client call has been traced by now, so this proves that its traced form leaves the
  // password out.
  EXPECT_EQ(trace_text().find(password()), std::string::npos);

  // "OK" only says that the request was taken. The collection thread notices it at its next wait
  // step and then writes the files, hence the waits that follow.
  ASSERT_EQ(ask({"U", "", "L"}).text(), "OK");
  ASSERT_TRUE(wait_trace("Actual_stop_instrumentation ended", 200s)) << trace_text();  // 22 client runs
  ASSERT_TRUE(wait_trace("instthread ended", 10s));
  // "inst end" writes its file as a child of its own: wait until it is there.
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (support_files().size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  const auto files = support_files();
  ASSERT_EQ(files.size(), 3u) << trace_text();
  // The first name is the ".tx1" file, and neither the server nor the administrator name holds a
  // dot, so the cut at the first dot leaves the common base.
  const std::string base = files[0].substr(0, files[0].find('.'));
  // Only the day is compared, since the time of day depends on how long the run took.
  EXPECT_EQ(base.rfind("SUPP1_ADMIN_20261216_", 0), 0u) << base;
  EXPECT_EQ(files, (std::vector<std::string>{base + ".tx1", base + "_info.txt", base + "_inst.txt"}));
  EXPECT_NE(testing::read_all(data() / "tsmsupport" / (base + "_inst.txt")).find("Instrumentation report of server SUPP1"),
            std::string::npos);
  const std::string tx1 = testing::read_all(data() / "tsmsupport" / (base + ".tx1"));
  EXPECT_NE(tx1.find("START_TIME\x07"), std::string::npos) << tx1.substr(0, 200);
  // The header row ends with one \x06, so a second one proves that at least one summary row was
  // written.
  EXPECT_GT(std::count(tx1.begin(), tx1.end(), '\x06'), 1);
  const std::string info = testing::read_all(data() / "tsmsupport" / (base + "_info.txt"));
  for (const auto& cmd : support_status_commands())
    EXPECT_NE(info.find("+--------------------------------+\r\n         " + cmd + "\r\n"), std::string::npos) << cmd;
  // A command's output has to follow the lower rule directly, without a blank line.
  EXPECT_NE(info.find("         SHOW THREADS\r\n+--------------------------------+\r\nTHREADS diagnostics of server SUPP1"), std::string::npos) << info.substr(0, 1500);
  tsupportrec after;
  std::string err;
  // The collector is another process, so the path is set in this one too before load_supportrec
  // looks for the record. The slash is needed because file names are appended to the path as they
  // are.
  core::env().datapath = data().string() + "/";
  ASSERT_TRUE(load_supportrec(after, &err)) << err;
  EXPECT_FALSE(after.active);

  // The three files of one collection are listed as a single base, ended by CR LF.
  EXPECT_EQ(ask({"O", "", "H"}).text(), base + "\r\n");

  // The addressing is the base, the byte \xA4, the recipient, '#' and the sender.
  const core::ClientReply sent =
      ask({"U", "", "P", base + "\xA4" "support@example.test#admin@example.test", "Case 42", "Please look"});
  EXPECT_EQ(sent.text(), "Mail has been sent successfully") << trace_text();
  const testing::ReceivedMail* m = wait_mail("Case 42", 20s);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->rcpt_to, std::vector<std::string>{"support@example.test"});
  EXPECT_NE(m->header("From").find("admin@example.test"), std::string::npos);
  EXPECT_NE(m->header("Content-Type").find("multipart/mixed"), std::string::npos);
  // Keyed by file name. The text part carries no file name and is left out, so exactly the three
  // files should remain.
  std::map<std::string, std::string> attached;
  for (const auto& p : m->parts)
    if (!p.filename.empty()) attached[p.filename] = p.body;
  ASSERT_EQ(attached.size(), 3u);
  for (const auto& f : files) EXPECT_EQ(attached[f], testing::read_all(data() / "tsmsupport" / f)) << f;

  // The first addressing fails on its base, which leads out of the folder, the second on its
  // recipient. Both must come back as an error text.
  for (const std::string& addressing : {std::string("../settings\xA4support@example.test#admin@example.test"),
                                 base + "\xA4not an address#admin@example.test"})
    EXPECT_EQ(ask({"U", "", "P", addressing, "s", "t"}).text().rfind("Mailing error : ", 0), 0u) << addressing;
}

TEST_F(SupportEndToEnd, RestartMidCollectionResumesAndEndsOnTime) {
  ASSERT_NO_FATAL_FAILURE(start());
  ASSERT_EQ(upload(record(30)).text(), "OK");  // half a minute of real time for the stop and start
  ASSERT_TRUE(wait_trace("starting the wait loop", 30s)) << trace_text();
  // The service stop makes the thread leave its wait loop without closing the collection, so no
  // file is written and the saved record stays active.
  ASSERT_NO_FATAL_FAILURE(stop_collector());
  EXPECT_TRUE(support_files().empty());
  tsupportrec saved;
  std::string err;
  core::env().datapath = data().string() + "/";
  ASSERT_TRUE(load_supportrec(saved, &err)) << err;
  EXPECT_TRUE(saved.active);
  // The password must not be readable in the saved record.
  EXPECT_EQ(testing::read_all(data() / "supportrec.dat").find(password()), std::string::npos);

  ASSERT_NO_FATAL_FAILURE(restart());
  // No stop is sent this time: the timer ends the resumed collection once the saved end time has
  // passed.
  ASSERT_TRUE(wait_trace("Actual_stop_instrumentation ended", 200s)) << trace_text();
  const auto until = std::chrono::steady_clock::now() + 20s;
  while (support_files().size() < 3 && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
  const auto files = support_files();
  ASSERT_EQ(files.size(), 3u);
  // Closed within a minute of the saved end time, not before it.
  const std::string stamp = files[0].substr(std::string("SUPP1_ADMIN_").size(), 15);
  // The stamp has 15 characters, yyyymmdd_hhnnss: the date in positions 0 to 7, an underscore at
  // 8, then hours at 9, minutes at 11 and seconds at 13.
  const platform::TDateTime closed =
      platform::encode_date(std::stoi(stamp.substr(0, 4)), std::stoi(stamp.substr(4, 2)), std::stoi(stamp.substr(6, 2))) +
      platform::encode_time(std::stoi(stamp.substr(9, 2)), std::stoi(stamp.substr(11, 2)), std::stoi(stamp.substr(13, 2)));
  // The stamp drops fractions of a second, so a closing just after the end time can read up to a
  // second early. An end at 30.4 closed at 30.9 is stamped 30.
  EXPECT_GE(closed, saved.endtime - 1.0 / 86400);
  EXPECT_LE(closed, saved.endtime + 90.0 / 86400) << stamp;  // the next minute tick, on a loaded machine
  EXPECT_EQ(count_of("instthread started"), 1u);  // the trace of the second start
}

TEST_F(SupportEndToEnd, PackagesOverALoopbackFtpServer) {
  fs::create_directories(ftp_base() / "catalog/client");
  fs::create_directories(ftp_base() / "client/v8/linux");
  testing::write_all(ftp_base() / "client/v8/linux/pkg.exp", std::string(20000, 'P'));
  // Two entries are plain packages. The third has a name that climbs out of the package folder and
  // must not reach the rows.
  testing::write_all(ftp_base() / "catalog/client/catalog.xml",
                     "<?xml version=\"1.0\"?>\n<catalog>\n"
                     "<package><version>8.1.23</version><platform>Linux</platform><architecture>x86_64</architecture>"
                     "<datePublished>2026-11-02</datePublished><name>pkg.exp</name><subdir>client/v8/linux</subdir></package>\n"
                     "<package><version>8.1.23</version><platform>AIX</platform><architecture>ppc64</architecture>"
                     "<datePublished>2026-11-03</datePublished><name>aix.exp</name><subdir>client/v8/aix</subdir></package>\n"
                     "<package><version>1</version><platform>x</platform><architecture>x</architecture>"
                     "<datePublished>x</datePublished><name>../../settings.dat</name><subdir>client</subdir></package>\n"
                     "</catalog>\n");
  testing::FtpServerOptions opt;
  opt.host = testing::test_address();
  testing::FtpServer ftp((dir / "ftproot").string(), opt);
  ASSERT_TRUE(ftp.running()) << ftp.error();
  // The FTP server has to run first, because its address goes into the settings the collector
  // starts with.
  ASSERT_NO_FATAL_FAILURE(start("package_base_url = " + ftp.url() + "/storage/tivoli-storage-management\n"));
  // Kept to prove later that the deletions with climbing paths left the settings alone.
  const std::string settings = testing::read_all(data() / "settings.dat");

  EXPECT_EQ(ask({"O", "", "Q"}).text(), data().string() + "/deploypackages/");
  const std::string rows = ask({"Q", "", "I", "B"}).payload;
  EXPECT_EQ(std::count(rows.begin(), rows.end(), '\x06'), 3) << rows;
  // The literals are split after \x07 because a hex escape takes in every hex digit that follows,
  // and "2026" and the "c" of "client" would be swallowed.
  EXPECT_EQ(rows.find("8.1.23\x07Linux\x07x86_64\x07" "2026-11-02\x07pkg.exp\x07" "client/v8/linux\x07\x06"), 0u) << rows;
  EXPECT_NE(rows.find("aix.exp"), std::string::npos);
  EXPECT_EQ(rows.find("settings.dat"), std::string::npos);
  EXPECT_EQ(ask({"Q", "", "I", "b"}).payload, "");  // p2 counts in upper case only

  // The reply comes before the download has finished, so the deploy list is polled until the row
  // shows "Downloaded".
  ASSERT_EQ(ask({"Y", "", "J", "pkg.exp"}).text(), "OK");
  const auto until = std::chrono::steady_clock::now() + 30s;
  std::string list;
  while (list.find("Downloaded") == std::string::npos && std::chrono::steady_clock::now() < until) {
    list = ask({"Q", "", "I", "C"}).payload;
    std::this_thread::sleep_for(50ms);
  }
  // A deploy row is the catalogue row with the state as one more field.
  EXPECT_EQ(list, "8.1.23\x07Linux\x07x86_64\x07" "2026-11-02\x07pkg.exp\x07" "client/v8/linux\x07" "Downloaded\x07\x06");
  EXPECT_EQ(testing::read_all(data() / "deploypackages/pkg.exp"), std::string(20000, 'P'));
  EXPECT_TRUE(fs::exists(data() / "deploypackages/pkg.exp.sha256"));

  // Such names are still answered with "OK", so only the unchanged settings file shows that
  // nothing was deleted. Seen from the package folder, "../settings.dat" is the collector's own
  // settings file.
  ASSERT_EQ(ask({"Y", "", "K", "../settings.dat"}).text(), "OK");
  ASSERT_EQ(ask({"Y", "", "K", "../../settings.dat"}).text(), "OK");
  EXPECT_EQ(testing::read_all(data() / "settings.dat"), settings);

  // Registration of a local file the catalogue knows (any case of ".exp").
  ASSERT_EQ(ask({"Y", "", "K", "pkg.exp"}).text(), "OK");
  // The list is empty again after the deletion, so the row found below can only come from the
  // registration.
  EXPECT_EQ(ask({"Q", "", "I", "C"}).payload, "");
  // Put in place by hand, without a download. Its version and folder can then only come from the
  // catalogue.
  testing::write_all(data() / "deploypackages/aix.exp", "a");
  ASSERT_EQ(ask({"Y", "", "L"}).text(), "OK");
  EXPECT_NE(ask({"Q", "", "I", "C"}).payload.find("aix.exp\x07" "client/v8/aix\x07" "Downloaded\x07\x06"), std::string::npos);

  // Without the server: A keeps using the local catalogue, B gives only the failure row.
  ftp.stop();
  EXPECT_EQ(ask({"Q", "", "I", "A"}).payload, rows);
  EXPECT_EQ(ask({"Q", "", "I", "B"}).payload, "Catalog could not be obtained, exiting...\x07\x06");
}

}  // namespace
}  // namespace qorv::console
