// The customer portal against the real collector and the stand-in on the test clock: the logon
// lists, every menu page, the refused values (no such command reaches the collector's trace or
// audit list), the back-off, the idle end of a session, and the pages in headless chromium.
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

// SetUp writes this port into the collector's settings and customer_web connects to it. The Origin
// header below repeats the number as text, so change both together.
constexpr int kCustomerPort = 1951;
// The start time and speed of the test clock: at x10, 6 real seconds are one minute for the
// programs.
constexpr const char* kCustomerClock = "2026-12-16T09:00:00 x10";
// Used in the prepared history file, the filter request and the browser's arguments, which must
// all name the same schedule.
constexpr const char* kSchedule = "DAILY_INCR";


httplib::Client customer_web() {
  httplib::Client c(qorv::testing::test_address(), kCustomerPort);
  // Connecting gets 5 seconds but reading 70, since a page is answered only after the portal has
  // had its replies from the collector.
  c.set_connection_timeout(5);
  c.set_read_timeout(70);
  return c;
}

// The rows of a collector reply in row text.
std::vector<std::vector<std::string>> reply_rows(const std::string& payload) {
  // 0x07 closes a cell and 0x06 a row, while CR, LF and NUL are dropped. Text after the last mark
  // is lost: A 07 B 07 06 x gives the single row A, B.
  std::vector<std::vector<std::string>> rows;
  std::vector<std::string> row;
  std::string cell;
  for (char c : payload) {
    if (c == '\x07') {
      row.push_back(cell);
      cell.clear();
    } else if (c == '\x06') {
      rows.push_back(row);
      row.clear();
    } else if (c != '\r' && c != '\n' && c != '\0') {
      cell += c;
    }
  }
  return rows;
}

// Runs a real collector with one server and two customers, divides the server's nodes into those
// of the demo customer and the rest, and lays down prepared history files. The portal is not
// started here; each test does that itself once SetUp is through.
class CustomerPortalEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    core::testenv::e2e::CollectorSetup s;
    s.servers = {{"TSM1", 1644, "8.1.10", 820, 40}};
    s.clock = kCustomerClock;
    s.platform_extra = "\nportal_listen = " + qorv::testing::test_address() + "\n";
    s.settings = [](core::tsetrec& st) { st.customer_portal_port() = kCustomerPort; };
    // Two customers of one server; the demo customer's domains in mixed form.
    s.files = [](const fs::path& data) {
      // Both customers share TSM1, so only their domains keep them apart. The demo entry's
      // "standard, LINUX" has to be put in upper case and freed of its blank before a query can
      // use it.
      qorv::testing::write_all(data / "customerlist.txt",
                               "demo\xA4" "1Demo-Pass1\xA4" "2TSM1\xA4" "3standard, LINUX\r\n"
                               "other\xA4" "1Other-Pass\xA4" "2TSM1\xA4" "3WINDOWS\r\n");
    };
    std::string err;
    ASSERT_TRUE(collector.start(s, &err)) << err;
    // The nodes are asked of the collector, so the test holds no fixed node names. The two domains
    // named in the next lines must stay the same as those in the demo customer's list entry.
    for (const auto& r : reply_rows(RunningCollector::ask({"S", "TSM1", "select node_name,domain_name from nodes"}).payload)) {
      // Rows with fewer than two cells have no domain to sort by, and r[1] would read past their
      // end.
      if (r.size() < 2) continue;
      (r[1] == "STANDARD" || r[1] == "LINUX" ? mine : theirs).push_back(r[0]);
    }
    // Everything below takes mine[0] and theirs[0], so SetUp stops here if either group is empty.
    ASSERT_FALSE(mine.empty());
    ASSERT_FALSE(theirs.empty());
    // After sorting, mine[0] is also the node a grid page takes when none is chosen.
    std::sort(mine.begin(), mine.end());
    // The 30-day grids as the collector keeps them: one row of the customer's, one of another's.
    std::string head = "\x07", ev, vm;
    // Day numbers of a 31-day month that end on the clock's date: d = 1 gives 18, d = 14 gives 31,
    // d = 15 wraps to 1 and d = 30 gives 16.
    for (int d = 1; d <= 30; ++d) head += std::to_string((d + 16) % 31 + 1) + "\x07";
    // One character for each day of a history row; the blank becomes an empty cell. The mix gives
    // the browser test cells of several classes to check for colour.
    const char* letters = "CCCCFMPSCCCCCCCCCCCCCCCCCC CCF";
    auto ev_row = [&](const std::string& key) {
      std::string l = key + "\x07";
      for (int d = 0; d < 30; ++d) l += (letters[d] == ' ' ? std::string() : std::string(1, letters[d])) + "\x07";
      return l + "\x06\r\n";
    };
    // Two schedules for mine[0] and one for theirs[0]. The filter can then remove one of the
    // customer's own rows, while the foreign row must not appear at all.
    ev = head + "\x06\r\n" + ev_row(std::string(kSchedule) + " " + mine[0]) + ev_row("WEEKLY_FULL " + mine[0]) +
         ev_row(std::string(kSchedule) + " " + theirs[0]);
    auto vm_row = [&](const std::string& name, const std::string& node) {
      std::string l = name + "\x07";
      // Days 0, 4, 8 and so on to 28 stay empty, eight of 30, which leaves the 22 filled cells
      // that the browser test counts.
      for (int d = 0; d < 30; ++d) l += std::string(d % 4 ? "1" : "") + "\x07";
      return l + node + "\x07\x06\r\n";
    };
    vm = head + "\x07\x06\r\n" + vm_row("web-vm01", mine[0]) + vm_row("their-vm", theirs[0]);
    // Written after the collector has started but before a portal page asks for them.
    fs::create_directories(collector.data() / "TSM1");
    qorv::testing::write_all(collector.data() / "TSM1" / "evgrid.dat", ev);
    qorv::testing::write_all(collector.data() / "TSM1" / "vmevgrid.dat", vm);
  }
  // Logs on with the name in mixed case and the password exactly as listed. Without a response it
  // records the failure and returns an empty cookie, so the calling test goes on and fails at its
  // next check.
  std::string logon() {
    auto r = web.Post("/logon", origin, httplib::Params{{"user", "DeMo"}, {"password", "Demo-Pass1"}});
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 303) << r->body;
    const std::string c = r->get_header_value("Set-Cookie");
    return c.substr(0, c.find(';'));
  }
  std::string portal_trace() const { return collector.file("qorvc_trace1.txt"); }

  // The portal is declared after the collector and so destroyed before it, as it depends on the
  // collector's replies and data directory.
  RunningCollector collector;
  RunningPortal portal{kCustomerClock};
  std::vector<std::string> mine, theirs;
  httplib::Client web = customer_web();
  const httplib::Headers origin{{"Origin", "http://" + qorv::testing::test_address() + ":1951"}};
};

TEST_F(CustomerPortalEndToEnd, PagesShowOnlyTheCustomersDataAndRefuseOtherValues) {
  ASSERT_TRUE(portal.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt")) << qorv::testing::read_all(portal.out);
  const std::string cookie = logon();
  const httplib::Headers with{{"Cookie", cookie}};
  auto home = web.Get("/home", with);
  ASSERT_TRUE(home);
  EXPECT_NE(home->body.find("Qorvane --- DEMO is logged on"), std::string::npos);

  // Every grid page of the menu: its title, and nothing of another customer's nodes.
  const std::regex link("href=\"(/grid\\?tag=[0-9]+)\"");
  int pages = 0;
  // The links come from the home page itself, so a grid added to the menu is visited too. The
  // iterator refers to `link` and the page's body, so both must outlive the loop.
  for (auto it = std::sregex_iterator(home->body.begin(), home->body.end(), link); it != std::sregex_iterator(); ++it) {
    auto r = web.Get((*it)[1].str(), with);
    ASSERT_TRUE(r) << (*it)[1].str();
    EXPECT_EQ(r->status, 200) << (*it)[1].str();
    EXPECT_NE(r->body.find("<h2 class=\"title\">"), std::string::npos);
    // The surrounding brackets make this match a whole cell, so a foreign node's name inside a
    // longer text does not count.
    for (const auto& t : theirs) EXPECT_EQ(r->body.find(">" + t + "<"), std::string::npos) << (*it)[1].str() << " shows " << t;
    ++pages;
  }
  // Guards the loop above: if the links changed their form it would visit nothing and pass.
  EXPECT_EQ(pages, 16);
  // Disk status has its sum rows tagged; the events show their status tags.
  auto disk = web.Get("/grid?tag=1", with);
  EXPECT_NE(disk->body.find("<td class=\"tag2\">Sum - "), std::string::npos);
  auto events = web.Get("/grid?tag=14&days=2", with);
  EXPECT_NE(events->body.find("<td class=\"tag1\">Completed</td>"), std::string::npos) << events->body;

  // Files not backed up: some node of the customer has hostile names, shown as text.
  bool hostile = false;
  // Which node has these names is not known here, so each one is asked. The loop does not stop at
  // a hit, so mine[0] is surely among the commands looked for at the end.
  for (const auto& n : mine) {
    auto r = web.Get("/grid?tag=16&node=" + n, with);
    ASSERT_EQ(r->status, 200);
    hostile |= r->body.find("/data/app/report &lt;draft&gt;.txt") != std::string::npos ||
               r->body.find("/home/o&#39;brien/notes &amp; todo.txt") != std::string::npos;
  }
  EXPECT_TRUE(hostile);

  // The history holds the customer's rows only; the filter asks the collector nothing.
  auto hist = web.Get("/history", with);
  EXPECT_NE(hist->body.find("<th class=\"name\">" + mine[0] + "</th>"), std::string::npos);
  EXPECT_EQ(hist->body.find(theirs[0]), std::string::npos);
  // The trace's length marks where to begin: a docmd1 start found after this point would mean that
  // the filter had asked the collector.
  const size_t asked = portal_trace().size();
  auto filtered = web.Get(std::string("/history?sched=") + kSchedule, with);
  EXPECT_EQ(filtered->status, 200);
  EXPECT_EQ(filtered->body.find("WEEKLY_FULL</th>"), std::string::npos);
  EXPECT_EQ(portal_trace().find("starting docmd1", asked), std::string::npos);
  auto vmh = web.Get("/vmhistory", with);
  EXPECT_NE(vmh->body.find("web-vm01"), std::string::npos);
  EXPECT_EQ(vmh->body.find("their-vm"), std::string::npos);

  // Values outside the session's lists: 400, and nothing goes to the collector.
  const std::vector<std::string> refused = {
      "/grid?tag=10&node=" + theirs[0],
      "/grid?tag=10&node=x%27%20or%20%271%27%3D%271",
      "/grid?tag=14&days=1%20ex%3Dy",
      "/grid?tag=77",
      "/history?sched=NOT_MINE",
  };
  // Percent-encoded in the address: %27 is a quote, %20 a blank and %3D an equals sign, so the
  // second path carries x' or '1'='1 and the third 1 ex=y.
  for (const auto& path : refused) {
    auto r = web.Get(path, with);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << path;
  }
  // Logoff; the old cookie lands on the logon page.
  std::smatch m;
  // The logoff is posted with the token that the home page of this same session carried.
  ASSERT_TRUE(std::regex_search(home->body, m, std::regex("name=\"token\" value=\"([0-9a-f]+)\"")));
  auto bye = web.Post("/logoff", with, httplib::Params{{"token", m[1].str()}});
  EXPECT_NE(bye->body.find("Goodbye"), std::string::npos);
  EXPECT_EQ(web.Get("/grid?tag=1", with)->get_header_value("Location"), "/");

  // A wrong password, then the back-off after five.
  for (int i = 0; i < 5; ++i) {
    // Differs from the right password in case alone, so these five attempts also show that
    // passwords are compared exactly.
    auto r = web.Post("/logon", origin, httplib::Params{{"user", "demo"}, {"password", "demo-pass1"}});
    EXPECT_NE(r->body.find("Bad logon, try again"), std::string::npos);
  }
  // The right password this time, and still refused: during the pause a correct logon gets 429 as
  // well.
  auto paused = web.Post("/logon", origin, httplib::Params{{"user", "demo"}, {"password", "Demo-Pass1"}});
  EXPECT_EQ(paused->status, 429);
  EXPECT_NE(paused->body.find("Too many failed logons"), std::string::npos);

  // The portal stops before the collector it asks, and both before their files are read for the
  // checks below.
  portal.proc.signal(SIGTERM);
  portal.proc.wait_exit(10s);
  collector.stop();  // the audit list is saved
  const std::string seen = collector.trace() + collector.file("auditcurrent.txt");
  // These finds come first because the checks for absence further down would also pass on an empty
  // trace.
  EXPECT_NE(seen.find("msgno=4987 or=cl nodename=" + mine[0]), std::string::npos);  // the commands are there
  // days=2 in the page's address arrives as begind=-2, and each of the customer's two domains gets
  // a query of its own.
  EXPECT_NE(seen.find("q ev STANDARD * begint=now endd=today begind=-2"), std::string::npos);
  EXPECT_NE(seen.find("q ev LINUX * begint=now"), std::string::npos);
  for (const std::string& bad : std::vector<std::string>{"or '1'='1", "ex=y f=d", "node_name='" + theirs[0] + "'", "'1'='1"})
    EXPECT_EQ(seen.find(bad), std::string::npos) << bad;
  // The trace may hold neither password: not the one typed here, nor that of the other customer in
  // the same list.
  EXPECT_EQ(portal_trace().find("Demo-Pass1"), std::string::npos);
  EXPECT_EQ(portal_trace().find("Other-Pass"), std::string::npos);
}

TEST_F(CustomerPortalEndToEnd, TenIdleMinutesEndTheSession) {
  ASSERT_TRUE(portal.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt")) << qorv::testing::read_all(portal.out);
  const std::string cookie = logon();
  // This request succeeds and is the session's last activity before the wait.
  EXPECT_EQ(web.Get("/grid?tag=5", {{"Cookie", cookie}})->status, 200);
  // At ten times real speed 61 seconds are 610, ten more than the limit; 60 would land right on
  // it.
  std::this_thread::sleep_for(61s);  // ten minutes and a bit of the test clock
  auto r = web.Get("/grid?tag=5", {{"Cookie", cookie}});
  ASSERT_TRUE(r);
  EXPECT_NE(r->body.find("Your session has expired"), std::string::npos) << r->body;
}

// A Python script drives the browser and prints what it finds; this test prepares its arguments
// and checks the printed lines.
TEST_F(CustomerPortalEndToEnd, ChromiumWalksThePages) {
  // GTEST_SKIP returns from the test, so if either program is missing the portal is not even
  // started.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  ASSERT_TRUE(portal.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt")) << qorv::testing::read_all(portal.out);
  // A node whose file names the page must escape.
  std::string node;
  const std::string cookie = logon();
  // The first node with such a file name is enough; the browser then opens the page for that one.
  for (const auto& n : mine) {
    auto r = web.Get("/grid?tag=16&node=" + n, {{"Cookie", cookie}});
    if (r && r->body.find("&lt;draft&gt;") != std::string::npos) {
      node = n;
      break;
    }
  }
  ASSERT_FALSE(node.empty());
  const fs::path screens = qorv::testing::build_dir() / "portals" / "screens";
  fs::create_directories(screens);
  const fs::path out = collector.dir.path() / "customer-browser.txt";
  // Twenty pages through the collector and the stand-in: more than run_to_end's two minutes on a
  // loaded machine.
  qorv::testing::ChildProcess browser;
  // The script's arguments go by position: address, name, password, node, schedule and two paths.
  // "dEMO" is one more spelling of the name, while the banner is expected to say DEMO.
  ASSERT_TRUE(browser.start(
      {"/usr/bin/python3", (qorv::testing::source_dir() / "portals" / "customer_portal_check.py").string(),
       "http://" + qorv::testing::test_address() + ":" + std::to_string(kCustomerPort) + "/", "dEMO", "Demo-Pass1", node,
       kSchedule, (screens / "customer").string(), (collector.dir.path() / "customer-profile").string()},
      {}, out));
  int st = 0;
  ASSERT_TRUE(browser.wait_exit(6min, &st)) << qorv::testing::read_all(out);
  // WEXITSTATUS has a meaning only after a normal exit, so WIFEXITED is tested first; a browser
  // run ended by a signal fails here too.
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << qorv::testing::read_all(out);
  const std::string seen = qorv::testing::read_all(out);
  // Several numbers follow from other places: 20 menu items are the entries of the menu table, and
  // 22 backed-up cells come from SetUp's VM rows. The filtered names are printed in sorted order,
  // so min and max put the schedule and node the right way round whatever the node is called.
  for (const std::string& w : std::vector<std::string>{
           "wrong password status Bad logon, try again\n", "after logon path /home\n",
           "banner Qorvane --- DEMO is logged on\n", "menu items 20\n", "separators 1\n",
           "page Disk space status | Node disk status | Node,Domain,Filespace,Capacity,% Used,Free space,Usage "
           "factor,TSM space used,Stgpool |",
           "tag tag2 rgba(255, 255, 204, 1)", "page Occupancy overview | Occupancy |",
           "page Schedule status (all) | Status for all events | Domain,Schedule,Node,Scheduled start,Actual "
           "start,Completed,Status,RC |",
           "page VMWare schedule status | VMWare schedule status |", "history title 30 day event history\n",
           "history rows 3\n", "history cell ev-c rgba(0, 255, 0, 1) ''\n", "history cell ev-f rgba(255, 0, 0, 1) ''\n",
           "history cell ev-m rgba(255, 255, 0, 1) ''\n", "history cell ev-p rgba(0, 255, 255, 1) ''\n",
           "history cell ev-n rgba(255, 255, 255, 1) ''\n", "filtered rows 2 names " + std::min<std::string>(kSchedule, mine[0]) + "," +
               std::max<std::string>(kSchedule, mine[0]) + "\n",
           "vm title VM 30 day backup history\n", "vm rows 2 backed up cells 22\n", "file /data/app/report <draft>.txt",
           "images in files page 0\n", "after logoff Goodbye\n", "old session lands on /\n", "csp violations 0\n"})
    EXPECT_NE(seen.find(w), std::string::npos) << w << "\n" << seen;
}

// make run's demo customer: written through P/B when the list is missing, kept when it has one.
TEST(CustomerPortalDemo, TheDemoCustomerIsWrittenThroughTheCommandPort) {
  // Needs only the collector and no portal: the tool talks to the command port. No customer list
  // is supplied, so the first run finds none.
  core::testenv::e2e::CollectorSetup s;
  s.servers = {{"TSM1", 1644}};
  s.clock = kCustomerClock;
  RunningCollector collector;
  std::string err;
  ASSERT_TRUE(collector.start(s, &err)) << err;
  const fs::path out = collector.dir.path() / "qorvdemo.txt";
  // The customer is given as name, password, server and domains, divided by colons.
  const std::vector<std::string> argv = {(qorv::testing::build_dir() / "standin" / "qorvdemo").string(), "--customer",
                                         "demo:Pw-1234:TSM1:STANDARD", "--host", qorv::testing::test_address(),
                                         "--port", "1955"};
  ASSERT_EQ(qorv::testing::run_to_end(argv, out), 0) << qorv::testing::read_all(out);
  EXPECT_NE(qorv::testing::read_all(out).find("customer demo (password Pw-1234) of TSM1"), std::string::npos);
  // The password is kept protected, not in the list file.
  EXPECT_EQ(collector.file("customerlist.txt"), "demo\xA4" "1\xA4" "2TSM1\xA4" "3STANDARD\r\n");
  // The second run offers another password for the same name. It must still end with 0, since a
  // list that is already there is no error.
  ASSERT_EQ(qorv::testing::run_to_end({argv[0], "--customer", "demo:Other:TSM1:STANDARD", "--host",
                                       qorv::testing::test_address(), "--port", "1955"},
                                      out),
            0);
  // Both are checked, the message and the file: the tool has to say that it kept the list, and the
  // new password must not be in it.
  EXPECT_NE(qorv::testing::read_all(out).find("the customer list is kept"), std::string::npos);
  EXPECT_EQ(collector.file("customerlist.txt").find("Other"), std::string::npos);
}

}  // namespace
}  // namespace qorv::portals
