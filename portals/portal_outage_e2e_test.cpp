// Both portals against the real collector and the stand-in when something fails: a TSM server
// that is not reachable or too slow, the collector stopped; a logon during an outage; one slow
// server beside a healthy one; guesses from rotating loopback addresses; one account logging on
// again and again.
#include <arpa/inet.h>
#include <httplib.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <sstream>
#include <thread>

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

// These equal default_web_port for instance 1; SetUp also writes them into the collector's
// settings, where getport reads them.
constexpr int kOutageCustomerPort = 1951;
constexpr int kOutageAdminPort = 1950;
// The portals' 60 seconds are 6 here; the stand-in's delays run on the wall clock.
constexpr const char* kOutageClock = "2026-12-16T09:00:00 x10";


// The timeouts are wall clock seconds. 70 is far more than the 6 that the portals' own limit lasts
// here, so a test sees the portal's answer to an outage and not a timeout of its own client.
httplib::Client outage_web(int port) {
  httplib::Client c(qorv::testing::test_address(), port);
  c.set_connection_timeout(5);
  c.set_read_timeout(70);
  return c;
}

// One POST from a source address of its own choice on loopback: status and whole answer.
std::pair<int, std::string> outage_post_from(const std::string& source, int port, const std::string& path,
                                      const std::string& form, const std::string& origin) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in src{}, dst{};
  src.sin_family = dst.sin_family = AF_INET;
  ::inet_pton(AF_INET, source.c_str(), &src.sin_addr);
  ::inet_pton(AF_INET, qorv::testing::test_address().c_str(), &dst.sin_addr);
  dst.sin_port = htons(static_cast<uint16_t>(port));
  // A silent portal ends the read loop after 70 seconds with an error, and the function returns
  // what it has got so far.
  timeval tv{70, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  // The bind must come before the connect, which would otherwise pick the source address itself.
  // The source port stays 0, so the kernel chooses a free one and repeated calls from one address
  // do not collide.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) != 0) {
    ::close(fd);
    // Status 0 is no HTTP status, so a caller's comparison with 200, 303 or 429 fails when no
    // connection was made.
    return {0, ""};
  }
  // "Connection: close" matters: the read loop below knows the end of the answer only by the
  // portal closing the connection. The length is that of the form as given, so the caller passes
  // it already encoded.
  const std::string req = "POST " + path + " HTTP/1.1\r\nHost: " + qorv::testing::test_address() + ":" +
                          std::to_string(port) + "\r\nOrigin: " + origin +
                          "\r\nContent-Type: application/x-www-form-urlencoded\r\nConnection: close\r\nContent-Length: " +
                          std::to_string(form.size()) + "\r\n\r\n" + form;
  (void)!::write(fd, req.data(), req.size());
  std::string got;
  char buf[4096];
  for (ssize_t k; (k = ::read(fd, buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(k));
  ::close(fd);
  int status = 0;
  // The status follows the nine characters of "HTTP/1.1 ", and atoi stops at the blank behind it:
  // "HTTP/1.1 303 See Other" gives 303. Anything too short to hold the three digits leaves 0.
  if (got.size() > 12) status = std::atoi(got.c_str() + 9);
  return {status, got};
}

// The three pages that an all-clear would show empty: each must say what happened instead.
const char* const kOutageAllClearPages[] = {"/grid?tag=15&days=1", "/grid?tag=2", "/grid?tag=3"};

// Gives each test its own collector with two TSM servers and one customer on each: "one" on TSM1
// and "two" on TSM2. A fault set on TSM1 should therefore touch "one" and leave "two" alone. SetUp
// starts the collector only; each test starts the portals it needs, since they ask the running
// collector for their port.
class PortalOutageEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    core::testenv::e2e::CollectorSetup s;
    s.servers = {{"TSM1", 1644, "8.1.10", 820, 20}, {"TSM2", 1645, "8.1.10", 820, 20}};
    // The collector and both portals get the same clock text, so their time limits shrink by the
    // same factor of ten.
    s.clock = kOutageClock;
    s.platform_extra = "\nportal_listen = " + qorv::testing::test_address() + "\n";
    s.settings = [](core::tsetrec& st) {
      st.customer_portal_port() = kOutageCustomerPort;
      st.admin_portal_port() = kOutageAdminPort;
    };
    s.files = [](const fs::path& data) {
      // The literals are split after \xA4 on purpose: a hex escape takes every hex digit that
      // follows, so "\xA41" would be read as one longer number and not as the separator and a 1.
      // Each customer has one line, with the password behind the 1 and the TSM server behind the
      // 2.
      qorv::testing::write_all(data / "customerlist.txt",
                               "one\xA4" "1One-Pass1\xA4" "2TSM1\xA4" "3STANDARD\r\n"
                               "two\xA4" "1Two-Pass2\xA4" "2TSM2\xA4" "3STANDARD\r\n");
    };
    std::string err;
    // A fatal failure here keeps the test body from running, so no test works against a collector
    // that did not start.
    ASSERT_TRUE(collector.start(s, &err)) << err;
  }
  int qorvsim(std::vector<std::string> args) {
    std::vector<std::string> argv = {core::testenv::e2e::standin("qorvsim"), "--dir", collector.sims().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qorv::testing::run_to_end(argv, collector.dir.path() / "qorvsim-outage.txt",
                                     {"QORV_CLOCK=2026-12-16T09:00:00 x1"});
  }
  std::string origin(int port) const { return "http://" + qorv::testing::test_address() + ":" + std::to_string(port); }
  // The session cookie of a customer logon, or the answer's status when it made none.
  struct Answer {
    int status = 0;
    std::string body;
  };
  // Returns the cookie as a later request must send it: "a=b; Path=/" is cut to "a=b". A refused
  // logon sets no cookie and gives an empty string, while a request without any answer gives "no
  // answer", so a test that expects a refusal does not pass on a dead connection. In that last
  // case keep is left as it was.
  std::string logon(const std::string& user, const std::string& pass, Answer* keep = nullptr) {
    auto r = customer.Post("/logon", {{"Origin", origin(kOutageCustomerPort)}}, httplib::Params{{"user", user}, {"password", pass}});
    if (!r) return "no answer";
    const std::string c = r->get_header_value("Set-Cookie");
    if (keep) *keep = {r->status, r->body};
    return c.substr(0, c.find(';'));
  }
  // The customer portal of instance 1 writes this name: start_trace joins the trace base, the
  // instance number and ".txt".
  std::string trace() const { return collector.file("qorvc_trace1.txt"); }
  // The pages in headless chromium, their screenshots in the build folder (portals/screens/).
  void browse(const std::string& name, const std::string& cookie, const std::vector<std::string>& want,
              bool admin_logon = false) {
    // Without the browser and its driver the function returns without a failure, so the browser
    // checks run only on machines that have both.
    for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
      if (!fs::exists(p)) return;
    const fs::path screens = qorv::testing::build_dir() / "portals" / "screens";
    fs::create_directories(screens);
    const fs::path out = collector.dir.path() / ("outage-" + name + ".txt");
    std::string pages;
    // The list is one argument, with a comma after the last page too.
    for (const char* p : kOutageAllClearPages) pages += std::string(p) + ",";
    std::vector<std::string> argv = {"/usr/bin/python3", (qorv::testing::source_dir() / "portals" / "outage_page_check.py").string(),
                                     origin(kOutageCustomerPort) + "/", cookie, "one", "One-Pass1", pages,
                                     (screens / ("outage-" + name)).string(), (collector.dir.path() / ("profile-" + name)).string()};
    // The administrator portal's address is an optional last argument; the check of its logon page
    // further down depends on it.
    if (admin_logon) argv.push_back(origin(kOutageAdminPort) + "/");
    // A fatal failure in this helper ends the helper only; the test that called it goes on.
    ASSERT_EQ(qorv::testing::run_to_end(argv, out), 0) << qorv::testing::read_all(out);
    const std::string seen = qorv::testing::read_all(out);
    // Each page keeps its title and shows no row.
    for (const char* p : kOutageAllClearPages) {
      EXPECT_NE(seen.find(std::string("page ") + p + " | "), std::string::npos) << p << "\n" << seen;
      // Two bars with nothing but blanks between them would mean an empty title.
      EXPECT_EQ(seen.find(std::string("page ") + p + " |  |"), std::string::npos) << p << "\n" << seen;
    }
    EXPECT_EQ(seen.find("| rows 1"), std::string::npos) << seen;
    // Each wanted text must show up twice: on a page of the session that is already open, and on
    // the logon page for a customer who tries to log on now.
    for (const auto& w : want) {
      EXPECT_NE(seen.find("outage /grid?tag=2 " + w), std::string::npos) << w << "\n" << seen;
      EXPECT_NE(seen.find("logon shows " + w), std::string::npos) << w << "\n" << seen;
    }
    if (admin_logon) {
      EXPECT_NE(seen.find("admin logon shows The collector does not answer."), std::string::npos) << seen;
    }
  }

  // Members are destroyed in reverse order, so the clients and both portals go before the
  // collector they talk to. Keep the collector first.
  RunningCollector collector;
  RunningPortal cweb{kOutageClock}, aweb{kOutageClock};
  // The clients can be made before a portal runs, because httplib connects only when a request is
  // sent.
  httplib::Client customer = outage_web(kOutageCustomerPort);
  httplib::Client admin = outage_web(kOutageAdminPort);
};


// Goes from a healthy state through each fault of TSM1 and ends with the collector stopped. One
// customer session and one administrator session, both opened while all was well, are used
// throughout, so the failures are seen by people already logged on.
TEST_F(PortalOutageEndToEnd, EveryPageSaysWhatFailed) {
  ASSERT_TRUE(cweb.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt"))
      << qorv::testing::read_all(cweb.out);
  ASSERT_TRUE(aweb.start_serving("qorvmgr_aweb", collector.data(), collector.dir.path() / "aweb.txt"))
      << qorv::testing::read_all(aweb.out);
  const std::string cookie = logon("one", "One-Pass1");
  ASSERT_EQ(cookie.rfind("QorvaneCusweb", 0), 0u) << cookie;
  const httplib::Headers with{{"Cookie", cookie}};
  std::string node;
  {
    auto r = customer.Get("/grid?tag=10", with);
    ASSERT_TRUE(r);
    // Takes the first node of the selector for the chart requests below. The text value=" has
    // seven characters, so the name starts at v + 7; with v = 10 and the closing quote at 19 the
    // length is 19 - 10 - 7 = 2. A page without options makes both searches fail, and the
    // assertion stops the test.
    const size_t v = r->body.find("value=\"", r->body.find("<option"));
    ASSERT_NE(v, std::string::npos);
    node = r->body.substr(v + 7, r->body.find('"', v + 7) - v - 7);
  }
  // The healthy case comes first: without it the checks below would also pass on pages that always
  // show an outage.
  for (const char* p : kOutageAllClearPages) {
    auto r = customer.Get(p, with);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->body.find("class=\"outage\""), std::string::npos) << p;
  }

  auto alog = admin.Post("/logon", {{"Origin", origin(kOutageAdminPort)}},
                         httplib::Params{{"server", "TSM1"}, {"user", core::testenv::e2e::kAdmin},
                                         {"password", core::testenv::e2e::kAdminPw}});
  ASSERT_TRUE(alog);
  // A logon that succeeds answers with a redirect, 303; a refused one does not.
  ASSERT_EQ(alog->status, 303) << alog->body;
  const std::string acookie = alog->get_header_value("Set-Cookie");
  const httplib::Headers awith{{"Cookie", acookie.substr(0, acookie.find(';'))}};

  // The two lists are arguments for qorvsim, one to bring the fault about and one to undo it; text
  // is what the pages must then say.
  struct Fault {
    const char* what;
    std::vector<std::string> set, unset;
    const char* text;
  };
  const Fault faults[] = {
      {"unreachable", {"set", "TSM1", "unreachable=1"}, {"set", "TSM1", "unreachable=0"},
       "The TSM server TSM1 is not reachable."},
      // Past the portal's 60 seconds: 9 s of the stand-in's client, which runs on the collector's clock.
      {"slow", {"set", "TSM1", "slow_ms=90000"}, {"set", "TSM1", "slow_ms=0"}, "within 60 seconds"},
  };
  // Each fault is undone at the end of its round, so the next one starts from a healthy TSM1 and
  // its text can only come from its own fault.
  for (const auto& f : faults) {
    ASSERT_EQ(qorvsim(f.set), 0) << f.what;
    for (const char* p : kOutageAllClearPages) {
      auto r = customer.Get(p, with);
      ASSERT_TRUE(r) << f.what << " " << p;
      // The outage is told inside a normal page, not by an HTTP error.
      EXPECT_EQ(r->status, 200);
      EXPECT_NE(r->body.find("<h2 class=\"title\">"), std::string::npos) << f.what << " " << p;  // the page stays
      EXPECT_NE(r->body.find("class=\"outage\""), std::string::npos) << f.what << " " << p << "\n" << r->body;
      EXPECT_NE(r->body.find(f.text), std::string::npos) << f.what << " " << p << "\n" << r->body;
      EXPECT_EQ(r->body.find("<tbody><tr"), std::string::npos) << f.what << " " << p;  // no rows
    }
    if (std::string(f.what) == "unreachable") {
      // A chart is an image and cannot hold the page's outage block, so the message must be in the
      // SVG itself.
      auto svg = customer.Get("/charts/sessions.svg?node=" + node, with);
      ASSERT_TRUE(svg);
      EXPECT_NE(svg->body.find("is not reachable"), std::string::npos) << svg->body.substr(0, 2000);
    }
    // The administrator logged on to TSM1, so this page has to name the same failure as the
    // customer's.
    auto a = admin.Get("/grid?tag=4", awith);
    ASSERT_TRUE(a);
    EXPECT_NE(a->body.find(f.text), std::string::npos) << f.what << "\n" << a->body;
    // The other server's customer is served as always.
    if (std::string(f.what) == "unreachable") {
      // The logon is made during the fault, so it shows that both logging on and reading a page
      // work for a customer of TSM2.
      const std::string two = logon("two", "Two-Pass2");
      auto r = customer.Get("/grid?tag=5", {{"Cookie", two}});
      ASSERT_TRUE(r);
      EXPECT_EQ(r->body.find("class=\"outage\""), std::string::npos);
    }
    if (std::string(f.what) == "unreachable") browse("unreachable", cookie, {"The TSM server TSM1 is not reachable."});
    ASSERT_EQ(qorvsim(f.unset), 0);
  }

  // The collector stopped: every page says so, and so do both logon pages.
  collector.stop();
  // The collector is not started again in this test, so everything that needs it has to come
  // before this point.
  for (const char* p : kOutageAllClearPages) {
    auto r = customer.Get(p, with);
    ASSERT_TRUE(r);
    EXPECT_NE(r->body.find("The collector does not answer."), std::string::npos) << p << "\n" << r->body;
  }
  Answer bad;
  // An outage must not look like a wrong password: there is no cookie, the status is 503, and the
  // text "Bad logon" is absent.
  EXPECT_EQ(logon("one", "One-Pass1", &bad), "");
  EXPECT_EQ(bad.status, 503);
  EXPECT_NE(bad.body.find("The collector does not answer."), std::string::npos) << bad.body;
  EXPECT_EQ(bad.body.find("Bad logon"), std::string::npos);
  // The request carries no cookie and so gets the logon page. That page asks the collector for the
  // server names each time, which is how the failure gets onto it before anyone logs on.
  auto alogon = admin.Get("/");
  ASSERT_TRUE(alogon);
  EXPECT_NE(alogon->body.find("The collector does not answer."), std::string::npos) << alogon->body;
  auto svg = customer.Get("/charts/node.svg?node=" + node + "&period=0&chart=0", with);
  ASSERT_TRUE(svg);
  EXPECT_NE(svg->body.find("The collector does not answer."), std::string::npos) << svg->body.substr(0, 2000);
  browse("collector", cookie, {"The collector does not answer."}, true);
  // An outage counts as no failure: more than five tries leave the name free.
  for (int i = 0; i < 6; ++i) logon("one", "One-Pass1");
  // Compare the rotating address test, where five wrong passwords pause a name. Here one more try
  // than that, each failing for want of the collector, must leave no such line in the trace.
  EXPECT_EQ(trace().find("logon refused while paused"), std::string::npos);
}

// A logon made while the customer's server is down must open no session at all, rather than one
// with an empty node list that would stay empty after the server is back.
TEST_F(PortalOutageEndToEnd, ALogonDuringAnOutageIsRefusedAndTheNextOneHasTheNodes) {
  ASSERT_TRUE(cweb.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt"))
      << qorv::testing::read_all(cweb.out);
  ASSERT_EQ(qorvsim({"set", "TSM1", "unreachable=1"}), 0);
  Answer r;
  EXPECT_EQ(logon("one", "One-Pass1", &r), "");
  EXPECT_EQ(r.status, 503);
  EXPECT_NE(r.body.find("The TSM server TSM1 is not reachable."), std::string::npos) << r.body;
  ASSERT_EQ(qorvsim({"set", "TSM1", "unreachable=0"}), 0);
  const std::string cookie = logon("one", "One-Pass1");
  ASSERT_FALSE(cookie.empty());
  // The node selector holds the customer's nodes, and one of them is taken.
  auto page = customer.Get("/grid?tag=10", {{"Cookie", cookie}});
  ASSERT_TRUE(page);
  const size_t opt = page->body.find("<option");
  ASSERT_NE(opt, std::string::npos) << page->body;
  const size_t v = page->body.find("value=\"", opt) + 7;
  const std::string node = page->body.substr(v, page->body.find('"', v) - v);
  // Asking for the node by name shows that the new session accepts it as one of the customer's
  // own.
  auto mine = customer.Get("/grid?tag=10&node=" + node, {{"Cookie", cookie}});
  EXPECT_EQ(mine->status, 200) << node;
}

// Ten sessions wait for TSM1 while a customer of TSM2 asks for the same page, whose time is then
// measured.
TEST_F(PortalOutageEndToEnd, ASlowServerStallsNoOtherServersPages) {
  ASSERT_TRUE(cweb.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt"))
      << qorv::testing::read_all(cweb.out);
  std::vector<std::string> ones;
  // Every waiting request gets a session of its own. All logons come before the delay is set, as a
  // logon needs the customer's TSM server too and would itself be slow.
  for (int i = 0; i < 10; ++i) ones.push_back(logon("one", "One-Pass1"));
  const std::string two = logon("two", "Two-Pass2");
  ASSERT_EQ(qorvsim({"set", "TSM1", "slow_ms=40000"}), 0);  // 4 s on this clock
  std::vector<std::thread> slow;
  std::atomic<int> done{0};
  for (const auto& c : ones)
    slow.emplace_back([&, c] {
      // Each thread has its own client, since requests through a shared one would go out one after
      // another and keep only a single page waiting.
      httplib::Client w = outage_web(kOutageCustomerPort);
      w.Get("/grid?tag=5", {{"Cookie", c}});
      ++done;
    });
  std::this_thread::sleep_for(500ms);  // TSM1's pages now hold their exchanges
  const auto t0 = std::chrono::steady_clock::now();
  auto r = customer.Get("/grid?tag=5", {{"Cookie", two}});
  const auto took = std::chrono::steady_clock::now() - t0;
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body.find("class=\"outage\""), std::string::npos);
  // The limit of 2 seconds lies below the delay of 4, so a page that had to wait behind TSM1 would
  // exceed it.
  EXPECT_LT(took, 2s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count() << " ms";
  EXPECT_LT(done.load(), 10);  // it was measured while TSM1 was busy
  // The threads use done by reference, so they have to end before it goes out of scope.
  for (auto& t : slow) t.join();
  ASSERT_EQ(qorvsim({"set", "TSM1", "slow_ms=0"}), 0);
}

// Covers two rules that must hold together: guesses spread over many addresses and names are still
// slowed, and a right password gets through from an address where others failed.
TEST_F(PortalOutageEndToEnd, RotatingAddressesAreSlowedAsOneAndARightPasswordPasses) {
  ASSERT_TRUE(cweb.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt"))
      << qorv::testing::read_all(cweb.out);
  const std::string o = origin(kOutageCustomerPort);
  // A sprayer: a new loopback source and a new name for every guess.
  for (int i = 0; i < 12; ++i) {
    auto [status, body] = outage_post_from("127.0.9." + std::to_string(i + 1), kOutageCustomerPort, "/logon",
                                    "user=guess" + std::to_string(i) + "&password=x", o);
    // A wrong password brings the logon page back with status 200, while a right one gives 303.
    // Being slowed does not change the answer.
    EXPECT_EQ(status, 200) << body;
    EXPECT_NE(body.find("Bad logon, try again"), std::string::npos);
  }
  size_t slowed = 0;
  const std::string t = trace();
  // Moving one character on after each find keeps the same line from being counted again.
  for (size_t at = 0; (at = t.find("logon slowed ", at)) != std::string::npos; ++at) ++slowed;
  // At least half of the twelve guesses must have been slowed. A count kept for each single
  // address or name would never get beyond one here, so the slowing has to rest on something
  // wider.
  EXPECT_GE(slowed, 6u) << t;
  // Someone's own mistakes behind the same address: five wrong passwords of one name.
  for (int i = 0; i < 5; ++i) outage_post_from("127.0.9.200", kOutageCustomerPort, "/logon", "user=one&password=wrong", o);
  // The right password of another name from that address, and from the sprayer's origin, logs on.
  auto [s1, b1] = outage_post_from("127.0.9.200", kOutageCustomerPort, "/logon", "user=two&password=Two-Pass2", o);
  EXPECT_EQ(s1, 303) << b1;
  auto [s2, b2] = outage_post_from("127.0.9.201", kOutageCustomerPort, "/logon", "user=two&password=Two-Pass2", o);
  EXPECT_EQ(s2, 303) << b2;
  // Only the name that failed is paused, and Two's logons cleared nothing of it.
  auto [s3, b3] = outage_post_from("127.0.9.202", kOutageCustomerPort, "/logon", "user=one&password=One-Pass1", o);
  // The password is right and the address is new, so 429 can come only from the five failures of
  // this name.
  EXPECT_EQ(s3, 429) << b3;
}

// Logging on again and again must push out the account's own oldest sessions, not other customers
// and not the newest logon.
TEST_F(PortalOutageEndToEnd, OneAccountCannotFillTheSessionTable) {
  ASSERT_TRUE(cweb.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt"))
      << qorv::testing::read_all(cweb.out);
  std::vector<std::string> mine;
  for (int i = 0; i < 520; ++i) {
    mine.push_back(logon("one", "One-Pass1"));
    // No logon may be refused on the way: room is made by ending older sessions.
    ASSERT_FALSE(mine.back().empty()) << i;
  }
  // The newest of them live, the first ended; another customer still finds room.
  EXPECT_EQ(customer.Get("/home", {{"Cookie", mine.back()}})->status, 200);
  // An ended session is redirected, 303, where a live one gets its page, 200.
  EXPECT_EQ(customer.Get("/home", {{"Cookie", mine.front()}})->status, 303);
  const std::string two = logon("two", "Two-Pass2");
  ASSERT_FALSE(two.empty());
  EXPECT_EQ(customer.Get("/home", {{"Cookie", two}})->status, 200);
}

// Checks three things about connections: which host names are answered, how long the listen queue
// is, and whether ordinary visitors are still served while many peers hold connections open with
// unfinished requests.
TEST_F(PortalOutageEndToEnd, SlowConnectionsDoNotTakeThePortalDown) {
  ASSERT_TRUE(cweb.start_serving("qorvmgr_cweb", collector.data(), collector.dir.path() / "cweb.txt"))
      << qorv::testing::read_all(cweb.out);
  // A name of another site that resolves to the portal's address finds no page.
  for (const auto& [host, status] : std::vector<std::pair<std::string, int>>{
           {"rebind.attacker.test:" + std::to_string(kOutageCustomerPort), 421},
           {"localhost:" + std::to_string(kOutageCustomerPort), 200},
           {qorv::testing::test_address() + ":" + std::to_string(kOutageCustomerPort), 200}}) {
    // httplib adds its own Host only when none is given, so the portal sees exactly this one. The
    // connection goes to the same address each time; only the name differs.
    auto r = customer.Get("/", {{"Host", host}});
    ASSERT_TRUE(r) << host;
    EXPECT_EQ(r->status, status) << host;
  }
  // It listens with a real backlog (the library's own is 5).
  if (fs::exists("/usr/bin/ss") || fs::exists("/bin/ss")) {
    const fs::path ss = collector.dir.path() / "ss.txt";
    // For a listening socket the third column of ss, Send-Q, is the length of the backlog. The
    // option H drops the heading, so the first line read is the socket's own.
    qorv::testing::run_to_end({"/bin/sh", "-c", "ss -ltnH src " + qorv::testing::test_address() + ":" + std::to_string(kOutageCustomerPort)}, ss);
    const std::string line = qorv::testing::read_all(ss);
    std::istringstream in(line);
    std::string state, recvq, sendq;
    in >> state >> recvq >> sendq;
    // A line such as "LISTEN 0 128" gives 128. No output leaves the text empty, which counts as 0
    // and fails.
    EXPECT_GE(std::atoi(sendq.c_str()), 128) << line;
  }
  // Forty peers dripping a request head, a byte a second, and coming back when cut off.
  std::atomic<bool> stop{false};
  // Counts the connections that ended, for whatever reason, including those ended by stop.
  std::atomic<int> cut{0};
  std::vector<std::thread> drippers;
  for (int i = 0; i < 40; ++i)
    drippers.emplace_back([&] {
      while (!stop) {
        const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(kOutageCustomerPort);
        ::inet_pton(AF_INET, qorv::testing::test_address().c_str(), &dst.sin_addr);
        if (::connect(fd, reinterpret_cast<sockaddr*>(&dst), sizeof dst) == 0) {
          // The empty line that ends a request head is never sent, so the portal cannot answer a
          // complete request and has to wait for more.
          const std::string head = "GET / HTTP/1.1\r\nHost: x\r\nX-Slow: ";
          // MSG_NOSIGNAL turns a send on a closed connection into an error; without it SIGPIPE
          // would end the whole test program.
          bool open = ::send(fd, head.data(), head.size(), MSG_NOSIGNAL) > 0;
          while (open && !stop) {
            // The second is slept in ten slices so that a thread notices stop within about 100 ms
            // and the joins do not drag.
            for (int k = 0; k < 10 && !stop; ++k) std::this_thread::sleep_for(100ms);
            pollfd p{fd, POLLIN, 0};
            // A closed connection counts as readable too, so one look without waiting covers both
            // an answer and a cut.
            if (::poll(&p, 1, 0) > 0) break;  // cut off (or answered)
            open = ::send(fd, "a", 1, MSG_NOSIGNAL) > 0;
          }
          ++cut;
        }
        ::close(fd);
      }
    });
  // Gives the forty threads time to connect, so the first measured visit already meets them all.
  std::this_thread::sleep_for(2s);
  // A browser is served within a second all along.
  std::chrono::milliseconds worst{0};
  // Twenty visits half a second apart watch the portal for about ten seconds, long enough to catch
  // a stall that comes and goes.
  for (int i = 0; i < 20; ++i) {
    // A new client for each visit means a new connection, so waiting to be accepted is part of the
    // measured time.
    httplib::Client b = outage_web(kOutageCustomerPort);
    b.set_read_timeout(10);
    const auto t0 = std::chrono::steady_clock::now();
    auto r = b.Get("/");
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0);
    worst = std::max(worst, took);
    EXPECT_TRUE(r && r->status == 200) << i;
    std::this_thread::sleep_for(500ms);
  }
  // The drippers loop until this is set, so it must come before the joins.
  stop = true;
  for (auto& t : drippers) t.join();
  EXPECT_LT(worst, 1000ms) << worst.count() << " ms";
  // At stop each of the forty threads has at most one connection open, so stopping adds no more
  // than 40. A higher count proves that the portal ended some of them earlier.
  EXPECT_GT(cut.load(), 40);  // the drippers were cut off, not served for ever
}

}  // namespace
}  // namespace qorv::portals
