// The administrator's pages on plain values against the fake collector: what each page asks of
// the collector, the values it refuses without asking, the server change and the reports.
#include "portals/admin_pages.h"

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <thread>

#include "core/text/work_table.h"
#include "portals/admin_reports.h"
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

// The daily lists: 45 reports of the server, two consolidated ones.
std::string daily_list_text() {
  // Builds 45 rows of date, byte A4, file name and CR LF. The row number serves as the day too, so
  // 12/40/2026 is just text here. 45 rows are more than the 39 the page shows, which lets the
  // report test see the rest dropped.
  std::string t;
  for (int i = 1; i <= 45; ++i) t += "12/" + std::to_string(i) + "/2026 06:00\xA4" "TSM1_" + std::to_string(i) + ".htm\r\n";
  return t;
}

// Drives a PortalApp through handle() with no web server in between, while its PortalClient talks
// to a FakeCollector on 127.0.0.1. answer() chooses the replies, the fake records the requests,
// and logon() leaves the cookie and session that later get() calls and checks use. Tests note the
// number of seen requests before a step and look at since(n) after it, so they can prove what was
// sent, or that nothing was.
class AdminPagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake calls back into the fixture, so a test changes a reply by setting large before its
    // next request.
    fake = std::make_unique<FakeCollector>([this](const core::RequestFields& f) { return answer(f); });
    ASSERT_TRUE(fake->start({"127.0.0.1"}));
    trace.open((dir / "trace.txt").string(), true);
    // The client needs the fake's port, so the fake is started first. A failed ASSERT in SetUp
    // keeps the test body from running, so no test meets a null client or app.
    client = std::make_unique<PortalClient>(PortalKind::Admin, CollectorTarget{"127.0.0.1", fake->port()}, &trace);
    AppOptions o;
    o.cookie_name = "QorvaneAdmweb";
    o.server_names = [] { return std::vector<std::string>{"SRV1", "SRV2", "SRV3"}; };
    app = std::make_unique<PortalApp>(PortalKind::Admin, *client, trace, sessions, throttle, o);
  }
  // Chooses a reply code and payload from the command and its parameters. The tests run from
  // special to general: the two list selects must come before the plain "S" line, or the selectors
  // would be filled with "x". Each row of a select ends in the bytes 07 06, and a command with no
  // match gets code 0 and an empty payload.
  FakeReply answer(const core::RequestFields& f) {
    const std::string cmd = f.cmd();
    if (cmd == "C") {
      const bool ok = core::uncode_credential(f.admin()) == "ops" && core::uncode_credential(f.passwd()) == "Pw-1";
      // Tested before the credentials count, so SRV2 answers 53 even to the right name and
      // password. SRV1 and SRV3 accept ops with Pw-1 and answer 137 to anything else.
      if (f.serv() == "SRV2") return {53, ""};
      return ok ? FakeReply{0, "SYSTEM\x07\x06"} : FakeReply{137, ""};
    }
    // NODE_B comes before NODE_A on purpose: the tests expect the session's list sorted. SRV3 has
    // a different node, which shows whether the lists were loaded again after a server change.
    if (cmd == "S" && f.p(1) == "select node_name from nodes")
      return {0, f.serv() == "SRV3" ? "THIRD_NODE\x07\x06" : "NODE_B\x07\x06NODE_A\x07\x06"};
    if (cmd == "S" && f.p(1).rfind("select schedule_name", 0) == 0) return {0, "ABC\x07\x06ZED\x07\x06"};
    if (cmd == "S") return {0, "x\x07\x06"};
    // The literal is split after \x07 because a hex escape takes every hex digit that follows, and
    // the A and the digits behind it would become part of it. The B of the next reply needs the
    // same split.
    if (cmd == "X" && f.p(1) == "J") return {0, std::string("7\x07") + "A12/16/2026 09:00:00 ANR1234E red line\r\n"};
    if (cmd == "X" && (f.p(1) == "K" || f.p(1) == "Q")) return {0, std::string("7\x07") + "BTSMAN1 : 1 ANR0984I started\r\n"};
    if (cmd == "O" && f.p(1) == "Y") return {0, daily_list_text() + std::string(1, '\0')};
    // Here the split is needed too, as the c of cons_1.htm is a hex digit. The closing NUL is
    // added as a character, since a plain literal converted to a string would end before it.
    if (cmd == "O" && f.p(1) == "X") return {0, std::string("12/16/2026 07:00\xA4" "cons_1.htm\r\n") + '\0'};
    if (cmd == "O" && f.p(1) == "P") return {0, std::string("trend.pdf\r\nmissing.csv\r\nusage.xlsx\r\n") + '\0'};
    if (cmd == "X" && f.p(1) == "Z") {
      // Without a large payload, usage.xlsx falls through to the HTML reply below.
      if (f.p(3) == "usage.xlsx" && !large.payload.empty()) return large;
      // The length 3 keeps the NUL in the string. This is the answer that is_report() refuses, so
      // missing.csv is listed but cannot be opened.
      if (f.p(3) == "missing.csv") return {0, std::string("OK\0", 3)};
      if (f.p(3) == "trend.pdf") return {0, "%PDF-1.4 bytes"};
      // Echoes the second and third parameters, so the page's body shows which letter and which
      // file name the portal asked for.
      return {0, "<html><script>x()</script>" + f.p(2) + ":" + f.p(3) + "</html>"};
    }
    return {0, ""};
  }
  // Builds a request as a browser on the portal's own host would send it: a POST carries an Origin
  // that matches the Host, a GET carries none. The cookie is the fixture's current one, which is
  // empty until logon() has run.
  WebRequest req(const std::string& method, const std::string& path, std::map<std::string, std::string> params = {}) {
    WebRequest r;
    r.method = method;
    r.path = path;
    r.params = std::move(params);
    r.cookie = cookie;
    r.host = "127.0.0.1:1950";
    r.origin = method == "POST" ? "http://127.0.0.1:1950" : "";
    r.remote_addr = "127.0.0.1";
    return r;
  }
  WebResponse get(const std::string& path, std::map<std::string, std::string> params = {}) {
    return app->handle(req("GET", path, std::move(params)));
  }
  // Logs on as ops to SRV1 and keeps the name=value part of the cookie, up to the first semicolon.
  // The value behind the equals sign is the key for the session store. The session found there is
  // shared with the app, so tests see its changes and can make their own.
  void logon() {
    WebResponse w = app->handle(req("POST", "/logon", {{"user", "ops"}, {"password", "Pw-1"}, {"server", "SRV1"}}));
    ASSERT_EQ(w.status, 303) << w.body;
    for (const auto& [k, v] : w.headers)
      if (k == "Set-Cookie") cookie = v.substr(0, v.find(';'));
    session = sessions.find(cookie.substr(cookie.find('=') + 1));
    ASSERT_TRUE(session);
  }
  // Gives the first header with exactly this name, or an empty string when there is none.
  static std::string header(const WebResponse& w, const std::string& name) {
    for (const auto& [k, v] : w.headers)
      if (k == name) return v;
    return "";
  }
  // The requests since `from`.
  std::vector<testing::SeenRequest> since(size_t from) const {
    // Works on a copy of the list. The clamp keeps the start iterator within it, so a count at or
    // past the end gives an empty result.
    auto all = fake->seen();
    return std::vector<testing::SeenRequest>(all.begin() + static_cast<long>(std::min(from, all.size())), all.end());
  }

  qorv::testing::TempDir dir;
  PortalTrace trace;
  std::unique_ptr<FakeCollector> fake;
  std::unique_ptr<PortalClient> client;
  SessionStore sessions;
  LogonThrottle throttle;
  std::unique_ptr<PortalApp> app;
  std::string cookie;
  std::shared_ptr<Session> session;
  FakeReply large;  // the answer for usage.xlsx, when set
};

// Walks the whole menu after one logon, and checks the loaded lists, the trace and the sender of
// the requests on the way.
TEST_F(AdminPagesTest, LogonLoadsTheSelectorsAndEveryMenuPageAnswers) {
  logon();
  // Sorted, although the fake sends NODE_B first.
  EXPECT_EQ(session->nodelist, (std::vector<std::string>{"NODE_A", "NODE_B"}));
  EXPECT_EQ(session->verified, (std::vector<std::string>{"SRV1"}));
  const std::string t = qorv::testing::read_all(dir / "trace.txt");
  for (const char* line : {"101 loadnodecombo start", "101 loadnodecombo ended", "101 loadschedcombo start",
                           "101 loadschedcombo ended"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // The trace is on during the logon, so this shows that the password is not written to it.
  EXPECT_EQ(t.find("Pw-1"), std::string::npos);
  // "All schedules" stays first, ahead of a schedule that sorts before it.
  const WebResponse hist = get("/history");
  EXPECT_NE(hist.body.find("<option selected value=\"All schedules\">All schedules</option><option value=\"ABC\">"),
            std::string::npos);

  int grids = 0;
  for (const auto& g : portal_menu(PortalKind::Admin))
    for (const auto& it : g.items) {
      const std::string href = admin_menu_href(it.tag);
      const size_t q = href.find('?');
      std::map<std::string, std::string> params;
      // Skips the five characters of "?tag=". For "/grid?tag=3" q is 5, so the value starts at 10
      // and is "3". Without a question mark q is npos and the substr below takes the whole href.
      if (q != std::string::npos) params["tag"] = href.substr(q + 5);
      const WebResponse w = get(href.substr(0, q), params);
      EXPECT_EQ(w.status, 200) << it.caption << " " << href;
      EXPECT_NE(w.body.find("action=\"/server\""), std::string::npos) << href;
      grids += q != std::string::npos;
    }
  // Only the grid pages have a query in their href, so counting those hrefs counts the grid pages.
  EXPECT_EQ(grids, 29);
  // Every request carried the session's server and administrator.
  for (const auto& r : fake->seen()) {
    EXPECT_EQ(r.fields.serv(), "SRV1");
    EXPECT_EQ(core::uncode_credential(r.fields.admin()), "ops");
  }
}

// The selector values end up inside the text of a select, so only values the page offers may get
// that far. The first half checks what is sent for good values, the second that refused ones send
// nothing.
TEST_F(AdminPagesTest, NodeAndDaysAreCheckedBeforeAnythingIsSent) {
  logon();
  size_t n = fake->seen().size();
  const WebResponse first = get("/grid", {{"tag", "3"}});
  ASSERT_EQ(first.status, 200);
  // With no node given, the first entry of the sorted list is selected and queried.
  EXPECT_NE(first.body.find("<option selected value=\"NODE_A\">"), std::string::npos);
  EXPECT_NE(since(n).back().fields.p(1).find("where node_name='NODE_A'"), std::string::npos);
  n = fake->seen().size();
  EXPECT_EQ(get("/grid", {{"tag", "3"}, {"node", "node_b"}}).status, 200);  // sent in its canonical form
  EXPECT_NE(since(n).back().fields.p(1).find("where node_name='NODE_B'"), std::string::npos);

  n = fake->seen().size();
  // In turn: a node that is not in the list, a node with quotes and further text, a number of days
  // that is not offered, days with text behind the number, and two tags that are refused as grid
  // pages.
  for (const auto& p : std::vector<std::map<std::string, std::string>>{
           {{"tag", "3"}, {"node", "OTHER"}},
           {{"tag", "3"}, {"node", "NODE_A' or '1'='1"}},
           {{"tag", "11"}, {"days", "4"}},
           {{"tag", "11"}, {"days", "1 ex=y"}},
           {{"tag", "21"}},
           {{"tag", "x"}},
       }) {
    const WebResponse w = get("/grid", p);
    // The map sorts its keys, so node or days comes before tag and the failure text names the
    // refused value.
    EXPECT_EQ(w.status, 400) << p.begin()->second;
    EXPECT_NE(w.body.find("This page does not offer that choice."), std::string::npos);
  }
  EXPECT_EQ(get("/history", {{"sched", "NOT_THERE"}}).status, 400);
  // The count is unchanged after all the refusals, the schedule name included.
  EXPECT_EQ(fake->seen().size(), n);
  EXPECT_EQ(get("/messages/4").status, 404);
}

// Each kind sends one request with its own letter, starting at 0 and asking for 1000. Only kind 3
// passes the server name as filter. Kinds 2 and 3 get the same reply from the fake, so their
// different row classes come from the kind.
TEST_F(AdminPagesTest, MessagePagesAskTheirStoreOfTheSessionsServer) {
  logon();
  struct Case {
    int kind;
    const char* letter;
    const char* filter;
    const char* header;
    const char* shows;
  };
  const Case cases[] = {
      {1, "J", "", "All messages", "<td class=\"msg-text msg-sev-e\"> ANR1234E red line</td>"},
      {2, "K", "", "Error messages", "<tr class=\"msg-even\"><td class=\"msg-stamp\">TSMAN1 : 1</td>"},
      {3, "Q", "SRV1", "Special messages", "<tr class=\"msg-cat-b\">"},
  };
  for (const auto& c : cases) {
    const size_t n = fake->seen().size();
    const WebResponse w = get("/messages/" + std::to_string(c.kind));
    ASSERT_EQ(w.status, 200);
    EXPECT_NE(w.body.find(c.header), std::string::npos);
    EXPECT_NE(w.body.find(c.shows), std::string::npos) << c.kind << w.body;
    const auto sent = since(n);
    // Must hold before sent[0] is read below.
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].fields.cmd(), "X");
    EXPECT_EQ(sent[0].fields.p(1), c.letter);
    EXPECT_EQ(sent[0].fields.p(2), "0");
    EXPECT_EQ(sent[0].fields.p(3), c.filter);
    EXPECT_EQ(sent[0].fields.p(4), "1000");
  }
  const std::string t = qorv::testing::read_all(dir / "trace.txt");
  EXPECT_NE(t.find("start_showmessages"), std::string::npos);
  EXPECT_NE(t.find("end_showmessages"), std::string::npos);
}

// Goes through a change in the order of its checks: the token, the list of servers, then the logon
// at the new server. The session may move only after the last one succeeds.
TEST_F(AdminPagesTest, AServerChangeChecksTheAdministratorThere) {
  logon();
  // Makes message kind 3 the page last shown, which is where the accepted change leads back to.
  EXPECT_EQ(get("/messages/3").status, 200);
  auto change = [&](const std::string& to, const std::string& token) {
    return app->handle(req("POST", "/server", {{"server", to}, {"token", token}}));
  };
  EXPECT_EQ(change("SRV3", "forged").status, 403);
  EXPECT_EQ(change("NOT-LISTED", session->token).status, 400);
  size_t n = fake->seen().size();
  const WebResponse refused = change("SRV2", session->token);
  EXPECT_NE(refused.body.find("The server does not recognize this administrator"), std::string::npos);
  EXPECT_NE(refused.body.find("You are logged on to SRV1"), std::string::npos);
  // One request, the logon check at SRV2: no lists are loaded for a server that refused.
  ASSERT_EQ(since(n).size(), 1u);
  EXPECT_EQ(since(n)[0].fields.serv(), "SRV2");
  EXPECT_EQ(session->server, "SRV1");

  // A change on a message page shows the same kind of the new server.
  n = fake->seen().size();
  const WebResponse moved = change("SRV3", session->token);
  EXPECT_EQ(moved.status, 303);
  EXPECT_EQ(header(moved, "Location"), "/messages/3");
  EXPECT_EQ(session->server, "SRV3");
  EXPECT_EQ(session->nodelist, (std::vector<std::string>{"THIRD_NODE"}));
  // SRV1 stays verified after the move, and SRV3 is added behind it.
  EXPECT_EQ(session->verified, (std::vector<std::string>{"SRV1", "SRV3"}));
  for (const auto& r : since(n)) EXPECT_EQ(r.fields.serv(), "SRV3");
  n = fake->seen().size();
  get("/messages/3");
  // The filter of kind 3 follows the session's server.
  EXPECT_EQ(since(n).at(0).fields.p(3), "SRV3");

  // A session whose server is not among its verified ones gets nothing.
  session->server = "SRV2";
  n = fake->seen().size();
  EXPECT_EQ(get("/grid", {{"tag", "1"}}).status, 403);
  EXPECT_EQ(fake->seen().size(), n);
}

// A report's path holds a row and a column, not a file name, so only files from a list the session
// was shown can be asked for. Daily rows count from 1, with column 0 for the server's report and
// column 1 for the consolidated one. Saved reports count from 0.
TEST_F(AdminPagesTest, ReportsAreNamedByTheirPlaceInTheSessionsList) {
  logon();
  EXPECT_EQ(get("/reports/daily/1/0").status, 404);  // no list shown yet
  const WebResponse list = get("/reports/daily");
  ASSERT_EQ(list.status, 200);
  EXPECT_NE(list.body.find("href=\"/reports/daily/39/0\""), std::string::npos);
  EXPECT_EQ(list.body.find("TSM1_40.htm"), std::string::npos);
  EXPECT_EQ(list.body.find("12/40/2026"), std::string::npos);  // 39 rows at most
  EXPECT_NE(list.body.find("href=\"/reports/daily/1/1\""), std::string::npos);
  EXPECT_EQ(list.body.find("href=\"/reports/daily/2/1\""), std::string::npos);  // an empty cell is no link

  size_t n = fake->seen().size();
  const WebResponse cons = get("/reports/daily/1/1");
  ASSERT_EQ(cons.status, 200);
  // Column 1 asks with the letter A, while column 0 asks with J, as the echoed body of row 39
  // shows below.
  EXPECT_EQ(since(n).at(0).fields.p(2), "A");
  EXPECT_EQ(since(n).at(0).fields.p(3), "cons_1.htm");
  // Without allow-same-origin in the sandbox the browser gives the report an origin of its own, so
  // its scripts run but cannot read the portal's cookie or pages.
  EXPECT_EQ(header(cons, "Content-Security-Policy"), "sandbox allow-scripts allow-popups");
  EXPECT_EQ(header(cons, "X-Content-Type-Options"), "nosniff");
  EXPECT_EQ(cons.content_type.rfind("text/html", 0), 0u);
  n = fake->seen().size();
  EXPECT_NE(get("/reports/daily/39/0").body.find("J:TSM1_39.htm"), std::string::npos);
  n = fake->seen().size();
  // An empty cell, a row the collector sent but the page left out, a column that does not exist,
  // and a row below the first.
  for (const char* p : {"/reports/daily/2/1", "/reports/daily/40/0", "/reports/daily/1/2", "/reports/daily/0/0"})
    EXPECT_EQ(get(p).status, 404) << p;
  EXPECT_EQ(fake->seen().size(), n);

  const WebResponse saved = get("/reports/saved");
  EXPECT_NE(saved.body.find("href=\"/reports/saved/2\""), std::string::npos);
  const WebResponse pdf = get("/reports/saved/0");
  EXPECT_EQ(pdf.body, "%PDF-1.4 bytes");
  EXPECT_EQ(pdf.content_type, "application/pdf");
  EXPECT_EQ(header(pdf, "Content-Disposition"), "attachment; filename=\"trend.pdf\"");
  // The name is in the list, but the collector's answer for it is no report.
  const WebResponse missing = get("/reports/saved/1");
  EXPECT_EQ(missing.status, 404);
  EXPECT_NE(missing.body.find("Report not found"), std::string::npos);
  EXPECT_EQ(get("/reports/saved/3").status, 404);
}

// The body of an answer as the web server sends it: a stream read to its end.
std::string body_of(WebResponse& w) {
  // A read of 0 ends the loop for a complete stream and for one cut short alike, so the caller has
  // to compare the result with the expected bytes.
  if (!w.stream) return w.body;
  std::string out;
  std::string piece(65536, '\0');
  for (size_t k; (k = w.stream->read(piece.data(), piece.size())) > 0;) out.append(piece, 0, k);
  return out;
}

// Sets large for usage.xlsx, the third saved report, and so covers a streamed report, one exactly
// at the limit, refused answers, and one that stops halfway. The saved list is fetched first
// because the place 2 refers to it.
TEST_F(AdminPagesTest, LargeReportsGoOnAsTheyArrive) {
  logon();
  get("/reports/saved");
  std::string big;
  for (int i = 0; big.size() < 3000000; ++i) big += "row " + std::to_string(i) + "\r\n";
  large = {0, big};
  WebResponse w = get("/reports/saved/2");
  ASSERT_EQ(w.status, 200);
  ASSERT_TRUE(w.stream);
  EXPECT_TRUE(w.body.empty());
  // The full length is known before the body has been read.
  EXPECT_EQ(w.stream->size(), big.size());
  EXPECT_EQ(w.content_type, "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet");
  EXPECT_EQ(header(w, "Content-Disposition"), "attachment; filename=\"usage.xlsx\"");
  EXPECT_EQ(body_of(w), big);
  w = WebResponse();  // the exchange goes with the answer

  // Up to its limit a report is read whole; the checks see all of it.
  large = {0, std::string(kStreamedReport, 'k')};
  // Exactly kStreamedReport bytes still come as a body, so the limit itself counts as small.
  WebResponse whole = get("/reports/saved/2");
  EXPECT_FALSE(whole.stream);
  EXPECT_EQ(whole.body.size(), kStreamedReport);
  large = {5, big};  // not reply code 0: no report, however long
  EXPECT_EQ(get("/reports/saved/2").status, 404);
  large = {0, std::string("OK", 2)};
  EXPECT_EQ(get("/reports/saved/2").status, 404);

  // Ending early once it goes on: the answer ends short of its length, and the trace says so.
  large = {0, big};
  // The fake still announces the full length but stops after 2000000 bytes.
  large.send_only = 2000000;
  WebResponse cut = get("/reports/saved/2");
  ASSERT_TRUE(cut.stream);
  EXPECT_EQ(cut.stream->size(), big.size());
  // The exchange is read to its end while nothing of the answer is taken yet: a slow browser
  // never holds it past its deadline.
  const std::string line = "report cut short : usage.xlsx (2000000 of " + std::to_string(big.size()) + " bytes, reply 0)";
  // Polls the trace for up to about 20 seconds, 2000 rounds of 10 ms, because the line is written
  // while this test has not yet read from the stream.
  for (int i = 0; i < 2000 && qorv::testing::read_all(dir / "trace.txt").find(line) == std::string::npos; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_NE(qorv::testing::read_all(dir / "trace.txt").find(line), std::string::npos);
  EXPECT_EQ(body_of(cut), big.substr(0, 2000000));
  cut = WebResponse();
  const std::string t = qorv::testing::read_all(dir / "trace.txt");
  // Left by the reply with code 5 further up.
  EXPECT_NE(t.find("report not found : usage.xlsx (reply 5)"), std::string::npos);
}

// Checks the helpers without a portal: HTML is shown in a sandbox, and the other kinds are sent as
// attachments. The extension's case does not matter, and one without a type of its own, such as
// svg, goes out as plain bytes.
TEST(AdminReports, HowEachKindOfFileGoes) {
  struct Case {
    const char* name;
    const char* type;
    bool sandboxed;
  };
  const Case cases[] = {
      {"daily.HTM", "text/html; charset=windows-1252", true},
      {"x.html", "text/html; charset=windows-1252", true},
      {"a.pdf", "application/pdf", false},
      {"b.xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet", false},
      {"c.rtf", "application/rtf", false},
      {"d.csv", "text/csv; charset=windows-1252", false},
      {"e.svg", "application/octet-stream", false},
  };
  for (const auto& c : cases) {
    const WebResponse w = report_response(c.name, "bytes");
    EXPECT_EQ(w.content_type, c.type) << c.name;
    bool csp = false, attachment = false;
    for (const auto& [k, v] : w.headers) {
      csp |= k == "Content-Security-Policy";
      attachment |= k == "Content-Disposition";
    }
    EXPECT_EQ(csp, c.sandboxed) << c.name;
    EXPECT_EQ(attachment, !c.sandboxed) << c.name;
  }
  // The part up to the backslash is dropped, then the quote, the semicolon and the space each
  // become an underscore. In the next line only ".." is left of the path, which is no usable name,
  // so "report" takes its place.
  EXPECT_EQ(plain_file_name("..\\x\"; y.pdf"), "x___y.pdf");
  EXPECT_EQ(plain_file_name("sub/..") , "report");
  EXPECT_FALSE(is_report(std::string("OK\0", 3)));
  EXPECT_FALSE(is_report(""));
  EXPECT_TRUE(is_report("OK then"));
  // Both CR LF and a lone LF end a name, and the blank line yields none.
  EXPECT_EQ(saved_report_names("a.pdf\r\n\r\nb.csv\n"), (std::vector<std::string>{"a.pdf", "b.csv"}));
}

}  // namespace
}  // namespace qorv::portals
