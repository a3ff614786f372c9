// The HTTP side: TLS with a configured certificate, the cookie's Secure flag under it, plain
// HTTP refused on other addresses than loopback without the switch, and a large report sent on
// as it arrives.
#include "portals/web_server.h"

#include <httplib.h>
#include <gtest/gtest.h>

#include "portals/fake_collector_test_util.h"
#include "portals/logon_throttle.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::portals {
namespace {

using testing::FakeCollector;
using testing::FakeReply;

// Members are destroyed in reverse order, so app goes first, before the client, trace, sessions
// and throttle it was built with. The fake gives the same answer to every request, whatever user
// or password is sent.
struct Fixture {
  FakeCollector fake{[](const core::RequestFields&) {
    // The literal is cut after each \xA4 because a hex escape swallows every hex digit behind it:
    // written in one piece, "\xA41" would be read as a single escape and not as the byte A4
    // followed by "1".
    return FakeReply{0, std::string("bob\xA4" "1pw\xA4" "2SRV\xA4" "3DOM\r\n")};
  }};
  PortalTrace trace;
  std::unique_ptr<PortalClient> client;
  SessionStore sessions;
  LogonThrottle throttle;
  std::unique_ptr<PortalApp> app;
  explicit Fixture(bool tls) {
    // The fake has to be started before the client is built, since the client's target takes the
    // port from fake.port().
    EXPECT_TRUE(fake.start({"127.0.0.1"}));
    client = std::make_unique<PortalClient>(PortalKind::Customer, CollectorTarget{"127.0.0.1", fake.port()}, &trace);
    AppOptions o;
    o.cookie_name = "QorvaneCusweb";
    // This tells only the app that it is served over TLS. The listener goes by the certificate and
    // key in WebOptions, so a test has to set both sides alike.
    o.tls = tls;
    app = std::make_unique<PortalApp>(PortalKind::Customer, *client, trace, sessions, throttle, o);
  }
};

TEST(WebServer, AddressesAndTheirRules) {
  EXPECT_TRUE(is_loopback_address("127.3.4.5"));
  EXPECT_TRUE(is_loopback_address("::1"));
  EXPECT_TRUE(is_loopback_address("::ffff:127.0.0.1"));
  EXPECT_FALSE(is_loopback_address("192.0.2.1"));
  EXPECT_FALSE(is_loopback_address("::"));
  Fixture f(false);
  qorv::testing::TempDir dir;
  f.trace.open((dir / "t.txt").string(), true);
  WebOptions o;
  o.addresses = {"0.0.0.0"};
  o.port = 1951;
  // The options are passed by value, so the changes made to o further down reach only the second
  // server.
  WebServer refused(*f.app, f.sessions, f.trace, o);
  std::string err;
  EXPECT_FALSE(refused.start(&err));
  // The refusal has to name the setting that would allow it, so that an operator can act on the
  // message.
  EXPECT_NE(err.find("portal_plain_http = yes"), std::string::npos);
  o.plain_http = true;
  o.addresses = {qorv::testing::test_address()};
  WebServer allowed(*f.app, f.sessions, f.trace, o);
  EXPECT_TRUE(allowed.start(&err)) << err;
  allowed.stop();
}

TEST(WebServer, ServesTlsWithTheConfiguredCertificate) {
  qorv::testing::TempDir dir;
  const std::string cert = (dir / "cert.pem").string(), key = (dir / "key.pem").string();
  // Makes a self-signed certificate for the test. With -nodes the key is written without a
  // passphrase, so nothing has to be typed to load it; openssl's output goes to a file that is
  // shown if the command fails.
  ASSERT_EQ(qorv::testing::run_to_end({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key,
                                       "-out", cert, "-days", "2", "-subj", "/CN=localhost"},
                                      dir / "openssl.txt"),
            0)
      << qorv::testing::read_all(dir / "openssl.txt");
  Fixture f(true);
  WebOptions o;
  o.addresses = {qorv::testing::test_address()};
  o.port = 1951;
  o.tls_cert = cert;
  o.tls_key = key;
  WebServer web(*f.app, f.sessions, f.trace, o);
  std::string err;
  ASSERT_TRUE(web.start(&err)) << err;
  EXPECT_EQ(web.urls().at(0), "https://" + qorv::testing::test_address() + ":1951/");
  httplib::SSLClient c(qorv::testing::test_address(), 1951);
  // The certificate is self-signed and made out to localhost, not to the test address, so a
  // verifying client would turn it down.
  c.enable_server_certificate_verification(false);
  auto r = c.Get("/");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  for (const char* path : {"/nowhere", "/page/1"}) {  // refused by the router, and by the session check
    auto n = c.Get(path);
    ASSERT_TRUE(n);
    // The count is compared and not just the presence, so a header added twice on the way out also
    // fails.
    EXPECT_EQ(n->get_header_value_count("Content-Security-Policy"), 1u) << path;
    EXPECT_EQ(n->get_header_value("X-Content-Type-Options"), "nosniff") << path;
  }
  // The Origin names this listener's own scheme, address and port, as a browser posting the
  // portal's own form would send it.
  auto logon = c.Post("/logon", {{"Origin", "https://" + qorv::testing::test_address() + ":1951"}},
                      httplib::Params{{"user", "bob"}, {"password", "pw"}});
  ASSERT_TRUE(logon);
  EXPECT_EQ(logon->status, 303);
  EXPECT_NE(logon->get_header_value("Set-Cookie").find("; Secure"), std::string::npos);
  // Plain HTTP on the same port gets no page.
  httplib::Client plain(qorv::testing::test_address(), 1951);
  auto p = plain.Get("/");
  // Either outcome passes: no answer at all, or an answer with a status other than 200.
  EXPECT_TRUE(!p || p->status != 200);
  web.stop();
}

TEST(WebServer, ALargeReportGoesOutAsItArrives) {
  std::string big;
  // Numbered lines make a lost, repeated or swapped block show up in the comparison. The loop
  // stops at the first line that brings the text to 5,000,000 bytes or more.
  for (int i = 0; big.size() < 5000000; ++i) big += "line " + std::to_string(i) + "\r\n";
  // The fake's handler captures this by reference, so setting it later in the test changes the
  // next report reply without restarting the fake.
  size_t send_only = std::string::npos;
  FakeCollector fake([&](const core::RequestFields& f) {
    if (f.cmd() == "C") return FakeReply{0, "SYSTEM\x07\x06"};
    // The NUL is added as a char because a string built from a plain literal would end before it.
    // The name given here is the one expected later in Content-Disposition.
    if (f.cmd() == "O") return FakeReply{0, std::string("big.csv\r\n") + '\0'};
    if (f.cmd() == "X") {
      FakeReply r{0, big};
      r.send_only = send_only;
      return r;
    }
    return FakeReply{0, "x\x07\x06"};
  });
  ASSERT_TRUE(fake.start({"127.0.0.1"}));
  qorv::testing::TempDir dir;
  PortalTrace trace;
  trace.open((dir / "t.txt").string(), true);
  PortalClient client(PortalKind::Admin, CollectorTarget{"127.0.0.1", fake.port()}, &trace);
  SessionStore sessions;
  LogonThrottle throttle;
  AppOptions ao;
  ao.cookie_name = "QorvaneAdmweb";
  ao.server_names = [] { return std::vector<std::string>{"SRV1"}; };
  PortalApp app(PortalKind::Admin, client, trace, sessions, throttle, ao);
  WebOptions o;
  o.addresses = {qorv::testing::test_address()};
  o.port = 1950;
  WebServer web(app, sessions, trace, o);
  std::string err;
  ASSERT_TRUE(web.start(&err)) << err;
  httplib::Client c(qorv::testing::test_address(), 1950);
  auto logon = c.Post("/logon", {{"Origin", "http://" + qorv::testing::test_address() + ":1950"}},
                      httplib::Params{{"user", "ops"}, {"password", "pw"}, {"server", "SRV1"}});
  ASSERT_TRUE(logon);
  ASSERT_EQ(logon->status, 303);
  // Keeps only name=value, the part a client sends back; the attributes start at the first
  // semicolon.
  const std::string cookie = logon->get_header_value("Set-Cookie").substr(0, logon->get_header_value("Set-Cookie").find(';'));
  const httplib::Headers with{{"Cookie", cookie}};
  ASSERT_TRUE(c.Get("/reports/saved", with));
  auto r = c.Get("/reports/saved/0", with);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->get_header_value("Content-Length"), std::to_string(big.size()));
  EXPECT_EQ(r->get_header_value("Content-Disposition"), "attachment; filename=\"big.csv\"");
  EXPECT_EQ(r->get_header_value("X-Content-Type-Options"), "nosniff");
  // Compared inside EXPECT_TRUE because a failing EXPECT_EQ would print both texts of 5 MB.
  EXPECT_TRUE(r->body == big);
  // Cut short by the collector: the answer stops before its announced length.
  send_only = 3000000;
  auto cut = c.Get("/reports/saved/0", with);
  // The client may report the broken transfer as no result or hand over the part it got; a body of
  // full length would mean the cut went unnoticed.
  EXPECT_TRUE(!cut || cut->body.size() < big.size());
  // The portal serves on.
  auto again = c.Get("/reports/saved", with);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  web.stop();
  // The text stops at "of " so that the test does not depend on the exact size of the generated
  // report.
  EXPECT_NE(qorv::testing::read_all(dir / "t.txt").find("report cut short : big.csv (3000000 of "), std::string::npos);
}

}  // namespace
}  // namespace qorv::portals
