/*
 * Checks page geometry, page breaks, drawing positions, file naming and the failure paths of the
 * page model against recording engines. Most cases pass `goprint` a source whose callback draws
 * and checks from inside the run, because the geometry and the current page are set up there. The
 * recorded operations, file names and logs are then examined after the run. Expected pixel values
 * follow from 96 dpi, about 3.78 pixels per millimetre.
 */
#include "reporting/pages/page_model.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "reporting/pages/pages_test_fixture.h"

namespace qorv::reporting {
namespace {

using platform::DrawOp;
using platform::RecordingCanvas;

// Finds the first operation with exactly this text. The pointer leads into the canvas's own list,
// so use it only once drawing is finished.
const DrawOp* find_text(const RecordingCanvas& c, const std::string& text) {
  for (const DrawOp& op : c.ops())
    if (op.text == text) return &op;
  return nullptr;
}

// Keeps the drawing order, so the first line found on a page is the header's rule.
std::vector<const DrawOp*> ops_of(const RecordingCanvas& c, DrawOp::Kind k) {
  std::vector<const DrawOp*> out;
  for (const DrawOp& op : c.ops())
    if (op.kind == k) out.push_back(&op);
  return out;
}

TEST(PageFileName, TitleBecomesOneSafeNameWithEnglishStamp) {
  // 14:25:01 on 5 March 2024
  platform::TDateTime at = platform::encode_date(2024, 3, 5) + platform::encode_time(14, 25, 1);
  // The cases cover dropped blanks, a title of blanks alone that leaves just the stamp, path
  // separators and dots, a control character, and an accented letter that must survive.
  struct Case {
    const char* title;
    const char* name;
  } cases[] = {
      {"srv1 : Daily (GB)", "srv1_Daily_GB__05Mar24_142501"},
      {"   ", "_05Mar24_142501"},
      {"..\\..\\etc/passwd", "______etc_passwd_05Mar24_142501"},
      {"a?b\"c<d>e|f*g,h;i\x01j", "a_b_c_d_e_f_g_h_i_j_05Mar24_142501"},
      {"Caf\xE9", "Caf\xE9_05Mar24_142501"},
  };
  for (const Case& c : cases) EXPECT_EQ(report_file_name(c.title, at), c.name) << c.title;
  // Months are English whatever the locale.
  std::vector<std::string> months;
  // In "x_01Jan24_..." the month starts at index 4, after the title, the separator and two digits
  // of the day.
  for (int m = 1; m <= 12; ++m)
    months.push_back(report_file_name("x", platform::encode_date(2024, m, 1)).substr(4, 3));
  EXPECT_EQ(months, (std::vector<std::string>{"Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct",
                                              "Nov", "Dec"}));
}

// Sizes in pixels are cut, edges are rounded: 205 mm is 774.8 and gives 774, while the right edge
// at 202 mm is 763.5 and gives 763. In landscape 292 mm gives 1103 and the edge at 289 mm gives
// 1092.
TEST_F(PagesTest, GeometryOfTheCanvasTargetsAtNinetySixDpi) {
  struct Case {
    bool landscape;
    int fontsize;
    int mmx, mmy, pagmx, pagmy, lineheight, r_edge;
  } cases[] = {
      {false, 10, 205, 297, 774, 1122, 16, 763},
      {false, 8, 205, 297, 774, 1122, 13, 763},
      {false, 12, 205, 297, 774, 1122, 19, 763},
      {true, 10, 292, 210, 1103, 793, 16, 1092},
  };
  for (const Case& c : cases) {
    RecordingEngines eng;
    PageModel m(&eng);
    m.report_dir = dir.str();
    m.printhead = "geometry";
    m.setoption(0, c.landscape ? 1 : 0);
    m.setoption(1, c.fontsize);
    m.setoption(7, 99);  // ignored
    // The checks run inside the callback, since the model takes its geometry from the document
    // opened by `goprint`.
    FnSource src([&](PageModel& p) {
      EXPECT_EQ(p.getwidth(), c.mmx);
      EXPECT_EQ(p.getpixelwidth(), c.pagmx);
      EXPECT_EQ(p.getbottom(), c.pagmy);
      EXPECT_EQ(p.getlineheight(), c.lineheight);
      EXPECT_EQ(p.l_edge(), 11);
      EXPECT_EQ(p.r_edge(), c.r_edge);
      EXPECT_EQ(p.milliy(1), 4);
      EXPECT_EQ(p.gethcenter(), c.mmx / 2);
      // Below the header: title line, rule line.
      EXPECT_EQ(p.gettop(), 3 * c.lineheight);
      EXPECT_EQ(p.printrect(), (platform::PxRect{11, 3 * c.lineheight, c.r_edge, c.pagmy}));
    });
    // A path comes back only after the source has run to its end, so this also proves that the
    // checks above were reached.
    EXPECT_FALSE(m.goprint(src).empty());
    EXPECT_EQ(eng.doc().page_width_mm(), c.landscape ? 297.000254000508 : 210.0);
  }
}

TEST_F(PagesTest, HeaderOnEveryPageAndCanvasStateSurvivesTheBreak) {
  // Size 10 gives the 16 pixel lines that the header positions below depend on.
  pm.setoption(1, 10);
  FnSource src([](PageModel& p) {
    p.printmilli(10, "first line", 'B');
    platform::Pen red{0x0000FF, 3, platform::PenStyle::dot};
    p.canvas().set_pen(red);
    p.canvas().set_brush({0x00FF00, false});
    // Lines until the page is full: the last one still fits, the next goes over.
    int fit = (p.getbottom() - p.gettop()) / p.getlineheight() - 1;
    for (int i = 0; i < fit; ++i) p.getnewline(1);
    EXPECT_EQ(p.page(), 1);
    p.getnewline(1);
    EXPECT_EQ(p.page(), 2);
    EXPECT_EQ(p.gettop(), 3 * p.getlineheight());
    // The header sets its own fonts and pen, so these hold only if the break saved the state and
    // restored it on the new canvas.
    EXPECT_TRUE(p.canvas().font().bold);
    EXPECT_EQ(p.canvas().pen(), red);
    EXPECT_EQ(p.canvas().brush().color, 0x00FF00u);
    p.printmilli(10, "second page", ' ');
  });
  std::string path = pm.goprint(src);
  EXPECT_EQ(path, dir.str() + "srv1_Driveusage_16Dec26_060000.pdf");
  ASSERT_EQ(engines.doc().page_count(), 2);
  for (int i = 0; i < 2; ++i) {
    const RecordingCanvas& c = engines.doc().page(i);
    const DrawOp* title = find_text(c, "srv1 : Drive usage");
    ASSERT_TRUE(title);
    EXPECT_TRUE(title->font.bold);
    // One line height down; the rule further below is at two, y = 32.
    EXPECT_EQ(title->rect.top, 16);
    // Centred between the margins.
    EXPECT_NEAR((title->rect.left + title->rect.right) / 2.0, (11 + 763) / 2.0, 1);
    const DrawOp* date = find_text(c, "16 Dec 2026");
    ASSERT_TRUE(date);
    EXPECT_EQ(date->rect.left, 11);
    EXPECT_FALSE(date->font.bold);
    const DrawOp* num = find_text(c, "Page : " + std::to_string(i + 1));
    ASSERT_TRUE(num);
    EXPECT_EQ(num->rect.right, 763);
    auto rules = ops_of(c, DrawOp::line);
    ASSERT_FALSE(rules.empty());
    EXPECT_EQ(rules[0]->rect, (platform::PxRect{11, 32, 763, 32}));
    // A millimetre rounds to 4 pixels, and the header halves it.
    EXPECT_EQ(rules[0]->pen.width, 2);
  }
  EXPECT_TRUE(find_text(engines.doc().page(1), "second page"));
  EXPECT_NE(file("qorv_trace.txt").find("Printutil getnewpage started"), std::string::npos);
}

TEST_F(PagesTest, LineChecksAtThePageBottom) {
  FnSource src([](PageModel& p) {
    int lh = p.getlineheight();
    // Exactly two lines are left, the border case where the two checks differ: `checknewline`
    // accepts an exact fit, `linesavail` does not.
    p.settop(p.getbottom() - 2 * lh);
    EXPECT_TRUE(p.checknewline(2));    // exactly to the bottom
    EXPECT_FALSE(p.checknewline(3));
    EXPECT_FALSE(p.linesavail(1));     // the line's bottom plus one reaches the bottom
    EXPECT_TRUE(p.linesavail(0));
    p.settop(p.getbottom() - lh);
    p.getnewline(0);                   // ends exactly at the bottom: stays
    EXPECT_EQ(p.page(), 1);
    // A single pixel lower than the case before, and the line no longer fits.
    p.settop(p.getbottom() - lh + 1);
    p.getnewline(0);
    EXPECT_EQ(p.page(), 2);
  });
  EXPECT_FALSE(pm.goprint(src).empty());
}

TEST_F(PagesTest, DrawingOperationsPlaceTextAndRules) {
  FnSource src([](PageModel& p) {
    int top = p.gettop();
    auto& c = static_cast<RecordingCanvas&>(p.canvas());
    // Skips what the header has already drawn on this page.
    size_t from = c.ops().size();
    p.printmilli(10, "left", 'N');
    p.printmillia(100, "mid", 'b');
    p.printmillir(200, "right", 'L');
    // 'x' is no font code, so the large font of the call before stays in use.
    p.printmillic("centre", 'x');
    p.printmilliclip(20, 40, "clipped", 'N');
    p.printmillidots(50, 60, "dots", 'N');
    p.printmillicol(10, 30, "a cell", 'N', 'c', true);
    p.printmillicol(10, 30, "b cell", 'N', 'R', false);
    p.printmilliline(0, 205);
    p.printmilliunderline(5, 6);
    p.grayrect(2);
    p.prtextoutv(300, 400, "down", true);
    const auto& ops = c.ops();
    // Each of the twelve calls must record one operation. The assertion also protects the indexing
    // that follows.
    ASSERT_EQ(ops.size() - from, 12u);
    const DrawOp* o = &ops[from];
    EXPECT_EQ(o[0].rect.left, 38);  // millix(10)
    EXPECT_EQ(o[0].rect.top, top);
    // 100 mm is 377.95 pixels, rounded to 378; the text starts half its width before that.
    EXPECT_EQ(o[1].rect.left, 378 - c.text_width("mid") / 2 + 0);
    EXPECT_TRUE(o[1].font.bold);
    EXPECT_EQ(o[2].rect.right, 756);
    EXPECT_EQ(o[2].font.size_pt, 12);
    EXPECT_EQ(o[3].font, o[2].font);  // an unknown code keeps the font
    // The clip box runs from 20 mm (75.6, so 76) to 40 mm (151.2, so 151) and is one line high.
    EXPECT_EQ(o[4].rect, (platform::PxRect{76, top, 151, top + p.getlineheight()}));
    EXPECT_TRUE(o[4].flags & platform::kTextClip);
    EXPECT_EQ(o[5].text, "dots" + std::string(74, '.'));
    EXPECT_EQ(o[6].rect, (platform::PxRect{38, top, 113, top + 10 * p.getlineheight()}));
    EXPECT_EQ(o[6].flags, platform::kTextCenter | platform::kTextWordBreak | platform::kTextClip);
    EXPECT_EQ(o[7].flags, platform::kTextRight | platform::kTextClip);
    // The right end is 775 because `millix` rounds 774.8 up, while the page width in pixels is cut
    // to 774.
    EXPECT_EQ(o[8].rect, (platform::PxRect{0, top + p.getlineheight() / 2, 775, top + p.getlineheight() / 2}));
    EXPECT_EQ(o[8].pen.width, 1);
    EXPECT_EQ(o[9].rect.top, top + p.getlineheight());
    EXPECT_EQ(o[10].kind, DrawOp::rectangle);
    EXPECT_EQ(o[10].rect, (platform::PxRect{0, top, p.tr().right, top + 2 * p.getlineheight()}));
    EXPECT_EQ(o[10].brush.color, platform::kSilver);
    EXPECT_EQ(o[10].pen.color, platform::kSilver);
    // The gray bar does not bring back the earlier brush and pen; it leaves a clear brush and a
    // black pen.
    EXPECT_TRUE(c.brush().clear);
    EXPECT_EQ(c.pen().color, platform::kBlack);
    EXPECT_EQ(o[11].kind, DrawOp::turned_text);
    // Centring turned text shifts it along y; x stays at 300.
    EXPECT_EQ(o[11].rect.top, 400 - c.text_width("down") / 2);
    EXPECT_EQ(o[11].rect.right, 300);
    EXPECT_EQ(p.gettextwidth(std::string(40, 'x')), static_cast<int>(c.text_width(std::string(40, 'x')) / (96 / 25.4)));
  });
  EXPECT_FALSE(pm.goprint(src).empty());
}

TEST_F(PagesTest, NumLinesCountsTheWrappedLayoutFromOneToTen) {
  FnSource src([](PageModel& p) {
    EXPECT_EQ(p.getnumlines(0, 50, "", 'N'), 1);
    EXPECT_EQ(p.getnumlines(0, 50, "short", 'N'), 1);
    std::string many;
    // The last check shows that two such words need two lines at this width, so fourteen would
    // need fourteen and the count stops at its limit of ten.
    for (int i = 0; i < 14; ++i) many += "wordwordwordword ";
    EXPECT_EQ(p.getnumlines(0, 20, many, 'N'), 10);
    EXPECT_EQ(p.getnumlines(0, 20, "wordwordwordword wordwordwordword", 'N'), 2);
  });
  EXPECT_FALSE(pm.goprint(src).empty());
}

TEST_F(PagesTest, FilesAreNewAndAFailedTargetLeavesNoFileAndNoName) {
  FnSource src([](PageModel& p) { p.printmilli(10, "x", 'N'); });
  std::string first = pm.goprint(src);
  // The first file still exists, so the second run has to take the suffix "_2".
  std::string second = pm.goprint(src);  // the same title in the same second
  EXPECT_EQ(first, dir.str() + "srv1_Driveusage_16Dec26_060000.pdf");
  EXPECT_EQ(second, dir.str() + "srv1_Driveusage_16Dec26_060000_2.pdf");

  // Fails at the very end, after the pages are drawn, when the reserved file is already on disk.
  engines.fail_finish = "disk full";
  pm.buildtarget = kTargetRtf;
  EXPECT_EQ(pm.goprint(src), "");
  EXPECT_FALSE(std::filesystem::exists(dir / "srv1_Driveusage_16Dec26_060000.rtf"));
  EXPECT_NE(file("errorlog.txt").find("117 Goprint exception (RTF): disk full"), std::string::npos);

  engines.fail_finish.clear();
  FnSource throws([](PageModel&) { throw std::runtime_error("drawing failed"); });
  pm.buildtarget = kTargetPdf;
  EXPECT_EQ(pm.goprint(throws), "");
  // "_3" is the name this run reserved, as the plain one and "_2" are taken by the first two runs.
  EXPECT_FALSE(std::filesystem::exists(dir / "srv1_Driveusage_16Dec26_060000_3.pdf"));
  EXPECT_NE(file("errorlog.txt").find("117 Goprint exception (PDF): drawing failed"), std::string::npos);

  // The name is Windows-1252 inside and UTF-8 on disk.
  pm.printhead = "Caf\xE9";
  EXPECT_EQ(pm.goprint(src), dir.str() + "Caf\xC3\xA9_16Dec26_060000.pdf");

  // A fresh installation has no report folder: it is made, for the owner and the group only.
  pm.report_dir = (dir / "missing").string() + "/";
  EXPECT_EQ(pm.goprint(src), dir.str() + "missing/Caf\xC3\xA9_16Dec26_060000.pdf");
  // Mode 0750 whatever the umask of the test run, because the folder's mode is set again after it
  // is made.
  EXPECT_EQ(std::filesystem::status(dir / "missing").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_all | std::filesystem::perms::group_read | std::filesystem::perms::group_exec);
  EXPECT_TRUE(pm.failure().empty());
  // Its parent missing too: nothing written, and why.
  pm.report_dir = (dir / "gone" / "myfiles").string() + "/";
  EXPECT_EQ(pm.goprint(src), "");
  EXPECT_NE(pm.failure().find("cannot create the report folder"), std::string::npos) << pm.failure();
  EXPECT_NE(file("errorlog.txt").find("117 Goprint exception (PDF): cannot create the report folder"), std::string::npos);

  // A long title is cut to what a file name can hold (on disk, in UTF-8); the time stays.
  pm.report_dir = dir.str();
  // The title and stamp have 257 characters and 259 bytes in UTF-8. The cut goes down to 246
  // bytes, 255 less the 9 kept for suffix and extension.
  pm.printhead = std::string(240, 'T') + "\xE9\xE9";
  const std::string longest = pm.goprint(src);
  ASSERT_NE(longest, "") << pm.failure();
  const std::string name = std::filesystem::path(longest).filename().string();
  // 246 bytes and the four of ".pdf" make 250.
  EXPECT_LE(name.size(), 250u);
  // The last 19 characters are the 15 of the stamp and the four of the extension.
  EXPECT_EQ(name.substr(name.size() - 19), "_16Dec26_060000.pdf");
}

TEST_F(PagesTest, PrinterTargetSubmitsTheTitledPagesOrLogsProgressZero) {
  pm.buildtarget = kTargetPrinter;
  FnSource src([](PageModel& p) { p.printmilli(10, "to paper", 'N'); });
  EXPECT_EQ(pm.goprint(src), "");
  // The printer is asked for first, so without one no document is opened and the progress in the
  // log is still 0.
  EXPECT_TRUE(engines.docs.empty());
  EXPECT_TRUE(engines.submitted.empty());
  EXPECT_NE(file("errorlog.txt").find("117 Goprint exception progress=0 (Printer): no default printer"),
            std::string::npos);

  engines.printer = "office";
  engines.letter = true;
  FnSource letter([](PageModel& p) {
    // Letter less its left margin, at 96 dpi.
    EXPECT_EQ(p.getwidth(), 211);
    // Letter is 279.4 mm high; cut to 279 mm that is 1054.5 pixels, and 1054 after the second cut.
    EXPECT_EQ(p.getbottom(), 1054);
    p.printmilli(10, "to paper", 'N');
  });
  // A successful print returns an empty path too, so success shows in what was submitted.
  EXPECT_EQ(pm.goprint(letter), "");
  // The job carries the fixed title, not the report's `printhead`.
  EXPECT_EQ(engines.submitted, std::vector<std::string>{"office|Qorvane report"});
  ASSERT_EQ(engines.paths.size(), 1u);
  // The spool file's private folder is gone after the submission.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(engines.paths[0]).parent_path()));
  EXPECT_NE(file("qorv_trace.txt").find("117 Goprint printer : office"), std::string::npos);

  // Step 7 spans the first page and the source's drawing, so an exception from the source is
  // logged with 7.
  FnSource throws([](PageModel&) { throw std::runtime_error("bad page"); });
  EXPECT_EQ(pm.goprint(throws), "");
  EXPECT_NE(file("errorlog.txt").find("117 Goprint exception progress=7 (Printer): bad page"), std::string::npos);
  // Still the one job from before: pages that failed while being drawn are not submitted.
  EXPECT_EQ(engines.submitted.size(), 1u);
}

}  // namespace
}  // namespace qorv::reporting
