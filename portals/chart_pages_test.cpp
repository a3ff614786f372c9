// The chart routes of the customer portal against the fake collector: the pages with their
// selectors and pictures, the X/D keys and the summary select that are sent, the pictures of a
// node without data, and the refused values with nothing sent.
#include "portals/chart_pages.h"

#include <gtest/gtest.h>

#include <fstream>

#include "core/daydb/day_records.h"
#include "portals/fake_collector_test_util.h"
#include "portals/logon_throttle.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"
#include "testsupport/svg_fills.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals {
namespace {

using testing::FakeCollector;
using testing::FakeReply;

// Each cell is ended by byte 07 and each row by byte 06, so the marks close a part rather than
// separate two: rows NODE_B and NODE_A give NODE_B 07 06 NODE_A 07 06.
std::string cp_rows(const std::vector<std::vector<std::string>>& rows) {
  std::string t;
  for (const auto& r : rows) {
    for (const auto& c : r) t += c + "\x07";
    t += "\x06";
  }
  return t;
}

// Ten days before slot 100, value 1,024 each.
std::string cp_series() {
  core::trec730 t;
  // The next free slot is the one after the last filled, so slots 90 to 99 hold the days 46450 to
  // 46459 and the rest stay as the record was made.
  t.nextfree = 100;
  for (int i = 90; i < 100; ++i) {
    t.dt[static_cast<size_t>(i)] = 46360.0 + i;
    t.dat[static_cast<size_t>(i)] = 1024;
  }
  return core::encode_trec730(t).str();
}

class ChartPages : public ::testing::Test {
 protected:
  // The order matters: the collector must listen before the client is given its port, and the
  // logon comes last because it goes through the finished app. Its requests to the collector are
  // counted as well, so the tests compare from a count taken later.
  void SetUp() override {
    fake = std::make_unique<FakeCollector>([this](const core::RequestFields& f) { return answer(f); });
    ASSERT_TRUE(fake->start({"127.0.0.1"}));
    trace.open((dir / "trace.txt").string(), true);
    client = std::make_unique<PortalClient>(PortalKind::Customer, CollectorTarget{"127.0.0.1", fake->port()}, &trace,
                                            [] { return std::string("S3CRET"); });
    AppOptions o;
    o.cookie_name = "QorvaneCusweb";
    app = std::make_unique<PortalApp>(PortalKind::Customer, *client, trace, sessions, throttle, o);
    // The cookie is still empty here, so get() makes this request without a session.
    WebRequest r = get("/logon");
    r.method = "POST";
    // The same address and port that get() puts into the host.
    r.origin = "http://127.0.0.1:1951";
    r.params = {{"user", "ALICE"}, {"password", "Secret"}};
    WebResponse w = app->handle(r);
    ASSERT_EQ(w.status, 303);
    // Only the name=value part before the first semicolon is kept, as a browser would send it
    // back; the attributes are dropped.
    for (const auto& [k, v] : w.headers)
      if (k == "Set-Cookie") cookie = v.substr(0, v.find(';'));
  }
  // Plays the collector by command and parameters; a request that no branch knows gets return code
  // 11 and no data.
  FakeReply answer(const core::RequestFields& f) {
    // The literal is split after each A4 byte because a following digit would be read as part of
    // the hex escape. The closing zero is added apart, since a string built from a literal ends
    // before it.
    if (f.cmd() == "O" && f.p(1) == "B") return {0, std::string("alice\xA4" "1Secret\xA4" "2SRV1\xA4" "3D1\r\n") + '\0'};
    // The nodes come unsorted, with A&B+C last, so a page that opens on A&B+C shows that the
    // portal sorts them; that name also needs escaping in HTML and in a URL.
    if (f.cmd() == "S" && f.p(1) == "select node_name from nodes where domain_name in ('D1')")
      return {0, cp_rows({{"NODE_B"}, {"NODE_A"}, {"A&B+C"}})};
    // Only keys that end in _NODE_A have a series. The others succeed with three bytes, and the
    // explicit length keeps the zero among them.
    if (f.cmd() == "X" && f.p(1) == "D") return f.p(2).ends_with("_NODE_A") ? FakeReply{0, cp_series()} : FakeReply{0, std::string("OK\0", 3)};
    // The three sessions overlap one another, the first runs past midnight, and only the first has
    // idle and media wait time.
    if (f.cmd() == "S" && f.p(1).rfind("select start_time,end_time,idle,mediaw,bytes from summary", 0) == 0)
      return {0, cp_rows({{"2026-12-15 23:00:00.000000", "2026-12-16 01:00:00.000000", "60", "60", "1"},
                          {"2026-12-16 00:30:00.000000", "2026-12-16 00:45:00.000000", "0", "0", "1"},
                          {"2026-12-16 00:35:00.000000", "2026-12-16 00:50:00.000000", "0", "0", "1"}})};
    return {11, ""};
  }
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
  // Writes each request from that index on as command|first|second parameter; a missing second one
  // leaves the closing bar.
  std::vector<std::string> sent_since(size_t from) const {
    std::vector<std::string> out;
    const auto seen = fake->seen();
    for (size_t i = from; i < seen.size(); ++i)
      out.push_back(seen[i].fields.cmd() + "|" + seen[i].fields.p(1) + "|" + seen[i].fields.p(2));
    return out;
  }
  size_t sent() const { return fake->seen().size(); }
  std::string trace_text() const {
    std::ifstream in(trace.path());
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // The first header of exactly that name, or an empty text, in which a later search finds nothing
  // and so fails the test.
  std::string header_of(const WebResponse& w, const std::string& name) const {
    for (const auto& [k, v] : w.headers)
      if (k == name) return v;
    return "";
  }

  // Members are destroyed in reverse order: the app goes before the client, sessions and throttle
  // it was built on, the client before the collector, and the directory after the trace that is
  // written in it.
  qorv::testing::TempDir dir;
  PortalTrace trace;
  std::unique_ptr<FakeCollector> fake;
  std::unique_ptr<PortalClient> client;
  SessionStore sessions;
  LogonThrottle throttle;
  std::unique_ptr<PortalApp> app;
  std::string cookie;
};

TEST_F(ChartPages, NodeHistoryPageAndItsSixPictures) {
  EXPECT_EQ(header_of(app->handle(get("/page/21")), "Location"), "/charts/node");
  EXPECT_EQ(header_of(app->handle(get("/page/22")), "Location"), "/charts/sessions");
  const size_t before = sent();
  const WebResponse page = app->handle(get("/charts/node", {{"node", "NODE_A"}, {"period", "6"}}));
  ASSERT_EQ(page.status, 200);
  EXPECT_EQ(sent(), before);  // the pictures ask the collector, the page does not
  EXPECT_NE(page.body.find("7 days history for NODE_A"), std::string::npos);
  EXPECT_NE(page.body.find("<option selected value=\"6\">7 days</option>"), std::string::npos);
  EXPECT_NE(page.body.find("<option value=\"0\">2 years</option>"), std::string::npos);
  EXPECT_NE(page.body.find("<option selected value=\"NODE_A\">NODE_A</option>"), std::string::npos);
  // The ampersands between the parameters are written as entities because the address stands in an
  // HTML attribute.
  for (int k = 0; k < 6; ++k)
    EXPECT_NE(page.body.find("src=\"/charts/node.svg?node=NODE_A&amp;period=6&amp;chart=" + std::to_string(k) + "\""),
              std::string::npos) << k;
  // Without choices: the first node and two years.
  const WebResponse first = app->handle(get("/charts/node"));
  EXPECT_NE(first.body.find("2 years history for A&amp;B+C"), std::string::npos);
  // The node's own & and + are percent-encoded, so they cannot be taken for a parameter's end or a
  // space.
  EXPECT_NE(first.body.find("node.svg?node=A%26B%2BC&amp;period=0"), std::string::npos);

  std::vector<int> markers;
  for (int k = 0; k < 6; ++k) {
    const WebResponse svg =
        app->handle(get("/charts/node.svg", {{"node", "NODE_A"}, {"period", "6"}, {"chart", std::to_string(k)}}));
    ASSERT_EQ(svg.status, 200);
    EXPECT_EQ(svg.content_type, "image/svg+xml");
    EXPECT_EQ(svg.body.rfind("<?xml", 0), 0u);
    EXPECT_NE(header_of(svg, "Content-Security-Policy").find("default-src 'none'"), std::string::npos);
    // Blue squares are the points of the curve, one for each day drawn.
    markers.push_back(qorv::testing::svg_filled_squares(svg.body, "rgb(0%,0%,100%)"));
  }
  EXPECT_EQ(markers, std::vector<int>(6, 7));  // seven days of ten
  // One request for each picture and in the order of the chart numbers: chart 0 asks for n_, chart
  // 5 for n4964_.
  EXPECT_EQ(sent_since(before), (std::vector<std::string>{"X|D|n_NODE_A", "X|D|nf_NODE_A", "X|D|n4954_NODE_A",
                                                          "X|D|n4961_NODE_A", "X|D|n4966_NODE_A", "X|D|n4964_NODE_A"}));
}

TEST_F(ChartPages, ANodeWithoutDataGetsEmptyCharts) {
  const WebResponse svg = app->handle(get("/charts/node.svg", {{"node", "NODE_B"}, {"period", "0"}, {"chart", "5"}}));
  ASSERT_EQ(svg.status, 200);
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg.body, "rgb(0%,0%,100%)"), 0);
  // A short reply with return code 0 counts as no data: the trace names the key and the size, and
  // the picture is still drawn with status 200.
  EXPECT_NE(trace_text().find("buildchart no data for n4964_NODE_B : retcode 0, 3 bytes"), std::string::npos);
  EXPECT_NE(trace_text().find("buildchart starting"), std::string::npos);
  EXPECT_NE(trace_text().find("buildchart ended"), std::string::npos);
}

TEST_F(ChartPages, SessionTimingPageSendsTheQuotedSelectAndDrawsLanes) {
  const size_t before = sent();
  const WebResponse page = app->handle(get("/charts/sessions", {{"node", "NODE_A"}}));
  ASSERT_EQ(page.status, 200);
  EXPECT_NE(page.body.find("src=\"/charts/sessions.svg?node=NODE_A\""), std::string::npos);
  // The session summary has no choice of period, only of node.
  EXPECT_EQ(page.body.find("name=\"period\""), std::string::npos);
  const WebResponse svg = app->handle(get("/charts/sessions.svg", {{"node", "NODE_A"}}));
  ASSERT_EQ(svg.status, 200);
  EXPECT_EQ(svg.content_type, "image/svg+xml");
  // Page and picture together cause this single select, so the page itself asks nothing.
  EXPECT_EQ(sent_since(before),
            (std::vector<std::string>{"S|select start_time,end_time,idle,mediaw,bytes from summary where "
                                      "(activity='BACKUP' or activity='ARCHIVE') and entity='NODE_A' and examined>0 "
                                      "order by start_time|"}));
  // Every session has a green bar for its transfer; the yellow idle bar and the red media wait bar
  // appear only for the first, whose two values are 60 and not 0.
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg.body, "rgb(0%,100%,0%)"), 3);
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg.body, "rgb(100%,100%,0%)"), 1);
  EXPECT_EQ(qorv::testing::svg_filled_squares(svg.body, "rgb(100%,0%,0%)"), 1);
  EXPECT_NE(trace_text().find("buildseschart starting"), std::string::npos);
  EXPECT_NE(trace_text().find("sesbuildchart ended"), std::string::npos);
}

TEST_F(ChartPages, ValuesOutsideTheChoicesAreRefusedWithNothingSent) {
  struct Case {
    const char* path;
    std::map<std::string, std::string> params;
  };
  // Unknown and wrongly cased nodes, a quote in the name, periods that are out of range or not a
  // number, chart 6 where 5 is the last, and missing parameters. A picture route needs its node
  // given, whereas the page falls back to the first one.
  const Case cases[] = {
      {"/charts/node", {{"node", "OTHER_NODE"}}},
      {"/charts/node", {{"node", "node_a"}}},  // exact names only
      {"/charts/node", {{"node", "NODE_A' or '1'='1"}}},
      {"/charts/node", {{"node", "NODE_A"}, {"period", "9"}}},
      {"/charts/node", {{"node", "NODE_A"}, {"period", "1 year"}}},
      {"/charts/node.svg", {{"node", "OTHER_NODE"}, {"period", "0"}, {"chart", "0"}}},
      {"/charts/node.svg", {{"node", "NODE_A"}, {"period", "9"}, {"chart", "0"}}},
      {"/charts/node.svg", {{"node", "NODE_A"}, {"period", "0"}, {"chart", "6"}}},
      {"/charts/node.svg", {{"node", "NODE_A"}, {"period", "0"}}},
      {"/charts/node.svg", {{"period", "0"}, {"chart", "0"}}},
      {"/charts/sessions", {{"node", "OTHER_NODE"}}},
      {"/charts/sessions.svg", {{"node", "OTHER_NODE"}}},
      {"/charts/sessions.svg", {}},
  };
  const size_t before = sent();
  for (const auto& c : cases) {
    const WebResponse w = app->handle(get(c.path, c.params));
    EXPECT_EQ(w.status, 400) << c.path;
    // The refusal is an HTML page even where a picture was asked for.
    EXPECT_EQ(w.content_type, "text/html; charset=utf-8") << c.path;
    EXPECT_NE(w.body.find("This page does not offer that choice."), std::string::npos) << c.path;
  }
  EXPECT_EQ(sent(), before);
  // Without a session nothing is drawn.
  WebRequest anon = get("/charts/node.svg", {{"node", "NODE_A"}, {"period", "0"}, {"chart", "0"}});
  // get() fills in the session's cookie, so it has to be taken out again.
  anon.cookie.clear();
  EXPECT_EQ(app->handle(anon).status, 303);
  EXPECT_EQ(sent(), before);
}

}  // namespace
}  // namespace qorv::portals
