// The routes of both portals on plain values, against the fake collector: the logon, the
// session check, the expiry notice, logoff and the refusals.
#include "portals/portal_app.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "portals/admin_logon.h"
#include "portals/fake_collector_test_util.h"
#include "portals/logon_throttle.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals {
namespace {

using testing::FakeCollector;
using testing::FakeReply;

// One account entry: the name, then fields that each start with the byte A4 and a digit, 1 for the
// password, 2 for the server and 3 for the domains. The literals are split because a hex escape
// takes in every hex digit after it, so "\xA41" would not mean A4 followed by "1".
const std::string kList = std::string("alice\xA4" "1Secret\xA4" "2SRV1\xA4" "3D1,D2\r\n") + "\0";

// Each TEST_P below runs once per portal kind, with its own collector, client, sessions and
// throttle, so failures counted or sessions opened in one test do not reach the next.
class PortalAppTest : public ::testing::TestWithParam<PortalKind> {
 protected:
  void SetUp() override {
    // The fake collector has to be started before the client is built, because the client's target
    // takes its port from the running fake.
    fake = std::make_unique<FakeCollector>([this](const core::RequestFields& f) { return script(f); });
    ASSERT_TRUE(fake->start({"127.0.0.1"}));
    trace.open((dir / "trace.txt").string(), true);
    client = std::make_unique<PortalClient>(kind(), CollectorTarget{"127.0.0.1", fake->port()}, &trace,
                                            [] { return std::string("S3CRET"); });
    AppOptions o;
    o.cookie_name = kind() == PortalKind::Customer ? "QorvaneCusweb" : "QorvaneAdmweb";
    // The second name carries markup on purpose: the logon page of the administrator portal must
    // show it escaped.
    o.server_names = [] { return std::vector<std::string>{"SRV1", "<b>SRV2</b>"}; };
    app = std::make_unique<PortalApp>(kind(), *client, trace, sessions, throttle, o);
  }
  PortalKind kind() const { return GetParam(); }
  // Answers for both portals, so that alice with "Secret" can log on to either. The customer
  // portal gets the account list and finds the entry itself, while the administrator portal has
  // its C request judged here, with 137 as the refusal. Other requests succeed with an empty
  // reply.
  FakeReply script(const core::RequestFields& f) {
    if (f.cmd() == "O" && f.p(1) == "B") return {0, kList};
    if (f.cmd() == "C") {
      // The administrator portal sends its credentials coded, so they are decoded before the
      // comparison. That comparison is exact, which is why "secret" is refused where "Secret"
      // passes.
      const std::string admin = core::uncode_credential(f.admin());
      const std::string pass = core::uncode_credential(f.passwd());
      if (admin == "alice" && pass == "Secret") return {0, "SYSTEM\x07\x06"};
      return {137, ""};
    }
    return {0, ""};
  }
  WebRequest get(const std::string& path, const std::string& cookie = "") {
    WebRequest r;
    r.method = "GET";
    r.path = path;
    r.cookie = cookie;
    r.host = "127.0.0.1:1951";
    r.remote_addr = "127.0.0.1";
    return r;
  }
  // A logon form as the portal's own page would post it: the Origin names the same host and port
  // as the Host header set in get(). The refusal tests start from this request and change one
  // thing at a time.
  WebRequest logon_req(const std::string& user, const std::string& pass) {
    WebRequest r = get("/logon");
    r.method = "POST";
    r.origin = "http://127.0.0.1:1951";
    r.params = {{"user", user}, {"password", pass}, {"server", "SRV1"}};
    return r;
  }
  // The first value of that name, or an empty string when the header is absent, so comparing with
  // "" also checks that a header was not sent.
  static std::string header(const WebResponse& w, const std::string& name) {
    for (const auto& [k, v] : w.headers)
      if (k == name) return v;
    return "";
  }
  // The cookie pair of a successful logon.
  std::string logon_ok() {
    WebResponse w = app->handle(logon_req("alice", "Secret"));
    EXPECT_EQ(w.status, 303);
    EXPECT_EQ(header(w, "Location"), "/home");
    const std::string c = header(w, "Set-Cookie");
    // Keeps only "name=id": the attributes after the first semicolon go to the browser, which does
    // not send them back in its Cookie header.
    return c.substr(0, c.find(';'));
  }

  // Members are destroyed in reverse order. The application refers to the client, trace, sessions
  // and throttle, so it stays last here, and the client stays below the trace it writes to.
  qorv::testing::TempDir dir;
  PortalTrace trace;
  std::unique_ptr<FakeCollector> fake;
  std::unique_ptr<PortalClient> client;
  SessionStore sessions;
  LogonThrottle throttle;
  std::unique_ptr<PortalApp> app;
};

// Without a session a known page leads back to "/" with a 303, while an unknown path gets a 404.
// Looking at the logon page must not create a session.
TEST_P(PortalAppTest, AnonymousHitsGetTheLogonPageAndNoCookie) {
  WebResponse w = app->handle(get("/"));
  EXPECT_EQ(w.status, 200);
  EXPECT_TRUE(w.headers.empty());
  EXPECT_NE(w.body.find("action=\"/logon\""), std::string::npos);
  EXPECT_EQ(sessions.size(), 0u);
  if (kind() == PortalKind::Admin) {
    EXPECT_NE(w.body.find("&lt;b&gt;SRV2&lt;/b&gt;"), std::string::npos);  // names are escaped
    EXPECT_EQ(w.body.find("<b>SRV2"), std::string::npos);
  }
  struct Case {
    std::string path, cookie;
    int status;
  };
  // The /home cases cover no cookie, a well-formed id that no session has, and a value that is no
  // id at all. Both cookie names stand in one header, so the same case tests either portal.
  const std::vector<Case> cases = {
      {"/home", "", 303},
      {"/home", "QorvaneCusweb=0123456789abcdef0123456789abcdef; QorvaneAdmweb=0123456789abcdef0123456789abcdef", 303},
      {"/home", "QorvaneCusweb=../../etc; QorvaneAdmweb=../../etc", 303},
      {"/page/1", "", 303},
      {"/../../etc/passwd", "", 404},
      {"/static/../secrets/portal.secret", "", 404},
  };
  for (const auto& c : cases) {
    WebResponse r = app->handle(get(c.path, c.cookie));
    EXPECT_EQ(r.status, c.status) << c.path;
    if (c.status == 303) {
      EXPECT_EQ(header(r, "Location"), "/");
    }
  }
}

// One session followed from logon to logoff. The banner shows the customer's name in upper case
// and the administrator's as typed; the server and the domains D1,D2 come from the account entry
// in kList.
TEST_P(PortalAppTest, LogonSessionPagesAndLogoff) {
  const std::string cookie = logon_ok();
  EXPECT_EQ(cookie.rfind(kind() == PortalKind::Customer ? "QorvaneCusweb=" : "QorvaneAdmweb=", 0), 0u);
  WebResponse home = app->handle(get("/home", cookie));
  EXPECT_EQ(home.status, 200);
  const std::string banner = kind() == PortalKind::Customer ? "Qorvane --- ALICE is logged on"
                                                            : "Qorvane administrative interface --- alice is logged on";
  EXPECT_NE(home.body.find(banner), std::string::npos);
  const std::string title = kind() == PortalKind::Customer ? "You are logged on to SRV1 with access to domain(s) D1,D2"
                                                           : "You are logged on to SRV1";
  EXPECT_NE(home.body.find(title), std::string::npos);
  EXPECT_NE(home.body.find("class=\"menu\""), std::string::npos);
  // With a live session the root path does not show the logon page again but redirects.
  EXPECT_EQ(app->handle(get("/", cookie)).status, 303);
  // Tag 21: the node charts in the customer portal; the event history in the administrator's.
  WebResponse page = app->handle(get("/page/21", cookie));
  EXPECT_EQ(page.status, 303);
  EXPECT_EQ(header(page, "Location"), kind() == PortalKind::Customer ? "/charts/node" : "/history");
  if (kind() == PortalKind::Customer) {
    WebResponse to_grid = app->handle(get("/page/1", cookie));
    EXPECT_EQ(to_grid.status, 303);
    EXPECT_EQ(header(to_grid, "Location"), "/grid?tag=1");
  }
  // A tag without a page is a 404 even for a logged-on user.
  EXPECT_EQ(app->handle(get("/page/98", cookie)).status, 404);

  // Logoff needs the session's token.
  auto s = sessions.find(cookie.substr(cookie.find('=') + 1));
  ASSERT_TRUE(s);
  WebRequest off = get("/logoff", cookie);
  off.method = "POST";
  off.params["token"] = "forged";
  // A refused logoff leaves the session alive: the same cookie with the right token still logs off
  // two lines later.
  EXPECT_EQ(app->handle(off).status, 403);
  off.params["token"] = s->token;
  WebResponse bye = app->handle(off);
  EXPECT_NE(bye.body.find("Goodbye"), std::string::npos);
  EXPECT_NE(header(bye, "Set-Cookie").find("Max-Age=0"), std::string::npos);
  // The old cookie no longer opens a page, so the session is gone on the portal's side and not
  // only in the browser.
  EXPECT_EQ(header(app->handle(get("/home", cookie)), "Location"), "/");
}

// The list grows past 70000 bytes before "late" is added, and parse_text_reply cuts a cell at
// 64000. The entry is therefore found only if the logon searches the uncut text in
// Docmd1Result::bytes and not the grid cell.
TEST(CustomerPortalLogon, AnEntryBeyondOneCellOfTextLogsOn) {
  std::string list;
  for (int i = 0; list.size() < 70000; ++i)
    list += "user" + std::to_string(i) + "\xA4" "1pw\xA4" "2SRV\xA4" "3DOM\r\n";
  list += "late\xA4" "1pw\xA4" "2SRVL\xA4" "3DOML\r\n";
  FakeCollector fake([&](const core::RequestFields&) { return FakeReply{0, list}; });
  ASSERT_TRUE(fake.start({"127.0.0.1"}));
  PortalTrace trace;
  PortalClient client(PortalKind::Customer, CollectorTarget{"127.0.0.1", fake.port()}, &trace);
  SessionStore sessions;
  LogonThrottle throttle;
  AppOptions o;
  o.cookie_name = "QorvaneCusweb";
  PortalApp app(PortalKind::Customer, client, trace, sessions, throttle, o);
  WebRequest r;
  r.method = "POST";
  r.path = "/logon";
  r.params = {{"user", "late"}, {"password", "pw"}};
  EXPECT_EQ(app.handle(r).status, 303);
}

// Under a no-referrer policy browsers send "Origin: null" with a form post, even to their own
// site. Sec-Fetch-Site then decides: "same-origin" lets the logon through.
TEST_P(PortalAppTest, SameSiteFormsUnderTheNoReferrerPolicy) {
  WebRequest r = logon_req("alice", "Secret");
  r.origin = "null";
  r.fetch_site = "same-origin";
  EXPECT_EQ(app->handle(r).status, 303);
}

TEST_P(PortalAppTest, IdleSessionsShowTheExpiryNotice) {
  // The fake clock is set up before the logon so that the session's start and the later check are
  // measured on the same time.
  platform::ScopedFakeClock clock;
  const std::string cookie = logon_ok();
  // Exactly kIdleMs already counts as expired; the limit itself is not part of the session's life.
  clock->advance_ms(SessionStore::kIdleMs);
  WebResponse w = app->handle(get("/home", cookie));
  EXPECT_EQ(w.status, 200);
  EXPECT_NE(w.body.find("Your session has expired"), std::string::npos);
  EXPECT_NE(w.body.find("action=\"/logon\""), std::string::npos);
}

// Refusals for a foreign origin, unusable characters and wrong or missing credentials. None may
// set a cookie, leave a session or write the password into the trace.
TEST_P(PortalAppTest, RefusedLogons) {
  struct Case {
    WebRequest req;
    int status;
    std::string text;
  };
  WebRequest foreign = logon_req("alice", "Secret");
  foreign.origin = "http://evil.example";
  WebRequest cross_site = logon_req("alice", "Secret");
  cross_site.origin = "null";
  cross_site.fetch_site = "cross-site";
  // A null Origin without a Sec-Fetch-Site header says nothing about where the form came from, so
  // it is refused, unlike the same Origin with "same-origin".
  WebRequest null_origin = logon_req("alice", "Secret");
  null_origin.origin = "null";
  WebRequest no_1252 = logon_req("al\xE2\x82\xAC" "ce\xF0\x9F\x98\x80", "Secret");  // an emoji has no 8-bit form
  const std::string bad = kind() == PortalKind::Customer ? "Bad logon, try again" : "Invalid password";
  const std::vector<Case> cases = {
      {foreign, 403, "Forbidden"},
      {cross_site, 403, "Forbidden"},
      {null_origin, 403, "Forbidden"},
      {no_1252, 400, "characters this portal cannot take"},
      {logon_req("alice", "secret"), 200, bad},
      {logon_req("", "Secret"), 200, "action=\"/logon\""},
  };
  for (const auto& c : cases) {
    WebResponse w = app->handle(c.req);
    EXPECT_EQ(w.status, c.status) << c.text;
    EXPECT_NE(w.body.find(c.text), std::string::npos) << w.body;
    EXPECT_EQ(header(w, "Set-Cookie"), "");
  }
  EXPECT_EQ(sessions.size(), 0u);
  // Read after all the cases, so both the right password and the mistyped one have passed through
  // the portal by then.
  const std::string t = qorv::testing::read_all(dir / "trace.txt");
  EXPECT_EQ(t.find("Secret"), std::string::npos);
  EXPECT_EQ(t.find("secret"), std::string::npos);
}

// Five failures start the pause, and the sixth attempt gets a 429 although its password is right.
// The unchanged request count shows that the collector was not asked; 30000 ms later the same
// logon works.
TEST_P(PortalAppTest, FailuresPauseLogonsWithoutAsking) {
  platform::ScopedFakeClock clock;
  for (int i = 0; i < 5; ++i) app->handle(logon_req("alice", "wrong"));
  const size_t asked = fake->seen().size();
  WebResponse w = app->handle(logon_req("alice", "Secret"));
  EXPECT_EQ(w.status, 429);
  EXPECT_EQ(fake->seen().size(), asked);  // nothing checked meanwhile
  clock->advance_ms(30000);
  EXPECT_EQ(app->handle(logon_req("alice", "Secret")).status, 303);
}

// The last argument makes the test names end in Customer or Admin instead of an index.
INSTANTIATE_TEST_SUITE_P(BothPortals, PortalAppTest, ::testing::Values(PortalKind::Customer, PortalKind::Admin),
                         [](const auto& i) { return i.param == PortalKind::Customer ? "Customer" : "Admin"; });

// Only a plausible name on a listed server may cause a request. The fake refuses each one with 53,
// so the test sees both the message for that code and the fields that were sent.
TEST(AdminPortalLogon, WhatReachesTheCollector) {
  std::vector<core::RequestFields> got;
  FakeCollector fake([&](const core::RequestFields& f) {
    got.push_back(f);
    return FakeReply{53, ""};
  });
  ASSERT_TRUE(fake.start({"127.0.0.1"}));
  PortalTrace trace;
  PortalClient client(PortalKind::Admin, CollectorTarget{"127.0.0.1", fake.port()}, &trace);
  SessionStore sessions;
  LogonThrottle throttle;
  AppOptions o;
  o.cookie_name = "QorvaneAdmweb";
  o.server_names = [] { return std::vector<std::string>{"SRV1"}; };
  PortalApp app(PortalKind::Admin, client, trace, sessions, throttle, o);
  auto logon = [&](const std::string& user, const std::string& server) {
    WebRequest r;
    r.method = "POST";
    r.path = "/logon";
    r.params = {{"user", user}, {"password", "pw"}, {"server", server}};
    return app.handle(r);
  };
  EXPECT_NE(logon("ops.admin", "SRV1").body.find("The server does not recognize this administrator"), std::string::npos);
  // This name gets the same message as an unknown administrator, but from the portal itself: a
  // name with a blank and an option in it must not become part of a command.
  EXPECT_NE(logon("x -tcps=other", "SRV1").body.find("The server does not recognize"), std::string::npos);
  EXPECT_NE(logon("admin", "NOT-LISTED").body.find("The selected server is unknown to the collector"), std::string::npos);
  ASSERT_EQ(got.size(), 1u);  // the option-like name and the unlisted server never left the portal
  EXPECT_EQ(got[0].cmd(), "C");
  EXPECT_EQ(got[0].serv(), "SRV1");
  EXPECT_EQ(got[0].p(1), admin_check_select("ops.admin"));
}

}  // namespace
}  // namespace qorv::portals
