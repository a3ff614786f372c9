// Both portals against the real collector on the test clock: ports taken from it, logon pages
// and their headers, logons through the collector, separate cookies, the secret's check, and
// the fallback port with the collector stopped.
#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/protocol/collector_e2e_fixture.h"
#include "core/wire/portal_secret.h"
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

constexpr int kCwebPort = 1951;
constexpr int kAwebPort = 1950;
// Ten times faster: the fallback's 25 s pass in 2.5 s, and the 60-second deadline of a request
// still leaves 6 s for the stand-in client on a loaded machine.
constexpr const char* kClock = "2026-12-16T09:00:00 x10";


// The read timeout is in real seconds and is longer than a request's 60-second deadline even
// without the faster clock, so a slow logon ends with the portal's answer and not with a client
// timeout.
httplib::Client web(int port) {
  httplib::Client c(qorv::testing::test_address(), port);
  c.set_connection_timeout(5);
  c.set_read_timeout(70);
  return c;
}

// Cuts the attributes off, so "QorvaneCusweb=ab; HttpOnly" gives "QorvaneCusweb=ab", ready to be
// sent back in a Cookie header. Without a semicolon the whole value is kept. The result is
// dereferenced unchecked, so callers assert it first.
std::string cookie_pair(const httplib::Result& r) {
  const std::string c = r->get_header_value("Set-Cookie");
  return c.substr(0, c.find(';'));
}

// Each test gets a fixture of its own and so a newly started collector with one server, both web
// ports in its settings and one customer in its list. The portals are started by the tests
// themselves, since one of them needs the collector stopped first.
class PortalsEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    core::testenv::e2e::CollectorSetup s;
    s.servers = {{"TSM1", 1644}};
    s.clock = kClock;
    // web() connects to this same address, so the portals must listen there.
    s.platform_extra = "\nportal_listen = " + qorv::testing::test_address() + "\n";
    s.settings = [](core::tsetrec& st) {
      st.customer_portal_port() = kCwebPort;
      st.admin_portal_port() = kAwebPort;
    };
    s.files = [](const fs::path& data) {
      // Byte 0xA4 separates the fields, and the digit in front of a field tells which it is: 1 the
      // password, 2 the server, 3 the domain. The literals are split because a hex escape takes in
      // all hex digits that follow, so "\xA41" would be read as one number too large for a char.
      qorv::testing::write_all(data / "customerlist.txt", "alice\xA4" "1Secret\xA4" "2TSM1\xA4" "3STANDARD\r\n");
    };
    std::string err;
    ASSERT_TRUE(collector.start(s, &err)) << err;
  }
  fs::path data() const { return collector.data(); }
  std::string file(const std::string& name) const { return qorv::testing::read_all(data() / name); }
  RunningCollector collector;
};

TEST_F(PortalsEndToEnd, BothPortalsServeTheirLogonAndKeepSeparateSessions) {
  RunningPortal cweb{kClock}, aweb{kClock};
  // Both portals get the collector's data folder, which is why file() can read their traces from
  // there. What they print goes to a separate file for each, shown when a portal does not come up.
  ASSERT_TRUE(cweb.start("qorvmgr_cweb", data(), collector.dir.path() / "cweb.txt"));
  ASSERT_TRUE(aweb.start("qorvmgr_aweb", data(), collector.dir.path() / "aweb.txt"));
  ASSERT_TRUE(cweb.serving(60s)) << qorv::testing::read_all(cweb.out);
  ASSERT_TRUE(aweb.serving(60s)) << qorv::testing::read_all(aweb.out);
  EXPECT_NE(file("qorvc_trace1.txt").find("getport setting port to 1951"), std::string::npos);
  EXPECT_NE(file("qorva_trace1.txt").find("getport setting port to 1950"), std::string::npos);

  for (int port : {kCwebPort, kAwebPort}) {
    // Both portals must pass the same checks before any logon.
    auto c = web(port);
    auto r = c.Get("/");
    // A result without a response converts to false, and the lines below dereference it, so the
    // test has to stop here.
    ASSERT_TRUE(r) << port;
    EXPECT_EQ(r->status, 200);
    EXPECT_FALSE(r->has_header("Set-Cookie"));  // an anonymous hit makes no session
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    EXPECT_NE(r->get_header_value("Content-Security-Policy").find("frame-ancestors 'none'"), std::string::npos);
    EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
    EXPECT_EQ(r->get_header_value("Referrer-Policy"), "no-referrer");
    EXPECT_EQ(r->get_header_value("Cache-Control"), "no-store");
    EXPECT_EQ(c.Get("/../../secrets/portal.secret")->status, 404);
    // A well-formed session value that no logon handed out is answered with a redirect instead of
    // the page.
    EXPECT_EQ(c.Get("/home", {{"Cookie", "QorvaneCusweb=0123456789abcdef0123456789abcdef"}})->status, 303);
  }
  // The administrator's logon page offers the collector's servers, which shows that the server
  // table arrived.
  EXPECT_NE(web(kAwebPort).Get("/")->body.find("<option value=\"TSM1\">TSM1</option>"), std::string::npos);

  // The customer logs on through the collector's list; the administrator through the server.
  const httplib::Headers origin_c{{"Origin", "http://" + qorv::testing::test_address() + ":1951"}};
  // Each post names the portal's own address and port as its origin, as a browser does for a form
  // on that page. The ports differ, so each portal needs its own header.
  const httplib::Headers origin_a{{"Origin", "http://" + qorv::testing::test_address() + ":1950"}};
  auto c = web(kCwebPort);
  auto bad = c.Post("/logon", origin_c, httplib::Params{{"user", "alice"}, {"password", "wrong"}});
  ASSERT_TRUE(bad);
  EXPECT_NE(bad->body.find("Bad logon, try again"), std::string::npos);
  // The list has "alice", so the user name matches in any case. The start page shows it in
  // capitals, also when it is typed small, as the browser test does.
  auto ok = c.Post("/logon", origin_c, httplib::Params{{"user", "ALICE"}, {"password", "Secret"}});
  ASSERT_TRUE(ok);
  ASSERT_EQ(ok->status, 303);
  const std::string ccookie = cookie_pair(ok);
  // rfind with position 0 can only match at the start, so 0 means that the cookie begins with this
  // name.
  EXPECT_EQ(ccookie.rfind("QorvaneCusweb=", 0), 0u);
  EXPECT_NE(ok->get_header_value("Set-Cookie").find("HttpOnly; SameSite=Strict"), std::string::npos);
  auto home = c.Get("/home", {{"Cookie", ccookie}});
  ASSERT_TRUE(home);
  EXPECT_NE(home->body.find("Qorvane --- ALICE is logged on"), std::string::npos);
  EXPECT_NE(home->body.find("You are logged on to TSM1 with access to domain(s) STANDARD"), std::string::npos);

  auto a = web(kAwebPort);
  auto aok = a.Post("/logon", origin_a,
                    httplib::Params{{"server", "TSM1"}, {"user", "admin"}, {"password", "SIMPW"}});
  ASSERT_TRUE(aok);
  ASSERT_EQ(aok->status, 303) << aok->body;
  const std::string acookie = cookie_pair(aok);
  EXPECT_EQ(acookie.rfind("QorvaneAdmweb=", 0), 0u);
  // This failed logon comes after the good one and must not end it: the first administrator cookie
  // still opens the start page further down.
  auto abad = a.Post("/logon", origin_a, httplib::Params{{"server", "TSM1"}, {"user", "admin"}, {"password", "nope"}});
  ASSERT_TRUE(abad);
  EXPECT_NE(abad->body.find("Invalid password"), std::string::npos) << abad->body;
  // Each portal knows only its own cookie.
  EXPECT_EQ(a.Get("/home", {{"Cookie", ccookie}})->status, 303);
  EXPECT_EQ(c.Get("/home", {{"Cookie", acookie}})->status, 303);
  // The portal's own cookie still works, so the redirects above come from the foreign cookie and
  // not from an ended session.
  EXPECT_EQ(a.Get("/home", {{"Cookie", acookie}})->status, 200);
  // No password in either trace.
  EXPECT_EQ(file("qorvc_trace1.txt").find("Secret"), std::string::npos);
  // The earlier finds in both traces prove that tracing was on, without which a missing password
  // would prove nothing.
  EXPECT_EQ(file("qorva_trace1.txt").find("SIMPW"), std::string::npos);
}

// What headless chromium shows of both portals: logon page, start page with its menu, Goodbye.
// The screenshots stay in the build folder (portals/screens/) to be looked at.
TEST_F(PortalsEndToEnd, ChromiumShowsBothPortals) {
  // Skipping leaves the test body at once, before any portal is started.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  RunningPortal cweb{kClock}, aweb{kClock};
  ASSERT_TRUE(cweb.start("qorvmgr_cweb", data(), collector.dir.path() / "cweb.txt"));
  ASSERT_TRUE(aweb.start("qorvmgr_aweb", data(), collector.dir.path() / "aweb.txt"));
  ASSERT_TRUE(cweb.serving(60s) && aweb.serving(60s));
  const fs::path screens = qorv::testing::build_dir() / "portals" / "screens";
  fs::create_directories(screens);
  struct Case {
    int port;
    const char* name;
    std::vector<std::string> extra;
    std::vector<std::string> want;
  };
  // `extra` holds the user and the password, `want` the text the page check must print. A string
  // with a line end has to close its line, while the menu strings without one let further items
  // follow.
  const std::vector<Case> cases = {
      {kCwebPort, "cweb", {"alice", "Secret"},
       {"logon banner Welcome to Qorvane\n", "banner Qorvane --- ALICE is logged on\n",
        "title You are logged on to TSM1 with access to domain(s) STANDARD\n", "Disk space status | Node overview",
        "menu shown on keyboard focus Disk space status | Node overview", "keyboard focus on item Disk space status\n"}},
      {kAwebPort, "aweb", {"admin", "SIMPW"},
       {"logon banner Welcome to Qorvane administrative web interface\n",
        "banner Qorvane administrative interface --- admin is logged on\n", "title You are logged on to TSM1\n",
        "Audit occupancy | Disk space status", "menu shown on keyboard focus Audit occupancy | Disk space status",
        "keyboard focus on item Audit occupancy\n"}},
  };
  for (const auto& c : cases) {
    const fs::path out = collector.dir.path() / (std::string(c.name) + "-browser.txt");
    // The script takes its arguments by position: address, user, password, screenshot path,
    // browser profile. A profile for each portal keeps the cookies of one run out of the other,
    // which the check for no cookies after an anonymous hit relies on.
    std::vector<std::string> argv = {"/usr/bin/python3", (qorv::testing::source_dir() / "portals" / "portal_page_check.py").string(),
                                     "http://" + qorv::testing::test_address() + ":" + std::to_string(c.port) + "/",
                                     c.extra[0], c.extra[1], (screens / c.name).string(),
                                     (collector.dir.path() / (std::string(c.name) + "-profile")).string()};
    // The server goes last and only to the administrator portal, whose logon form asks for one.
    if (c.port == kAwebPort) argv.push_back("TSM1");
    ASSERT_EQ(qorv::testing::run_to_end(argv, out), 0) << qorv::testing::read_all(out);
    const std::string seen = qorv::testing::read_all(out);
    for (const auto& w : c.want) EXPECT_NE(seen.find(w), std::string::npos) << w << "\n" << seen;
    // These lines have to appear for both portals, whatever the user or the menu.
    for (const char* w : {"cookies after anonymous hit 0\n", "banner colour rgba(255, 255, 204, 1)\n", "script ran 1\n",
                          "after logon path /home\n", "httpOnly Strict\n", "cookie visible to script False\n",
                          "after logoff Goodbye\n", "old session lands on /\n", "csp violations 0\n"})
      EXPECT_NE(seen.find(w), std::string::npos) << w << "\n" << seen;
  }
}

TEST_F(PortalsEndToEnd, TheCollectorRefusesAWrongSecret) {
  core::RequestFields r;
  r.cmd() = "X";
  r.p(1) = "Z";
  r.p(2) = "K";
  r.p(3) = "14";
  // Both logon fields get the same wrong text; the rest of the request is well formed.
  r.admin() = r.passwd() = "not the secret";
  EXPECT_EQ(RunningCollector::client().request(core::join_request(r), 98, 3).retcode(), 9994);
  // The same command and parameters, sent by the fixture's helper, are answered with 0, so the
  // 9994 above is due to the logon fields.
  EXPECT_EQ(collector.ask98({"X", "", "Z", "K", "14"}).retcode(), 0);
}

TEST_F(PortalsEndToEnd, WithTheCollectorStoppedThePortalFallsBack) {
  // The collector has to be down before the portal starts, because the port is asked for during
  // start-up. Its data folder remains, and the portal still writes its trace there.
  collector.stop();
  RunningPortal cweb{kClock};
  ASSERT_TRUE(cweb.start("qorvmgr_cweb", data(), collector.dir.path() / "cweb.txt"));
  const auto begin = std::chrono::steady_clock::now();
  ASSERT_TRUE(cweb.serving(30s)) << qorv::testing::read_all(cweb.out);
  // Measured in real time: the 25 s of waiting shrink to 2.5 s and leave 12.5 s for the start
  // itself. Waits that ignored the faster clock would take 25 s and fail here.
  EXPECT_LT(std::chrono::steady_clock::now() - begin, 15s);  // 25 s of the test clock
  const std::string t = file("qorvc_trace1.txt");
  EXPECT_NE(t.find("getport could not get the port from the collector"), std::string::npos);
  EXPECT_NE(t.find("getport setting port to 1951 (the instance's default)"), std::string::npos);
  EXPECT_EQ(web(kCwebPort).Get("/")->status, 200);
}

}  // namespace
}  // namespace qorv::portals
