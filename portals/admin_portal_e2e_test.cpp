// The administrator portal against the real collector and two simulated servers on the test
// clock: the logon texts of the administrative client's codes, a refused name that never
// reaches the collector, every menu page, the console messages, the report lists and their
// reports, the server change, and the same in headless chromium.
#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>

#include "core/protocol/collector_e2e_fixture.h"
#include "portals/portal_e2e_fixture.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::portals {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::testenv::e2e::RunningCollector;
using testenv::RunningPortal;

// The collector's settings and the web client both use this constant, but the Origin header of the
// fixture spells the port out as text and must be changed with it.
constexpr int kAdminPort = 1950;
// The collector and the portal are given the same start, and the report files below are dated to
// match that day.
constexpr const char* kAdminClock = "2026-12-16T09:00:00 x10";
// If a page wrote this line as markup, its script would run and set a flag on the window. The
// tests look for the escaped form in the HTML and for the unset flag in the browser.
constexpr const char* kHostileLine = "ANE4991I <script>window.__qorvAlert=true</script> from a client";


// A report whose script writes its findings into three paragraphs. In the sandbox the browser test
// expects the origin "null", a cookie access that throws, and a fetch of /home that fails. Outside
// it, the text "is logged on" in the fetched page would show that the report could read the
// portal.
std::string report_page(const std::string& title) {
  // The page tells what it could reach from where it was opened.
  return "<html><head><title>" + title + "</title></head><body><h1>" + title +
         "</h1><p id=\"origin\"></p><p id=\"cookie\"></p><p id=\"fetch\">fetch pending</p><script>\n"
         "document.getElementById('origin').textContent = 'origin ' + window.origin;\n"
         "var c; try { c = 'cookie ' + (document.cookie === '' ? 'empty' : 'read'); } catch (e) { c = 'cookie blocked'; }\n"
         "document.getElementById('cookie').textContent = c;\n"
         "fetch('/home', {credentials: 'include'}).then(function (r) { return r.text(); }).then(function (t) {\n"
         "  document.getElementById('fetch').textContent = t.indexOf('is logged on') >= 0 ? 'fetch read the portal' : 'fetch got no portal page';\n"
         "}).catch(function () { document.getElementById('fetch').textContent = 'fetch blocked'; });\n"
         "</script></body></html>\n";
}

// Starts a collector with TSM1 and TSM2 and puts report files into its data folder. The portal is
// only constructed here: each test starts it itself, once the collector is up, because it works on
// the collector's data folder.
class AdminPortalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    core::testenv::e2e::CollectorSetup s;
    s.servers = {{"TSM1", 1644, "8.1.10", 820, 30}, {"TSM2", 1645, "8.1.10", 820, 10}};
    s.clock = kAdminClock;
    s.platform_extra = "\nportal_listen = " + qorv::testing::test_address() + "\n";
    const std::string reports = (collector.data() / "reports").string() + "/";
    // Captured by value, since the collector calls this from start(), when it writes its settings.
    s.settings = [reports](core::tsetrec& st) {
      st.admin_portal_port() = kAdminPort;
      st.report_folder() = reports;
    };
    // OPS is known on TSM1 only; LOCKD is locked there.
    s.sim_sets["TSM1"] = {"password=OPS:Ops-Pw1", "password=LOCKD:Lock-Pw1", "locked=LOCKD", "long_process=1",
                          "admin_events=1"};
    s.files = [](const fs::path& data) {
      fs::create_directories(data / "TSM1");
      fs::create_directories(data / "reports");
      std::string list;
      // Writes 16 rows from day 16 down to day 1, so row 1 is 12/16/2026. The file name pads the
      // day to two digits, the date does not: day 9 gives "12/9/2026" and TSM1_20261209.htm. Only
      // the file of day 16 is created, so rows 2 to 16 are listed without a file.
      for (int d = 16; d >= 1; --d)
        list += "12/" + std::to_string(d) + "/2026 06:05\xA4" "TSM1_202612" + (d < 10 ? "0" : "") + std::to_string(d) + ".htm\r\n";
      qorv::testing::write_all(data / "TSM1" / "daily_report_list.txt", list);
      qorv::testing::write_all(data / "TSM1" / "TSM1_20261216.htm", report_page("Daily report TSM1"));
      // The consolidated list and its report lie in the data folder itself, the server's own ones
      // in the folder TSM1. It has a single row, so only row 1 has a link in column 1.
      qorv::testing::write_all(data / "daily_cons_report_list.txt", "12/16/2026 07:00\xA4" "cons_20261216.htm\r\n");
      qorv::testing::write_all(data / "cons_20261216.htm", report_page("Consolidated report"));
      // 9, 23 and 6 bytes, 38 in all, which is the size the browser test expects for the download.
      // A change to this text changes that number too.
      qorv::testing::write_all(data / "reports" / "trend.pdf", "%PDF-1.4\n% a saved trend report\n%%EOF\n");
      qorv::testing::write_all(data / "reports" / "usage.csv", "node;mb\r\nA;1\r\n");
    };
    std::string err;
    // The setup has to be complete at this point, the callbacks included.
    ASSERT_TRUE(collector.start(s, &err)) << err;
  }
  // Runs the simulators' control program to its end and returns its exit code. The output goes to
  // a file of its own in the collector's folder.
  int qorvsim(std::vector<std::string> args) {
    std::vector<std::string> argv = {core::testenv::e2e::standin("qorvsim"), "--dir", collector.sims().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qorv::testing::run_to_end(argv, collector.dir.path() / "qorvsim-admin.txt",
                                     {"QORV_CLOCK=2026-12-16T09:00:00 x1"});
  }
  // The collector keeps the console lines of TSM1: an error line and one with a client's markup.
  void console_lines() {
    for (int attempt = 0; attempt < 20; ++attempt) {
      // The same request the portal sends for message kind 1, so once it shows the lines, the page
      // can show them too.
      const std::string have(RunningCollector::ask({"X", "TSM1", "J", "0", "", "1000"}).payload);
      if (have.find("<script>window.__qorvAlert") != std::string::npos && have.find("ANR9999E") != std::string::npos)
        return;
      ASSERT_EQ(qorvsim({"emit", "TSM1", "ANR9999E", "A", "simulated", "error", "of", "the", "portal", "test."}), 0);
      ASSERT_EQ(qorvsim({"emit", "TSM1", kHostileLine}), 0);
      std::this_thread::sleep_for(3s);
    }
    FAIL() << "the console lines did not reach the collector";
  }
  // Each call gives a new client, which keeps no cookie and does not follow redirects. The tests
  // therefore pass the cookie themselves and can check the 303 and its Location.
  httplib::Client web() const {
    httplib::Client c(qorv::testing::test_address(), kAdminPort);
    c.set_connection_timeout(5);
    c.set_read_timeout(70);
    return c;
  }
  // Sends the Origin of the portal's own address with the form. The result is false when no answer
  // came, so it is checked before use.
  httplib::Result logon(const std::string& user, const std::string& pw, const std::string& server = "TSM1") {
    return web().Post("/logon", origin, httplib::Params{{"user", user}, {"password", pw}, {"server", server}});
  }
  // Keeps name=value and drops the attributes behind the first semicolon, which is the form a
  // Cookie header takes.
  std::string cookie_of(const httplib::Result& r) {
    const std::string c = r->get_header_value("Set-Cookie");
    return c.substr(0, c.find(';'));
  }

  RunningCollector collector;
  // Declared after the collector, so it is destroyed before it.
  RunningPortal portal{kAdminClock};
  const httplib::Headers origin{{"Origin", "http://" + qorv::testing::test_address() + ":1950"}};
};

// One long walk with two sessions: ADMIN, known on both servers, opens the pages and changes
// server, and OPS, known on TSM1 only, is refused the change. The log files are read at the end,
// when both processes have been stopped.
TEST_F(AdminPortalEndToEnd, LogonCodesPagesReportsAndTheServerChange) {
  ASSERT_TRUE(portal.start_serving("qorvmgr_aweb", collector.data(), collector.dir.path() / "aweb.txt")) << qorv::testing::read_all(portal.out);
  // The client's exit codes as the logon's texts.
  struct Case {
    const char* user;
    const char* pass;
    const char* text;
  };
  // The name with a blank gets the same text as an unknown one, but the portal refuses it on its
  // own. The end of the test tells the two apart by what reached the collector.
  const Case cases[] = {
      {"ADMIN", "wrong-pw", "Invalid password"},
      {"NOSUCH", "SIMPW", "The server does not recognize this administrator"},
      {"LOCKD", "Lock-Pw1", "The administrator is locked"},
      {"X Y", "SIMPW", "The server does not recognize this administrator"},
  };
  for (const auto& c : cases) {
    auto r = logon(c.user, c.pass);
    ASSERT_TRUE(r) << c.user;
    EXPECT_NE(r->body.find(c.text), std::string::npos) << c.user << "\n" << r->body;
  }
  // The name is accepted in lower case, and the banner below shows it as it was typed.
  auto ok = logon("admin", "SIMPW");
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 303) << ok->body;
  const httplib::Headers with{{"Cookie", cookie_of(ok)}};
  auto home = web().Get("/home", with);
  EXPECT_NE(home->body.find("Qorvane administrative interface --- admin is logged on"), std::string::npos);
  EXPECT_NE(home->body.find("You are logged on to TSM1"), std::string::npos);

  // Every grid page of the menu answers with its title.
  const std::regex link("href=\"(/grid\\?tag=[0-9]+)\"");
  int pages = 0;
  // The iterators point into home->body, so home has to stay alive through the loop. The token
  // search further down reads the same page again.
  for (auto it = std::sregex_iterator(home->body.begin(), home->body.end(), link); it != std::sregex_iterator(); ++it) {
    auto r = web().Get((*it)[1].str(), with);
    ASSERT_TRUE(r) << (*it)[1].str();
    EXPECT_EQ(r->status, 200) << (*it)[1].str();
    EXPECT_NE(r->body.find("<h2 class=\"title\">"), std::string::npos) << (*it)[1].str();
    ++pages;
  }
  EXPECT_EQ(pages, 29);
  // The process whose status ran over three lines is one row; the schedule events show their
  // states; the hardware pages have rows.
  auto procs = web().Get("/grid?tag=17", with);
  EXPECT_NE(procs->body.find("Moved Bytes: 2,147,483,648, Unreadable Files: 0, Unreadable Bytes: 0. Current Physical "
                             "File (bytes): 12,582,912 Current input volume: A00012L7."),
            std::string::npos)
      << procs->body;
  // The closing tag is part of the search, so each state must be the end of a cell and not just a
  // word somewhere on the page.
  auto adm = web().Get("/grid?tag=9", with);
  for (const char* st : {"Completed", "Failed", "Missed", "Started", "Pending", "Future"})
    EXPECT_NE(adm->body.find(std::string(">") + st + "</td>"), std::string::npos) << st;
  EXPECT_NE(web().Get("/grid?tag=25", with)->body.find("NASFILER1"), std::string::npos);
  EXPECT_NE(web().Get("/grid?tag=29", with)->body.find("ULT3580-TD7"), std::string::npos);
  // The node is not in the session's list, so the answer is a refusal and not an empty grid.
  EXPECT_EQ(web().Get("/grid?tag=2&node=NOT_A_NODE", with)->status, 400);

  // The console's lines: the client's markup as text.
  console_lines();
  auto msgs = web().Get("/messages/1", with);
  ASSERT_EQ(msgs->status, 200);
  // Both halves are needed: the escaped text proves that the line is on the page, and the missing
  // raw tag that it is there only as text.
  EXPECT_NE(msgs->body.find("&lt;script&gt;window.__qorvAlert"), std::string::npos);
  EXPECT_EQ(msgs->body.find("<script>window"), std::string::npos);
  EXPECT_NE(msgs->body.find("msg-sev-e\"> ANR9999E A simulated error"), std::string::npos);
  EXPECT_EQ(web().Get("/messages/2", with)->status, 200);
  EXPECT_EQ(web().Get("/messages/3", with)->status, 200);

  // Reports by their place in the list shown.
  auto daily = web().Get("/reports/daily", with);
  // 16 rows were written, so there is a link for row 16 and none for row 17.
  EXPECT_NE(daily->body.find("href=\"/reports/daily/16/0\""), std::string::npos);
  EXPECT_EQ(daily->body.find("href=\"/reports/daily/17/0\""), std::string::npos);
  auto rep = web().Get("/reports/daily/1/0", with);
  ASSERT_EQ(rep->status, 200);
  EXPECT_NE(rep->body.find("<title>Daily report TSM1</title>"), std::string::npos);
  EXPECT_EQ(rep->get_header_value("Content-Security-Policy"), "sandbox allow-scripts allow-popups");
  EXPECT_EQ(rep->get_header_value("X-Content-Type-Options"), "nosniff");
  EXPECT_NE(web().Get("/reports/daily/1/1", with)->body.find("Consolidated report"), std::string::npos);
  auto gone = web().Get("/reports/daily/2/0", with);  // listed, but no file
  EXPECT_EQ(gone->status, 404);
  EXPECT_NE(gone->body.find("Report not found"), std::string::npos);
  EXPECT_EQ(web().Get("/reports/daily/40/0", with)->status, 404);
  auto saved = web().Get("/reports/saved", with);
  EXPECT_NE(saved->body.find(">trend.pdf</a>"), std::string::npos);
  std::smatch m;
  // Takes the path from the link with this name, so the test does not depend on the order in which
  // the folder is listed. The match points into saved->body, which must outlive its use.
  ASSERT_TRUE(std::regex_search(saved->body, m, std::regex("href=\"(/reports/saved/[0-9]+)\"[^>]*>trend.pdf<")));
  auto pdf = web().Get(m[1].str(), with);
  EXPECT_EQ(pdf->body.rfind("%PDF-1.4", 0), 0u);
  EXPECT_EQ(pdf->get_header_value("Content-Disposition"), "attachment; filename=\"trend.pdf\"");
  EXPECT_EQ(web().Get("/reports/saved/99", with)->status, 404);

  // OPS is unknown on TSM2: the change is refused and the session stays on TSM1.
  auto ops = logon("ops", "Ops-Pw1");
  ASSERT_EQ(ops->status, 303) << ops->body;
  const httplib::Headers ops_with{{"Cookie", cookie_of(ops)}};
  auto ops_home = web().Get("/home", ops_with);
  ASSERT_TRUE(std::regex_search(ops_home->body, m, std::regex("name=\"token\" value=\"([0-9a-f]+)\"")));
  // Copied out, because m is used again for ADMIN's token.
  const std::string token = m[1].str();
  auto refused = web().Post("/server", ops_with, httplib::Params{{"server", "TSM2"}, {"token", token}});
  EXPECT_NE(refused->body.find("The server does not recognize this administrator"), std::string::npos);
  // A new request, so this shows the session's state and not only the text of the refusal.
  EXPECT_NE(web().Get("/home", ops_with)->body.find("You are logged on to TSM1"), std::string::npos);
  // ADMIN is known on both: the message page is rebuilt for TSM2.
  ASSERT_TRUE(std::regex_search(home->body, m, std::regex("name=\"token\" value=\"([0-9a-f]+)\"")));
  // Makes the error messages the last page of the session, so the change has a message page to
  // lead back to.
  web().Get("/messages/2", with);
  auto moved = web().Post("/server", with, httplib::Params{{"server", "TSM2"}, {"token", m[1].str()}});
  EXPECT_EQ(moved->status, 303);
  EXPECT_EQ(moved->get_header_value("Location"), "/messages/2");
  EXPECT_NE(web().Get("/home", with)->body.find("You are logged on to TSM2"), std::string::npos);

  // The portal ends first, while its collector is still there.
  portal.proc.signal(SIGTERM);
  portal.proc.wait_exit(10s);
  collector.stop();  // the audit list is saved
  const std::string seen = collector.trace() + collector.file("auditcurrent.txt");
  // NOSUCH has to be found: it shows that refused names do appear in these files, so the absence
  // of X Y in the next line means that it was not sent.
  EXPECT_NE(seen.find("admin_name='NOSUCH'"), std::string::npos);
  EXPECT_EQ(seen.find("admin_name='X Y'"), std::string::npos);  // refused before anything was sent
  const std::string ptrace = collector.file("qorva_trace1.txt");
  // Covers the passwords of accepted and refused logons alike.
  for (const char* pw : {"SIMPW", "Ops-Pw1", "Lock-Pw1", "wrong-pw"}) EXPECT_EQ(ptrace.find(pw), std::string::npos) << pw;
}

// Leaves the browsing to a Python script and checks what it prints. This shows what the HTTP test
// cannot: scripts that really run, the computed colours, the sandbox at work and a finished
// download.
TEST_F(AdminPortalEndToEnd, ChromiumWalksThePages) {
  // Without the browser or its driver the test is skipped, not failed.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  ASSERT_TRUE(portal.start_serving("qorvmgr_aweb", collector.data(), collector.dir.path() / "aweb.txt")) << qorv::testing::read_all(portal.out);
  // The script reads the message page, so the lines have to be at the collector before it starts.
  console_lines();
  // The pictures go to the build folder and so outlast the test, while the downloads and the
  // browser's profile lie in the collector's folder.
  const fs::path screens = qorv::testing::build_dir() / "portals" / "screens";
  fs::create_directories(screens);
  const fs::path downloads = collector.dir.path() / "downloads";
  fs::create_directories(downloads);
  const fs::path out = collector.dir.path() / "admin-browser.txt";
  qorv::testing::ChildProcess browser;
  // The script takes these by position: address, the two logons, the locked name, the second
  // server, and then the paths for pictures, profile and downloads. A change to the order has to
  // be made on both sides.
  ASSERT_TRUE(browser.start(
      {"/usr/bin/python3", (qorv::testing::source_dir() / "portals" / "admin_portal_check.py").string(),
       "http://" + qorv::testing::test_address() + ":" + std::to_string(kAdminPort) + "/", "ADMIN", "SIMPW", "OPS",
       "Ops-Pw1", "LOCKD", "TSM2", (screens / "admin").string(), (collector.dir.path() / "admin-profile").string(),
       downloads.string()},
      {}, out));
  int st = 0;
  ASSERT_TRUE(browser.wait_exit(8min, &st)) << qorv::testing::read_all(out);
  // The first check only says that the script ended within 8 minutes. This one wants a normal exit
  // with code 0, and a script killed by a signal fails it.
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << qorv::testing::read_all(out);
  const std::string seen = qorv::testing::read_all(out);
  // Each text must occur somewhere in the output, in no fixed order. A closing line break pins the
  // end of the line, and entries without one match a beginning. The 36 menu items are the 29 grid
  // pages, the two histories, three message pages and two report lists. The report's origin,
  // cookie and fetch lines come from the script in report_page().
  for (const std::string& w : std::vector<std::string>{
           "wrong password status Invalid password\n",
           "unknown status The server does not recognize this administrator\n",
           "locked status The administrator is locked\n",
           "blank name status The server does not recognize this administrator\n",
           "after logon path /home\n",
           "banner Qorvane administrative interface --- ADMIN is logged on\n",
           "menu items 36\n",
           "page Audit occupancy | Audit occupancy | Node,Backup(Prim)",
           "page Processes running | Processes running | Proc. #,Process,Start time,Status |",
           "cell Processes running | - | Offsite Volume(s) (storage pool COPYPOOL)",
           "cell Administrative schedule status | tag3 | Failed\n",
           "cell Administrative schedule status | tag1 | Completed\n",
           "page 30 day event history | 30 day event history",
           "messages header All messages\n",
           "scripts in main 0\n",
           "message colour msg-sev-e rgba(255, 0, 0, 1)\n",
           "hostile line shown as text ANE4991I <script>window.__qorvAlert=true</script>",
           "alert opened False\n",
           "special header Special messages\n",
           "daily title Daily reports (Click one to display)\n",
           "report title Daily report TSM1\n",
           "report origin null\n",
           "report cookie blocked\n",
           "report fetch blocked\n",
           "saved reports trend.pdf,usage.csv\n",
           "downloaded trend.pdf 38\n",
           "after change path /messages/2 Error messages\n",
           "after logoff Goodbye\n",
           "refused change The server does not recognize this administrator\n",
           "still on You are logged on to TSM1\n",
           "csp violations 0\n"})
    EXPECT_NE(seen.find(w), std::string::npos) << w << "\n" << seen;
  for (const char* err : {"| errors 1"}) EXPECT_EQ(seen.find(err), std::string::npos) << seen;
}

}  // namespace
}  // namespace qorv::portals
