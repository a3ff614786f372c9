// The customer portal's pages through its routes, against the fake collector: the lists of the
// logon, every menu page, the refused values (nothing reaches the collector), the history's
// filter without a new request, and the VM history.
#include "portals/customer_pages.h"

#include <gtest/gtest.h>

#include "portals/fake_collector_test_util.h"
#include "portals/logon_throttle.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals {
namespace {

using testing::FakeCollector;
using testing::FakeReply;

// Writes rows as the collector does: 0x07 ends each cell and 0x06 each row, so {{"NODE_B"},
// {"NODE_A"}} becomes NODE_B 07 06 NODE_A 07 06.
std::string page_rows(const std::vector<std::vector<std::string>>& rows) {
  std::string t;
  for (const auto& r : rows) {
    for (const auto& c : r) t += c + "\x07";
    t += "\x06";
  }
  return t;
}

// Each test begins logged on as ALICE. SetUp starts the fake collector, builds the app on top of
// it, posts the logon and keeps the cookie, which get() then attaches. Requests go straight into
// handle() with no web server between; only the collector's side uses a socket.
class CustomerPages : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake has to be running before the client is made, because the client is given its port.
    fake = std::make_unique<FakeCollector>([this](const core::RequestFields& f) { return answer(f); });
    ASSERT_TRUE(fake->start({"127.0.0.1"}));
    trace.open((dir / "trace.txt").string(), true);
    client = std::make_unique<PortalClient>(PortalKind::Customer, CollectorTarget{"127.0.0.1", fake->port()}, &trace,
                                            [] { return std::string("S3CRET"); });
    AppOptions o;
    o.cookie_name = "QorvaneCusweb";
    app = std::make_unique<PortalApp>(PortalKind::Customer, *client, trace, sessions, throttle, o);
    WebRequest r = get("/logon");
    r.method = "POST";
    r.origin = "http://127.0.0.1:1951";
    // The list holds "alice", so this logon also depends on the name being matched without regard
    // to case.
    r.params = {{"user", "ALICE"}, {"password", "Secret"}};
    WebResponse w = app->handle(r);
    ASSERT_EQ(w.status, 303);
    // Keeps the name=value pair only; the attributes after the first semicolon are not part of
    // what a browser sends back.
    for (const auto& [k, v] : w.headers)
      if (k == "Set-Cookie") cookie = v.substr(0, v.find(';'));
  }
  // Chooses the reply by command and first parameter. The two selects are compared as whole text,
  // so they are answered only if "d1, D2" was turned into 'D1','D2' in that order; any other
  // spelling falls to the last return and the session would lack its nodes.
  FakeReply answer(const core::RequestFields& f) {
    if (f.cmd() == "O" && f.p(1) == "B")
      return {0, std::string("alice\xA4" "1Secret\xA4" "2SRV1\xA4" "3d1, D2\r\n") + '\0'};
    if (f.cmd() == "S" && f.p(1) == "select node_name from nodes where domain_name in ('D1','D2')")
      return {0, page_rows({{"NODE_B"}, {"NODE_A"}})};
    if (f.cmd() == "S" && f.p(1) == "select schedule_name from client_schedules where domain_name in ('D1','D2')")
      return {0, page_rows({{"NIGHTLY"}, {"DAILY"}})};
    // Every such query gets the same message, with markup inside the file name, so that a page
    // showing it proves the escaping.
    if (f.cmd() == "S" && f.p(1).rfind("q act ", 0) == 0)
      return {0, page_rows({{"t", "ANE4987E Error processing '/srv/<img src=x onerror=alert(1)>': in use"}})};
    // The first row holds the day numbers; the others start with schedule and node in one cell.
    // The customer's rows end in F on day 30 and have C before it. OTHER_NODE is not in the
    // session's node list, so its row must not reach the page.
    if (f.cmd() == "N" && f.p(1) == "A") {
      std::vector<std::string> head{""}, mine{"DAILY NODE_A"}, theirs{"DAILY OTHER_NODE"};
      for (int d = 1; d <= 30; ++d) {
        head.push_back(std::to_string(d));
        mine.push_back(d == 30 ? "F" : "C");
        theirs.push_back("C");
      }
      std::vector<std::string> nightly = mine;
      nightly[0] = "NIGHTLY NODE_B";
      return {0, page_rows({head, mine, theirs, nightly})};
    }
    // A VM row has 32 cells: the name, 30 days and the node at the end. d % 3 leaves days 3, 6 and
    // so on to 30 empty, ten in all. The node cell is what ties "secret-vm" to another customer.
    if (f.cmd() == "N" && f.p(1) == "B") {
      std::vector<std::string> head{""}, vm{"web01"}, other{"secret-vm"};
      for (int d = 1; d <= 30; ++d) {
        head.push_back(std::to_string(d));
        vm.push_back(d % 3 ? "1" : "");
        other.push_back("1");
      }
      vm.push_back("NODE_A");
      other.push_back("OTHER_NODE");
      return {0, page_rows({head, vm, other})};
    }
    // Commands not foreseen above fail with code 11. Grid pages keep status 200, title and column
    // heads even then, so the test of all grid pages needs no data for most of them.
    return {11, ""};
  }
  // Takes the cookie as it is at the time of the call: empty during SetUp's logon, and empty again
  // once a test clears it.
  WebRequest get(const std::string& path, std::map<std::string, std::string> params = {}) {
    WebRequest r;
    r.method = "GET";
    r.path = path;
    r.params = std::move(params);
    r.cookie = cookie;
    r.host = "127.0.0.1:1951";
    r.remote_addr = "127.0.0.1";
    return r;
  }
  // Gives "command|first parameter" for each request from index `from` on. Tests note
  // seen().size() before they act, so the requests of the logon are not counted.
  std::vector<std::string> sent_since(size_t from) const {
    std::vector<std::string> out;
    const auto seen = fake->seen();
    for (size_t i = from; i < seen.size(); ++i) out.push_back(seen[i].fields.cmd() + "|" + seen[i].fields.p(1));
    return out;
  }

  // Members are destroyed from last to first, so the app goes before the store, throttle, client
  // and trace it was given, and the client before the fake it talks to. Keep this order when
  // adding one.
  qorv::testing::TempDir dir;
  PortalTrace trace;
  std::unique_ptr<FakeCollector> fake;
  std::unique_ptr<PortalClient> client;
  SessionStore sessions;
  LogonThrottle throttle;
  std::unique_ptr<PortalApp> app;
  std::string cookie;
};

TEST_F(CustomerPages, LogonFillsTheSessionsListsFromTheCheckedDomains) {
  // The session's key in the store is the part of the cookie after the equals sign.
  auto s = sessions.find(cookie.substr(cookie.find('=') + 1));
  ASSERT_TRUE(s);
  EXPECT_EQ(s->domains, (std::vector<std::string>{"D1", "D2"}));
  // The lists stay in the collector's order; only the selectors are sorted.
  EXPECT_EQ(s->nodelist, (std::vector<std::string>{"NODE_B", "NODE_A"}));
  EXPECT_EQ(s->schedlist, (std::vector<std::string>{"NIGHTLY", "DAILY"}));
  EXPECT_EQ(s->user, "ALICE");
  // The menu leads to the pages.
  const std::string home = app->handle(get("/home")).body;
  EXPECT_NE(home.find("href=\"/grid?tag=16\">Files not backed up</a>"), std::string::npos);
  EXPECT_NE(home.find("href=\"/history\">30 day event history</a>"), std::string::npos);
  EXPECT_NE(home.find("href=\"/vmhistory\">VM 30 day backup history</a>"), std::string::npos);
}

TEST_F(CustomerPages, EveryGridPageShowsItsTitleAndColumns) {
  struct Case {
    int tag;
    const char* title;
    const char* column;
    bool node, days;
  };
  // One case for each Grid entry of the menu table, sixteen in all. Title and column come from the
  // grid definition, so a wrong def index in the table shows up here. Tags 18, 8, 21 and 22 are
  // missing because they are not grid pages.
  const std::vector<Case> cases = {
      {1, "Node disk status", "Usage factor", false, false},
      {5, "Node overview", "Optionset", false, false},
      {10, "Occupancy detail", "Reporting occ.", true, false},
      {4, "Occupancy", "Arch.data", false, false},
      {12, "Node / Schedule relationships", "Schedule", false, false},
      {17, "Schedule overview", "Period units", false, false},
      {11, "Data transferred last 24 hours", "Data amount", false, false},
      {2, "Filespaces not backed up in 3 days", "Last backup", false, false},
      {16, "Files not backed up", "Files not backed up", true, false},
      {3, "Nodes without contact in 30 hours", "Last access", false, false},
      {13, "Running sessions", "Wait (seconds)", false, false},
      {14, "Status for all events", "Scheduled start", false, true},
      {15, "Status for exception events", "RC", false, true},
      {6, "TDP activity", "Media wait", false, false},
      {7, "VM data status", "Days since last backup", false, false},
      {9, "VMWare schedule status", "Node backing up", false, false},
  };
  for (const auto& c : cases) {
    WebResponse w = app->handle(get("/grid", {{"tag", std::to_string(c.tag)}}));
    ASSERT_EQ(w.status, 200) << c.tag;
    EXPECT_NE(w.body.find(std::string("<h2 class=\"title\">") + c.title + "</h2>"), std::string::npos) << c.tag;
    EXPECT_NE(w.body.find(std::string("<th>") + html_escape(c.column) + "</th>"), std::string::npos) << c.tag;
    EXPECT_EQ(w.body.find("Select node") != std::string::npos, c.node) << c.tag;
    EXPECT_EQ(w.body.find("Number of days") != std::string::npos, c.days) << c.tag;
    // A page with selectors keeps its Tag in their form.
    EXPECT_EQ(w.body.find("<input type=\"hidden\" name=\"tag\" value=\"" + std::to_string(c.tag) + "\">") !=
                  std::string::npos,
              c.node || c.days);
  }
  // The node selector is sorted, the first node chosen; a node in another case is taken as listed.
  const size_t before = fake->seen().size();
  WebResponse files = app->handle(get("/grid", {{"tag", "16"}}));
  EXPECT_NE(files.body.find("<option selected value=\"NODE_A\">NODE_A</option><option value=\"NODE_B\">"), std::string::npos);
  EXPECT_NE(files.body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
  // Finding the escaped text is not enough, as the raw markup could stand elsewhere in the page,
  // so its absence is checked as well.
  EXPECT_EQ(files.body.find("<img"), std::string::npos);
  app->handle(get("/grid", {{"tag", "16"}, {"node", "node_b"}}));
  // Two page loads, two commands: the first for the default node NODE_A, the second with the
  // listed spelling NODE_B although the request said node_b.
  EXPECT_EQ(sent_since(before), (std::vector<std::string>{"S|q act begind=-1 msgno=4987 or=cl nodename=NODE_A",
                                                          "S|q act begind=-1 msgno=4987 or=cl nodename=NODE_B"}));
}

TEST_F(CustomerPages, ValuesOutsideTheSessionsListsAreRefusedAndNothingIsSent) {
  // Each entry fails in its own way: a quote in the node, another customer's node, an option added
  // to a valid node or to the days, a number of days not offered, an unknown tag, a tag of another
  // page kind, a trailing letter, a negative tag, and no tag.
  const std::vector<std::map<std::string, std::string>> bad = {
      {{"tag", "10"}, {"node", "x' or '1'='1"}},
      {{"tag", "10"}, {"node", "OTHER_NODE"}},
      {{"tag", "16"}, {"node", "NODE_A begind=-999"}},
      {{"tag", "14"}, {"days", "1 ex=y"}},
      {{"tag", "14"}, {"days", "4"}},
      {{"tag", "99"}},
      {{"tag", "18"}},  // not a grid page
      {{"tag", "1x"}},
      {{"tag", "-1"}},
      {},
  };
  const size_t before = fake->seen().size();
  for (const auto& p : bad) {
    WebResponse w = app->handle(get("/grid", p));
    EXPECT_EQ(w.status, 400);
    EXPECT_NE(w.body.find("This page does not offer that choice."), std::string::npos);
  }
  EXPECT_EQ(app->handle(get("/history", {{"sched", "OTHERS' SCHED"}})).status, 400);
  EXPECT_EQ(app->handle(get("/history", {{"sched", "daily"}})).status, 400);  // exact names only
  // Counted from after the logon, so an empty list means that none of the twelve refused requests
  // led to a command.
  EXPECT_EQ(sent_since(before), std::vector<std::string>{});
  // Without a session every page goes to the logon.
  cookie.clear();
  // With the cookie gone even a valid tag gives the redirect, 303, and not the page.
  EXPECT_EQ(app->handle(get("/grid", {{"tag", "1"}})).status, 303);
  EXPECT_EQ(app->handle(get("/history")).status, 303);
  EXPECT_EQ(app->handle(get("/vmhistory")).status, 303);
  EXPECT_EQ(sent_since(before), std::vector<std::string>{});
}

TEST_F(CustomerPages, HistoryFilterRedrawsFromTheKeptGrid) {
  size_t before = fake->seen().size();
  // No sched parameter, as from the menu, so the grid is fetched with a single N command.
  WebResponse all = app->handle(get("/history"));
  ASSERT_EQ(all.status, 200);
  EXPECT_EQ(sent_since(before), std::vector<std::string>{"N|A"});
  // The leading blank belongs to the value. The filter must send it back unchanged, or it would be
  // looked up as a schedule name and refused.
  EXPECT_NE(all.body.find("<option selected value=\" All schedules\"> All schedules</option><option value=\"DAILY\">"),
            std::string::npos);
  EXPECT_NE(all.body.find("<th class=\"name\">NODE_A</th>"), std::string::npos);
  EXPECT_NE(all.body.find("<th class=\"name\">NODE_B</th>"), std::string::npos);
  EXPECT_EQ(all.body.find("OTHER_NODE"), std::string::npos);
  // Comes from the F that the fake puts on day 30.
  EXPECT_NE(all.body.find("<td class=\"ev-f\""), std::string::npos);

  before = fake->seen().size();
  WebResponse daily = app->handle(get("/history", {{"sched", "DAILY"}}));
  EXPECT_EQ(daily.status, 200);
  EXPECT_EQ(daily.body.find("NODE_B"), daily.body.find("<option value=\"NODE_B\"") );  // only in no selector
  EXPECT_EQ(daily.body.find("<th class=\"name\">NIGHTLY</th>"), std::string::npos);
  EXPECT_NE(daily.body.find("<option selected value=\"DAILY\">"), std::string::npos);
  EXPECT_NE(app->handle(get("/history", {{"sched", " All schedules"}})).body.find("NIGHTLY</th>"), std::string::npos);
  // Neither DAILY nor the way back to all schedules may send a command; both are drawn from the
  // grid kept by the first request.
  EXPECT_EQ(sent_since(before), std::vector<std::string>{});

  WebResponse vm = app->handle(get("/vmhistory"));
  EXPECT_NE(vm.body.find("<th class=\"name\">web01</th>"), std::string::npos);
  EXPECT_EQ(vm.body.find("secret-vm"), std::string::npos);
}

}  // namespace
}  // namespace qorv::portals
