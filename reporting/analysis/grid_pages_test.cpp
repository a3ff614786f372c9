/*
 * Writes grid files into a temporary server folder, or fills a sample store, prints single
 * analysis pages through the page model and inspects the recorded drawing operations. Boxes are
 * counted by colour, which is how the tests tell the states apart, and each legend box adds one to
 * its colour. Node lists, folders and samples come from the canned servers, so a test sets those
 * before it prints.
 */
#include "reporting/analysis/grid_pages.h"

#include <gtest/gtest.h>

#include "reporting/analysis/analysis_test_fixture.h"

namespace qorv::reporting {
namespace {

// Builds one row in the file's format: the key, then always 30 day fields, then the row end. Days
// not given become empty fields, so {"F", "M"} leaves 28 cells without a state.
std::string grid_line(const std::string& key, const std::vector<std::string>& days) {
  std::string l = key + core::delimit;
  for (int d = 0; d < 30; ++d) l += (d < static_cast<int>(days.size()) ? days[static_cast<size_t>(d)] : "") + core::delimit;
  return l + core::rowdelimit;
}

class GridPagesTest : public AnalysisTest {
 protected:
  GridPagesTest() {
    std::filesystem::create_directories(dir / "SRVA");
    // The slash at the end is needed because the page code appends the file name directly to the
    // folder.
    servers.dirs[0] = (dir / "SRVA").string() + "/";
  }
  void write_grid(const std::string& name, const std::vector<std::string>& rows) {
    std::vector<std::string> header;
    for (int d = 1; d <= 30; ++d) header.push_back(std::to_string(d));
    // The header has an empty key and the days 1 to 30, so finding the text "30" on a page means
    // that the header was drawn.
    std::string text = grid_line("", header) + "\r\n";
    for (const std::string& r : rows) text += r + "\r\n";
    testing::write_all(dir / "SRVA" / name, text);
  }
  void page(std::function<void(PageModel&)> f) {
    FnSource src(std::move(f));
    pm.goprint(src);
  }
  // The rectangles drawn on the first page at the height of the legend.
  std::vector<platform::DrawOp> legend_boxes() {
    // The first rectangle drawn belongs to the legend, so its top picks out the others; grid rows
    // lie lower.
    std::vector<platform::DrawOp> out;
    const auto& ops = engines.doc().page(0).ops();
    int y = -1;
    for (const auto& op : ops) {
      if (op.kind != platform::DrawOp::rectangle) continue;
      if (y < 0) y = op.rect.top;
      if (op.rect.top == y) out.push_back(op);
    }
    return out;
  }
  // Its callbacks refer to servers and read it when called, so nodes or a store set later in a
  // test are seen.
  AnalysisEnv env = servers.env();
};

TEST_F(GridPagesTest, StateColours) {
  struct {
    const char* state;
    platform::WinColor want;
  } cases[] = {{"C", 0x00FF00}, {"F", 0x0000FF}, {"I", 0xFF0000}, {"S", 0xFF0000}, {"M", 0x00FFFF},
               {"P", 0xFFFF00}, {"X", 0xFFFFFF}, {"", 0xFFFFFF},   {"Cx", 0x00FF00}};
  // "Cx" shows that only the first letter decides.
  for (const auto& c : cases) EXPECT_EQ(event_state_colour(c.state), c.want) << c.state;
  EXPECT_EQ(vm_state_colour("1"), 0x00FF00u);
  EXPECT_EQ(vm_state_colour("0"), 0xFFFFFFu);
  EXPECT_EQ(vm_state_colour(""), 0xFFFFFFu);
}

TEST_F(GridPagesTest, EventGridOfTheSelectedNodesWithItsLegendInSixths) {
  // The rows are written out of order and the node list below has node1 in lower case, which tests
  // the sorting and the match without regard to case.
  write_grid("evgrid.dat", {grid_line("NIGHTLY NODE2", {"F", "M"}), grid_line("DAILY NODE1", {"C", "S", "I", "P", "X"}),
                            grid_line("DAILY OTHER", {"C", "C", "C"})});
  servers.nodes = {"node1", "NODE2"};
  // The canned node list ignores the selector, so it is servers.nodes that picks the rows here.
  page([&](PageModel& p) { ev30day_buildandprint(env, 0, "E,NODE", p); });
  const auto legend = legend_boxes();
  ASSERT_EQ(legend.size(), 6u);
  const int width = pm.getpixelwidth();
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(legend[i].rect.left, static_cast<int>(i) * width / 6);
  EXPECT_TRUE(drawn("?"));
  // Header, then the selected rows sorted: DAILY NODE1 before NIGHTLY NODE2; DAILY OTHER left out.
  const auto t = texts();
  // Gives the position of a text among all drawn ones, or the size of the list when it was not
  // drawn.
  auto at = [&](const std::string& s) { return std::find(t.begin(), t.end(), s) - t.begin(); };
  EXPECT_LT(at("30"), at("DAILY NODE1"));
  EXPECT_LT(at("DAILY NODE1"), at("NIGHTLY NODE2"));
  EXPECT_EQ(at("DAILY OTHER"), static_cast<long>(t.size()));
  // Legend boxes aside: lime C, red F, blue S and I, yellow M, aqua P.
  EXPECT_EQ(boxes(0x00FF00) - 1, 1);
  EXPECT_EQ(boxes(0x0000FF) - 1, 1);
  EXPECT_EQ(boxes(0xFF0000) - 1, 2);
  EXPECT_EQ(boxes(0x00FFFF) - 1, 1);
  EXPECT_EQ(boxes(0xFFFF00) - 1, 1);
}

TEST_F(GridPagesTest, ManyRowsContinueOnNewPagesWithoutLegendOrHeader) {
  std::vector<std::string> rows;
  // Numbers from 1000 to 1119 all have four digits, so sorting as text keeps them in number order.
  for (int i = 0; i < 120; ++i) rows.push_back(grid_line("DAILY N" + std::to_string(1000 + i), {"C"}));
  write_grid("evgrid.dat", rows);
  for (int i = 0; i < 120; ++i) servers.nodes.push_back("N" + std::to_string(1000 + i));
  page([&](PageModel& p) { ev30day_buildandprint(env, 0, "A,x", p); });
  auto& d = engines.doc();
  ASSERT_GE(d.page_count(), 2);
  // One green box for each of the 120 rows and a single one for the legend, which a repeat on the
  // second page would raise.
  EXPECT_EQ(boxes(0x00FF00), 120 + 1);
  const auto later = d.page(1).texts();
  EXPECT_EQ(std::count(later.begin(), later.end(), "Complete"), 0);
  EXPECT_EQ(std::count(later.begin(), later.end(), "30"), 0);
}

TEST_F(GridPagesTest, NoNodesOrNoFile) {
  write_grid("evgrid.dat", {grid_line("DAILY NODE1", {"C"})});
  servers.nodes = {"NOSUCH"};
  page([&](PageModel& p) { ev30day_buildandprint(env, 0, "S,NOSUCH", p); });
  // No row matches, but the file exists, so legend and header are still printed.
  EXPECT_TRUE(drawn("Complete"));
  EXPECT_TRUE(drawn("30"));
  EXPECT_FALSE(drawn("DAILY NODE1"));
  // Without the file the event grid prints nothing, the VM grid its legend.
  std::filesystem::remove(dir / "SRVA" / "evgrid.dat");
  // Both grids go into one document, so the missing "Complete" shows that the event grid added
  // nothing while the VM legend is there.
  page([&](PageModel& p) {
    ev30day_buildandprint(env, 0, "A,x", p);
    vmev30day_buildandprint(env, 0, "A,x", p);
  });
  EXPECT_FALSE(drawn("Complete"));
  EXPECT_TRUE(drawn("Good backup"));
  EXPECT_TRUE(drawn("No backup on that date"));
}

TEST_F(GridPagesTest, VmGridSelectsMachinesAndSkipsItsNodeColumn) {
  auto vm = [](const std::string& name, std::vector<std::string> days, const std::string& node) {
    std::string l = grid_line(name, days);
    // The node goes in front of the row end, which has to be a single character for this position
    // to be right.
    l.insert(l.size() - 1, node + core::delimit);  // the 32nd column
    return l;
  };
  write_grid("vmevgrid.dat", {vm("WEBVM01", {"1", "0", "1"}, "DM1"), vm("DBVM01", {"1"}, "DM1")});
  page([&](PageModel& p) { vmev30day_buildandprint(env, 0, "E,WEB", p); });
  EXPECT_TRUE(drawn("WEBVM01"));
  EXPECT_FALSE(drawn("DBVM01"));
  EXPECT_FALSE(drawn("DM1"));
  // Days 1, 0, 1 of WEBVM01 give two green boxes; DBVM01's would be a third if the filter let it
  // through.
  EXPECT_EQ(boxes(0x00FF00) - 1, 2);
}

TEST_F(GridPagesTest, PoolUsageOfTheStoredSamples) {
  core::tmin15rec store;
  store.names[0] = "DISKPOOL";
  store.names[2] = "FILEPOOL";  // entry 1 is empty and skipped
  store.nextfree = 1340;
  const platform::TDateTime now = platform::now();
  for (int k = 0; k < 96; ++k) {  // the last day only, wrapping past the ring's end
    // With 1344 slots, k = 0 lands in slot 1244 and k = 95 in 1339, right before nextfree, where
    // the newest samples belong. The other slots keep time 0.
    auto& s = store.samples[static_cast<size_t>((1340 + 1248 + k) % core::kMin15Samples)];
    // Times count in days, so k / 96.0 steps by a quarter of an hour, from a day ago up to 15
    // minutes before now.
    s.time = now - 1 + k / 96.0;
    s.v[core::kElUtil + 0] = 40 + k % 10;
    s.v[core::kElUtil + 2] = 70;
  }
  servers.store = store;
  page([&](PageModel& p) { stguse_buildandprint(env, 0, p); });
  EXPECT_TRUE(drawn("SRVA : 14 day storage pool usage"));
  EXPECT_TRUE(drawn("DISKPOOL"));
  EXPECT_TRUE(drawn("FILEPOOL"));
  EXPECT_TRUE(drawn("Percent"));
  int lines = 0;
  for (const auto& op : engines.doc().page(0).ops())
    if (op.kind == platform::DrawOp::polyline && op.points.size() == 96) ++lines;  // the frame has 5
  // One line for each named pool with all 96 samples. Unfilled slots that got through would make
  // the lines longer and the count 0.
  EXPECT_EQ(lines, 2);
}

}  // namespace
}  // namespace qorv::reporting
