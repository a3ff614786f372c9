// The customer portal's charts against the real collector and the stand-in on the test clock:
// a real history run fills the node series (two more days are added with the collector's own
// day-series code), the stand-in's session timing rows feed the Gantt chart; the pictures come
// from the real portal, two customers draw at once, refused values send nothing, and headless
// chromium shows both pages.
#include <httplib.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <thread>

#include "core/daydb/day_database.h"
#include "core/protocol/collector_e2e_fixture.h"
#include "platform/clock.h"
#include "platform/sys/instance_store.h"
#include "testsupport/child_process.h"
#include "testsupport/svg_fills.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::portals {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using core::testenv::e2e::RunningCollector;

// Set as the portal's port in the collector's settings and used in the addresses below; logon()
// also spells it out in its Origin header.
constexpr int kChartsPort = 1951;
// Slow enough that the run's commands keep within their time-out on a loaded machine.
constexpr const char* kHistoryClock = "2026-12-16T06:27:45 x10";
// Later than the two added days, 17 and 18 December at 06:30, so that all three points lie in the
// past when the pages are shown.
constexpr const char* kPortalClock = "2026-12-18T09:00:00 x10";
// In the order of the chart numbers 0 to 5; a prefix and a node's name make the key of a series.
const char* const kSixPrefixes[] = {"n_", "nf_", "n4954_", "n4961_", "n4966_", "n4964_"};

// Splits a reply into rows of cells: byte 07 ends a cell, byte 06 a row, and line ends and zeros
// are skipped. NODE 07 LINUX 07 06 gives one row of two cells. A cell or row without its end mark
// at the close of the payload is left out, and an empty payload gives no rows.
std::vector<std::vector<std::string>> ce_rows(const std::string& payload) {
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

// Goes on one character after each hit, so overlapping ones count too: aa is found twice in aaa.
int ce_count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// A picture without cairo's surface number, which counts the pictures the process drew.
std::string ce_picture(const std::string& svg) {
  // Built once and only read afterwards, so the drawing threads can share it. It turns surface12
  // into surface, and two drawings of the same data then compare equal.
  static const std::regex surface("id=\"surface[0-9]+\"");
  return std::regex_replace(svg, surface, "id=\"surface\"");
}

// Slots of a series with a value above zero.
int ce_filled_slots(const std::string& payload) {
  core::trec730 t = core::decode_trec730(platform::RecordImage(payload.data(), payload.size()));
  int n = 0;
  // The comparison adds 1 or 0, so this counts the slots and does not sum their values.
  for (int32_t v : t.dat) n += v > 0;
  return n;
}

class CustomerChartsEndToEnd : public ::testing::Test {
 protected:
  // Works in stages that depend on each other: a first collector run makes one day of real
  // history, the collector is stopped, two days are written straight into its database, and then
  // collector and portal start on a later clock. Every wait has a limit in real time, so a stage
  // that hangs fails the test here.
  void SetUp() override {
    core::testenv::e2e::CollectorSetup s;
    s.servers = {{"TSM1", 1644, "8.1.10", 820, 24}};
    s.clock = kHistoryClock;
    s.platform_extra = "\nportal_listen = " + qorv::testing::test_address() + "\n";
    s.settings = [](core::tsetrec& st) { st.customer_portal_port() = kChartsPort; };
    s.sim_sets["TSM1"] = {"session_timing=1"};
    // The customers have separate domains, STANDARD and LINUX for demo and WINDOWS for other, so
    // that each has nodes the other must not see.
    s.files = [](const fs::path& data) {
      qorv::testing::write_all(data / "customerlist.txt",
                               "demo\xA4" "1Demo-Pass1\xA4" "2TSM1\xA4" "3standard, LINUX\r\n"
                               "other\xA4" "1Other-Pass\xA4" "2TSM1\xA4" "3WINDOWS\r\n");
      platform::InstanceStore key((data / "instancekey.txt").string());
      ASSERT_TRUE(key.load());
      // The run is due at 06:00, before the clock's start at 06:27:45, so it comes in this first
      // run of the collector.
      ASSERT_TRUE(key.write_datetime("next365shot", platform::encode_date(2026, 12, 16) + platform::encode_time(6, 0, 0)));
    };
    std::string err;
    ASSERT_TRUE(collector.start(s, &err)) << err;
    for (const auto& r : ce_rows(RunningCollector::ask({"S", "TSM1", "select node_name,domain_name from nodes"}).payload)) {
      // The same division by domain as in the customer list above; a row without a domain is
      // passed over.
      if (r.size() < 2) continue;
      (r[1] == "STANDARD" || r[1] == "LINUX" ? mine : theirs).push_back(r[0]);
    }
    // One node loses its series further down and another must keep its own, so demo needs two.
    ASSERT_GE(mine.size(), 2u);
    ASSERT_FALSE(theirs.empty());
    // Sorted, so that the choice of nodes does not hang on the order of the reply.
    std::sort(mine.begin(), mine.end());
    std::sort(theirs.begin(), theirs.end());
    // The stand-in adds the timed sessions at its first roll of the history, which needs a minute
    // of its clock past the creation: asked too early, the select finds none yet.
    std::vector<std::vector<std::string>> timing;
    // Asks once a second for at most two minutes; the pause is the loop's step, so it is skipped
    // once rows have come.
    for (auto until = std::chrono::steady_clock::now() + 120s;; std::this_thread::sleep_for(1s)) {
      timing = ce_rows(RunningCollector::ask({"S", "TSM1",
          "select entity from summary where address='session-timing' and activity='ARCHIVE'"}).payload);
      if (!timing.empty() || std::chrono::steady_clock::now() > until) break;
    }
    ASSERT_FALSE(timing.empty());
    timing_node = timing[0][0];

    // The daily history run of 06:00 starts in minute 28.
    auto until = std::chrono::steady_clock::now() + 420s;
    while (collector.trace().find("History collection ended OK") == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(200ms);
    ASSERT_NE(collector.trace().find("History collection ended OK"), std::string::npos)
        << collector.trace().substr(collector.trace().size() > 8000 ? collector.trace().size() - 8000 : 0);
    // The run filled the six chart keys of the nodes that backed up.
    std::string missing;
    for (const auto& n : mine) {
      bool all = true;
      for (const char* p : kSixPrefixes) {
        const auto r = RunningCollector::ask({"X", "TSM1", "D", std::string(p) + n});
        // A node counts as filled only when each of its six keys returns a whole record with
        // exactly one value above zero, as a single run leaves it.
        const bool ok = r.retcode() == 0 && r.payload.size() == 8768 && ce_filled_slots(r.payload) == 1;
        // Gathered only for the message, in case no node has all six.
        if (!ok) missing += " " + std::string(p) + n;
        all = all && ok;
      }
      if (all) with_data.push_back(n);
    }
    ASSERT_FALSE(with_data.empty()) << "without a value:" << missing;
    // Stopped before its database is opened and changed from this process.
    collector.stop();

    // Two more days of the same series, written as the collector writes them; one node of the
    // customer's without any; no further run while the pages are shown.
    {
      // The data path is process-wide state: it is pointed at the collector's directory for the
      // database code and put back at the end of the block.
      const core::ServiceEnv saved = core::env();
      core::env().datapath = collector.data().string() + "/";
      core::tdatabase db(0, "TSM1");
      ASSERT_TRUE(db.load());
      std::vector<std::string> keys;
      db.getkeys(keys, "", false);
      // Usually the last node. If that is also the first with data, the first node is taken
      // instead, so with_data.front() always keeps its series for the tests.
      no_data = mine.back() == with_data.front() ? mine.front() : mine.back();
      for (const char* p : kSixPrefixes) db.deleteentry(std::string(p) + no_data);
      // The chosen node may have been among those with data, which it no longer is.
      std::erase(with_data, no_data);
      for (int day = 1; day <= 2; ++day) {
        // The database code takes its day from this clock: 17 December on the first pass, 18
        // December on the second.
        platform::ScopedFakeClock clock(platform::encode_date(2026, 12, 16 + day) + platform::encode_time(6, 30, 0));
        std::vector<std::pair<std::string, int32_t>> values;
        for (const auto& k : keys) {
          const core::trec730 t = db.getfullrecord(k);
          // The newest value lies one slot before the next free one, in a ring of 730: a next free
          // slot of 1 gives 0, and 0 gives 729.
          const int32_t v = t.dat[static_cast<size_t>((t.nextfree + 729) % 730)];
          // The division comes first and is whole: 105 gives 115 for day 1 and 125 for day 2,
          // while a value under 10 stays the same.
          if (v > 0) values.emplace_back(k, v + v / 10 * day);
        }
        // Opened after all values are read, and ended with the pass, before that day's clock goes.
        core::CollectionDay d(db);
        for (const auto& [k, v] : values) db.addvalue(k, v);
      }
      db.destroy();
      core::env() = saved;
    }
    platform::InstanceStore key((collector.data() / "instancekey.txt").string());
    ASSERT_TRUE(key.load());
    // The next run is put well after the portal's clock, so that no run adds a fourth day to the
    // series while the tests count points.
    ASSERT_TRUE(key.write_datetime("next365shot", platform::encode_date(2027, 1, 30)));
    ASSERT_TRUE(core::testenv::e2e::wait_port_free(1955, 120s));
    // The first run's trace already holds the line awaited below, so the search begins after it.
    const size_t from = collector.trace().size();
    ASSERT_TRUE(collector.proc.start({(qorv::testing::build_dir() / "apps" / "qorvmgr_serv").string(), "1",
                                      "--data-dir", collector.data().string()},
                                     {std::string("QORV_CLOCK=") + kPortalClock, "QORV_SIM_DIR=" + collector.sims().string()},
                                     collector.dir.path() / "stdout2.txt"));
    // The trace is begun anew at the start when it is kept short; then its first line counts.
    auto started = [&] {
      const std::string t = collector.trace();
      // A trace shorter than before was begun anew and is searched from its start; a longer one
      // only from the old end.
      return t.find(">>> delayedstart end", t.size() >= from ? from : 0) != std::string::npos;
    };
    until = std::chrono::steady_clock::now() + 60s;
    while (!started() && std::chrono::steady_clock::now() < until) std::this_thread::sleep_for(50ms);
    ASSERT_TRUE(started()) << qorv::testing::read_all(collector.dir.path() / "stdout2.txt");
    ASSERT_TRUE(portal.start({(qorv::testing::build_dir() / "apps" / "qorvmgr_cweb").string(), "1", "--data-dir",
                              collector.data().string()},
                             {std::string("QORV_CLOCK=") + kPortalClock}, collector.dir.path() / "cweb.txt"));
    // The portal is ready for requests once it has written its address.
    ASSERT_TRUE(qorv::testing::wait_for_text(collector.dir.path() / "cweb.txt", "http://", 60s))
        << qorv::testing::read_all(collector.dir.path() / "cweb.txt");
  }
  void TearDown() override {
    if (portal.running()) {
      // Asked to end first, and killed only if it is still there after ten seconds.
      portal.signal(SIGTERM);
      if (!portal.wait_exit(10s)) portal.signal(SIGKILL);
    }
  }
  // A new client for each request, so that the threads below share none.
  static httplib::Client web() {
    httplib::Client c(qorv::testing::test_address(), kChartsPort);
    c.set_connection_timeout(5);
    c.set_read_timeout(70);
    return c;
  }
  // Returns the session cookie as name=value for the Cookie header, or an empty text when the
  // portal gave no answer.
  std::string logon(const std::string& user, const std::string& pass) {
    auto r = web().Post("/logon", {{"Origin", "http://" + qorv::testing::test_address() + ":1951"}},
                        httplib::Params{{"user", user}, {"password", pass}});
    EXPECT_TRUE(r);
    if (!r) return "";
    EXPECT_EQ(r->status, 303) << r->body;
    const std::string c = r->get_header_value("Set-Cookie");
    return c.substr(0, c.find(';'));
  }
  std::string portal_trace() const { return collector.file("qorvc_trace1.txt"); }
  static std::string markers(const std::string& svg) { return std::to_string(qorv::testing::svg_filled_squares(svg, "rgb(0%,0%,100%)")); }

  // The collector is declared before the portal, so the portal's process object is destroyed
  // first.
  RunningCollector collector;
  qorv::testing::ChildProcess portal;
  // The nodes of demo, the nodes of other, and those of demo with all six series filled.
  std::vector<std::string> mine, theirs, with_data;
  std::string timing_node, no_data;
};

TEST_F(CustomerChartsEndToEnd, ChartsOfTheCustomersNodesOnly) {
  const std::string demo = logon("demo", "Demo-Pass1");
  const std::string other = logon("other", "Other-Pass");
  const httplib::Headers with{{"Cookie", demo}};
  const std::string node = with_data.front();
  auto page = web().Get("/charts/node?node=" + node + "&period=0", with);
  ASSERT_TRUE(page);
  ASSERT_EQ(page->status, 200);
  EXPECT_NE(page->body.find("2 years history for " + node), std::string::npos);
  // Three days of each series, and at most seven points for "7 days".
  for (int k = 0; k < 6; ++k) {
    auto svg = web().Get("/charts/node.svg?node=" + node + "&period=6&chart=" + std::to_string(k), with);
    ASSERT_TRUE(svg);
    EXPECT_EQ(svg->status, 200);
    EXPECT_EQ(svg->get_header_value("Content-Type"), "image/svg+xml");
    // One point from the real run and two from the added days; a period of seven days has room for
    // all three.
    EXPECT_EQ(markers(svg->body), "3") << k;
  }
  auto empty = web().Get("/charts/node.svg?node=" + no_data + "&period=0&chart=0", with);
  EXPECT_EQ(markers(empty->body), "0");
  auto gantt = web().Get("/charts/sessions.svg?node=" + timing_node, with);
  ASSERT_TRUE(gantt);
  EXPECT_EQ(gantt->status, 200);
  EXPECT_GE(qorv::testing::svg_filled_squares(gantt->body, "rgb(0%,100%,0%)"), 30);  // transfers
  EXPECT_GE(qorv::testing::svg_filled_squares(gantt->body, "rgb(100%,100%,0%)"), 30);  // idle
  EXPECT_GE(qorv::testing::svg_filled_squares(gantt->body, "rgb(100%,0%,0%)"), 30);  // media wait

  // Two customers at once: each sees the picture of their own node.
  const std::string their_node = theirs.front();
  const std::string mine_alone =
      ce_picture(web().Get("/charts/node.svg?node=" + node + "&period=0&chart=0", with)->body);
  const std::string theirs_alone =
      ce_picture(web().Get("/charts/node.svg?node=" + their_node + "&period=0&chart=0", {{"Cookie", other}})->body);
  // Were the two pictures alike, a mix-up between the sessions below would go unseen.
  ASSERT_NE(mine_alone, theirs_alone);
  // Sized before the threads start: each writes only its own element, so no lock is needed and
  // nothing moves.
  std::vector<std::string> got(8);
  std::vector<std::thread> drawers;
  for (size_t i = 0; i < got.size(); ++i)
    drawers.emplace_back([&, i] {
      // Even numbers draw as demo and odd ones as other, so both sessions are at work at the same
      // time.
      const bool me = i % 2 == 0;
      auto r = web().Get("/charts/node.svg?node=" + (me ? node : their_node) + "&period=0&chart=0",
                         {{"Cookie", me ? demo : other}});
      got[i] = r ? ce_picture(r->body) : "";
    });
  for (auto& t : drawers) t.join();
  for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == (i % 2 == 0 ? mine_alone : theirs_alone)) << i;

  // Another customer's node, or a period of 9: refused, and nothing reaches the collector.
  const size_t asked = ce_count(portal_trace(), "starting docmd1");
  // Another customer's node, a period of 9, and a percent-encoded name with quotes that would
  // change the select if it were put in as it is.
  const std::vector<std::string> refused = {
      "/charts/node?node=" + their_node,
      "/charts/node.svg?node=" + their_node + "&period=0&chart=0",
      "/charts/node?node=" + node + "&period=9",
      "/charts/node.svg?node=" + node + "&period=9&chart=0",
      "/charts/sessions?node=" + their_node,
      "/charts/sessions.svg?node=x%27%20or%20%271%27%3D%271",
  };
  for (const auto& path : refused) {
    auto r = web().Get(path, with);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << path;
  }
  EXPECT_EQ(ce_count(portal_trace(), "starting docmd1"), asked);
}

TEST_F(CustomerChartsEndToEnd, ChromiumShowsBothPages) {
  // Looked up only after SetUp, so a machine without the browser still goes through the whole
  // preparation before the skip.
  for (const char* p : {"/usr/bin/chromium", "/usr/bin/chromedriver"})
    if (!fs::exists(p)) GTEST_SKIP() << p << " is not installed";
  // Kept in the build directory, since the test's own directory is temporary.
  const fs::path screens = qorv::testing::build_dir() / "portals" / "screens";
  fs::create_directories(screens);
  const fs::path out = collector.dir.path() / "charts-browser.txt";
  qorv::testing::ChildProcess browser;
  // The script gets the portal's address, the logon, a node with data, one without and one with
  // timed sessions, then where to put its screenshots and the browser's profile. Its output is
  // what the checks below read.
  ASSERT_TRUE(browser.start(
      {"/usr/bin/python3", (qorv::testing::source_dir() / "portals" / "customer_charts_check.py").string(),
       "http://" + qorv::testing::test_address() + ":" + std::to_string(kChartsPort) + "/", "demo", "Demo-Pass1",
       with_data.front(), no_data, timing_node, (screens / "charts").string(),
       (collector.dir.path() / "charts-profile").string()},
      {}, out));
  int st = 0;
  ASSERT_TRUE(browser.wait_exit(5min, &st)) << qorv::testing::read_all(out);
  // A normal end with code 0 is required; death by a signal fails as well, and the script's output
  // is shown.
  ASSERT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 0) << qorv::testing::read_all(out);
  const std::string seen = qorv::testing::read_all(out);
  const std::string n = with_data.front();
  // The line end belongs to each text, so a longer line, such as one with a seventh count, does
  // not pass for a match.
  for (const std::string& w : std::vector<std::string>{
           "history title 2 years history for " + n + "\n",
           "history pictures 6 drawn 6 size 300x200\n",
           "history alts Total TSM space used (GB),Number of stored files,Daily number of files backed up,Daily "
           "backup amount (GB),Network transfer rate (KB/sec),Daily backup elapse time (minutes)\n",
           "history points 3,3,3,3,3,3\n",
           "7 days url period=6\n",
           "7 days title 7 days history for " + n + "\n",
           "7 days points 3,3,3,3,3,3\n",
           "empty title 7 days history for " + no_data + "\n",
           "empty points 0,0,0,0,0,0\n",
           "sessions title Session timing summary\n",
           "sessions picture drawn 930\n",
           "csp violations 0\n"})
    EXPECT_NE(seen.find(w), std::string::npos) << w << "\n" << seen;
  // The number of bars is left open here; the test above checks them by colour.
  EXPECT_NE(seen.find("sessions bars "), std::string::npos) << seen;
}

}  // namespace
}  // namespace qorv::portals
