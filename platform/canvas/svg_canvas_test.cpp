#include "platform/canvas/svg_canvas.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <tuple>
#include <vector>

#include "platform/canvas/page_document.h"
#include "testsupport/svg_fills.h"

namespace qorv::platform {
namespace {

int svg_count(const std::string& text, const std::string& what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

// The document without its fill paths, and its filled squares in order, as text.
std::string without_fills(const std::string& svg) {
  std::string out;
  for (size_t at = 0; at < svg.size();) {
    const size_t end = std::min(svg.find('\n', at), svg.size() - 1) + 1;
    const std::string line = svg.substr(at, end - at);
    if (line.rfind("<path style=\"fill:rgb", 0) != 0) out += line;
    at = end;
  }
  return out;
}
std::string squares_text(const std::string& svg) {
  std::string out;
  for (const auto& s : qorv::testing::svg_squares(svg))
    out += s.colour + " " + std::to_string(s.x) + "," + std::to_string(s.y) + " " + std::to_string(s.w) + "x" +
           std::to_string(s.h) + "\n";
  return out;
}

TEST(SvgCanvas, JoinedLinesOfOnePenAreOnePath) {
  SvgCanvas c(100, 100, 96);
  c.set_pen({0xFF0000, 2, PenStyle::solid});
  c.line(0, 0, 10, 10);
  c.line(10, 10, 20, 5);
  c.line(20, 5, 30, 30);
  c.set_pen({0x0000FF, 2, PenStyle::solid});  // another pen: a new path from the last point
  c.line(30, 30, 40, 40);
  c.line(50, 50, 60, 60);  // not joined
  c.set_pen({kBlack, 1, PenStyle::dot});
  c.line(0, 99, 99, 99);
  const std::string svg = c.finish();
  EXPECT_EQ(svg.rfind("<?xml", 0), 0u);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  EXPECT_EQ(svg_count(svg, "<path"), 4);
  EXPECT_NE(svg.find("stroke:rgb(0%,0%,100%)\" d=\"M 0 0 L 10 10 L 20 5 L 30 30\"") , std::string::npos) << svg;
  EXPECT_NE(svg.find("stroke:rgb(100%,0%,0%)\" d=\"M 50 50 L 60 60\""), std::string::npos);
  // An odd pen is centred on the pixels' middle, as on the cairo canvas.
  EXPECT_NE(svg.find("stroke-dasharray:1,2;stroke:rgb(0%,0%,0%)\" d=\"M 0.5 99.5 L 99.5 99.5\""), std::string::npos)
      << svg;
}

// Lines and rectangles given together write what they write one at a time: with a path left
// open before them (joined or not), odd and even and dotted pens, markers on fills of their own
// colour, outlined and clear ones, empty ones and sizes that change.
TEST(SvgCanvas, SeriesAndMarkersInOneCallAreTheirOneByOneText) {
  const Pen thick{0x0000FF, 2, PenStyle::solid}, thin{0x0000FF, 1, PenStyle::solid}, dotted{kGray, 1, PenStyle::dot};
  const std::vector<PxPoint> points = {{3, 4}, {10, 10}, {10, 10}, {250, 7}, {-4, 9999}, {12345, -2}};
  const std::vector<PxRect> rects = {{1, 1, 6, 6}, {8, 1, 13, 6}, {2, 2, 2, 9}, {5, 9, 9, 4}, {0, 0, 40, 30},
                                     {9, 9, 14, 14}, {-3, -3, 1000, 2}};
  struct Case {
    const char* what;
    Pen before, pen;
    PxPoint open_end;  // where the path drawn before ends
    Brush brush;
    size_t from, to;   // of the points and of the rectangles
  };
  const Case cases[] = {
      {"joined", thick, thick, {3, 4}, {0x0000FF, false}, 0, 6},
      {"another pen", thin, thick, {3, 4}, {0x0000FF, false}, 0, 6},
      {"another end", thick, thick, {5, 5}, {0x0000FF, false}, 1, 6},
      {"odd", thin, thin, {3, 4}, {0x0000FF, false}, 0, 4},
      {"dotted", dotted, dotted, {3, 4}, {kGray, false}, 0, 7},
      {"outlined", thick, thin, {0, 0}, {0xFF0000, false}, 0, 7},
      {"clear", thick, thin, {3, 4}, {0x0000FF, true}, 2, 7},
      {"two points", thick, thick, {3, 4}, {0x0000FF, false}, 0, 2},
      {"one", thick, thick, {3, 4}, {0x0000FF, false}, 3, 4},
      {"none", thick, thick, {3, 4}, {0x0000FF, false}, 5, 5},
  };
  for (const Case& k : cases) {
    auto draw = [&](bool together) {
      SvgCanvas c(300, 200, 96);
      c.set_pen(k.before);
      c.line(0, 0, k.open_end.x, k.open_end.y);
      c.set_pen(k.pen);
      const std::span<const PxPoint> run = std::span(points).subspan(k.from, std::min(k.to, points.size()) - k.from);
      if (together) {
        c.lines(run);
      } else {
        for (size_t i = 1; i < run.size(); ++i) c.line(run[i - 1].x, run[i - 1].y, run[i].x, run[i].y);
      }
      if (!run.empty()) c.line(run.back().x, run.back().y, 7, 7);  // joins the series' path
      c.set_brush(k.brush);
      const std::span<const PxRect> marks = std::span(rects).subspan(k.from, k.to - k.from);
      if (together) {
        c.rectangles(marks);
      } else {
        for (const PxRect& r : marks) c.rectangle(r);
      }
      c.line(0, 0, 1, 1);  // a path after them
      return c.finish();
    };
    // The same text but for the markers, which share one path where they are fills alone, and
    // the same squares filled in the same order.
    const std::string together = draw(true), one_by_one = draw(false);
    EXPECT_EQ(without_fills(together), without_fills(one_by_one)) << k.what;
    EXPECT_EQ(squares_text(together), squares_text(one_by_one)) << k.what;
  }
}

TEST(SvgCanvas, RectanglesFillsAndColours) {
  SvgCanvas c(100, 100, 96);
  c.set_brush({0xFF0000, false});
  c.set_pen({0xFF0000, 1, PenStyle::solid});
  c.rectangle({10, 10, 15, 15});  // a marker: its outline lies on its own fill
  c.set_pen({kBlack, 1, PenStyle::solid});
  c.rectangle({20, 20, 30, 40});
  c.set_brush({0x808080, false});
  c.fill_rect({0, 0, 0, 10});  // empty: nothing
  c.fill_rect({1, 2, 4, 8});
  c.set_brush({0, true});
  c.fill_rect({1, 2, 4, 8});  // clear: nothing
  const std::string svg = c.finish();
  EXPECT_EQ(svg_count(svg, "fill:rgb(0%,0%,100%)"), 2);
  EXPECT_NE(svg.find("d=\"M10 10h5v5h-5Z\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("stroke:rgb(0%,0%,0%)\" d=\"M20.5 20.5h9v19h-9Z\""), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill:rgb(50.196078%,50.196078%,50.196078%)\" d=\"M1 2h3v6h-3Z\""), std::string::npos) << svg;
  EXPECT_EQ(svg_count(svg, "<path"), 4);
}

TEST(SvgCanvas, NumbersOfEveryLengthAndADocumentThatOutgrowsItsRoom) {
  struct Case {
    PxRect r;
    const char* d;
  };
  const Case cases[] = {
      {{0, 0, 1, 1}, "M0 0h1v1h-1Z"},
      {{9, 10, 99, 109}, "M9 10h90v99h-90Z"},
      {{-5, -99, 995, 901}, "M-5 -99h1000v1000h-1000Z"},
      {{999, 1000, 10999, 10000}, "M999 1000h10000v9000h-10000Z"},
      {{-1000, -10000, 123456, 2147473647}, "M-1000 -10000h124456v2147483647h-124456Z"},
      {{-2147483647 - 1, 0, -2147483647, 1}, "M-2147483648 0h1v1h-1Z"},
  };
  auto draw = [&](SvgCanvas& c) {
    c.set_brush({0xFF0000, false});
    for (const Case& k : cases) c.fill_rect(k.r);
    for (int i = 0; i < 5000; ++i) c.fill_rect({i, i % 7, i + 1 + i % 3, 8});
    c.set_pen({0x00FF00, 3, PenStyle::solid});
    for (int i = 0; i < 2000; ++i) c.line(i, i * 3 % 1000, i + 1, (i + 1) * 3 % 1000);
    return c.finish();
  };
  SvgCanvas c(10, 10, 96);  // a small first room: the text grows many times
  const std::string svg = draw(c);
  for (const Case& k : cases)
    EXPECT_NE(svg.find(std::string("d=\"") + k.d + "\"/>\n"), std::string::npos) << k.d;
  EXPECT_EQ(svg_count(svg, "<path"), 6 + 5000 + 1);
  EXPECT_NE(svg.find("d=\"M4999 1h2v7h-2Z\"/>\n"), std::string::npos);
  EXPECT_NE(svg.find("M 0.5 0.5 L 1.5 3.5 L 2.5 6.5 "), std::string::npos);
  EXPECT_NE(svg.find(" L 2000.5 0.5\"/>\n</svg>\n"), std::string::npos);
  EXPECT_EQ(svg.find('\0'), std::string::npos);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");

  // A reserve the document outgrows, used a step at a time and then grown beyond, gives the
  // same text.
  SvgCanvas reserved(10, 10, 96);
  reserved.reserve(40000);
  EXPECT_EQ(draw(reserved), svg);

  // Room made at once gives the same text; after the end, the text is given once.
  SvgCanvas big(10, 10, 96);
  big.reserve(1 << 20);
  big.set_brush({0xFF0000, false});
  for (const Case& k : cases) big.fill_rect(k.r);
  const std::string a = big.finish();
  EXPECT_EQ(a.substr(a.size() - 7), "</svg>\n");
  EXPECT_NE(a.find("M-2147483648 0h1v1h-1Z"), std::string::npos);
  EXPECT_TRUE(big.finish().empty());
}

// A fill of the last size repeats that size's text, taken from where the document wrote it:
// after the document has grown past it, and never from a document already given away.
TEST(SvgCanvas, ARepeatedSizeAfterTheDocumentGrewAndAfterItsEnd) {
  SvgCanvas c(10, 10, 96);  // a small first room: the lines below make the text grow
  c.set_brush({0xFF0000, false});
  c.fill_rect({1, 2, 6, 7});
  c.set_pen({0x00FF00, 1, PenStyle::solid});
  for (int i = 0; i < 3000; ++i) c.line(i, 0, i + 1, 1000 + i);
  c.fill_rect({3, 4, 8, 9});
  c.fill_rect({-7, 123456, -2, 123461});
  c.fill_rect({5, 6, 7, 9});  // another size, then the first again
  c.fill_rect({8, 9, 13, 14});
  const std::string svg = c.finish();
  for (const char* d : {"M1 2h5v5h-5Z", "M3 4h5v5h-5Z", "M-7 123456h5v5h-5Z", "M5 6h2v3h-2Z", "M8 9h5v5h-5Z"})
    EXPECT_NE(svg.find(std::string("d=\"") + d + "\"/>\n"), std::string::npos) << d;
  EXPECT_EQ(svg_count(svg, "h-5Z\"/>\n"), 4);
  EXPECT_EQ(svg.substr(svg.size() - 7), "</svg>\n");
  // Drawing after the end is lost, but it is written whole into the fresh text.
  c.fill_rect({1, 2, 6, 7});
  c.fill_rect({3, 4, 8, 9});
  const std::string after = c.finish();
  EXPECT_NE(after.find("d=\"M3 4h5v5h-5Z\"/>\n"), std::string::npos) << after;
}

// Whether two lists of squares paint the same picture: the same squares, and every two that
// share a pixel and differ in colour painted in the same order.
::testing::AssertionResult same_painting(const std::vector<qorv::testing::SvgSquare>& got,
                                         const std::vector<qorv::testing::SvgSquare>& want) {
  using Sq = qorv::testing::SvgSquare;
  auto key = [](const Sq& s) { return std::make_tuple(s.colour, s.x, s.y, s.w, s.h); };
  auto sorted = [&](std::vector<Sq> v) {
    std::sort(v.begin(), v.end(), [&](const Sq& a, const Sq& b) { return key(a) < key(b); });
    return v;
  };
  const std::vector<Sq> g = sorted(got), w = sorted(want);
  if (g.size() != w.size() || !std::equal(g.begin(), g.end(), w.begin(), [&](const Sq& a, const Sq& b) { return key(a) == key(b); }))
    return ::testing::AssertionFailure() << got.size() << " squares, " << want.size() << " wanted, or other squares";
  auto meet = [](const Sq& a, const Sq& b) {
    return a.x < b.x + b.w && b.x < a.x + a.w && a.y < b.y + b.h && b.y < a.y + a.h;
  };
  // Where each wanted square is painted (equal squares in their order).
  std::vector<size_t> at(want.size());
  std::vector<bool> taken(got.size());
  for (size_t i = 0; i < want.size(); ++i) {
    size_t j = 0;
    while (taken[j] || key(got[j]) != key(want[i])) ++j;
    taken[j] = true;
    at[i] = j;
  }
  for (size_t i = 0; i < want.size(); ++i)
    for (size_t k = i + 1; k < want.size(); ++k)
      if (want[i].colour != want[k].colour && meet(want[i], want[k]) && at[i] > at[k])
        return ::testing::AssertionFailure() << "square " << k << " (" << want[k].colour << " at " << want[k].x << ","
                                             << want[k].y << ") is painted under square " << i << " (" << want[i].colour
                                             << " at " << want[i].x << "," << want[i].y << ")";
  return ::testing::AssertionSuccess();
}

struct Band {
  int top, bottom;
  std::vector<FillSpan> spans;
};
// Bands of numbers of every length, spans of no width, a band of no height, colours met again,
// spans that reach back over others, more colours than a path group holds.
std::vector<Band> band_cases() {
  return {
      {44, 52, {{94, 104, 0x00FF00}, {104, 105, 0x00FFFF}, {105, 106, 0x0000FF}, {113, 129, 0x00FF00}}},
      {0, 1, {{0, 1, 0x00FF00}, {5, 5, 0x00FFFF}, {9, 3, 0x0000FF}, {9999, 10000, 0x0000FF}}},
      {-99, 901, {{-5, 995, 0x808080}, {-2147483647 - 1, -2147483647, 0x00FF00}}},
      {60110, 60118, {{999, 10999, 0x00FF00}, {1000, 123456, 0x00FFFF}}},
      {-10000, 2147473647, {{-1000, 123456, 0x0000FF}}},
      {7, 7, {{1, 5, 0x00FF00}}},   // no height: nothing
      {9, 3, {{1, 5, 0x00FFFF}}},   // upside down: nothing
      {3, 9, {}},
      {3, 9, {{4, 4, 0x123456}}},  // nothing of width: the brush still changes
      // A bar of less than a pixel: the next starts where it starts, over it.
      {20, 30, {{10, 20, 0x00FF00}, {20, 21, 0x00FFFF}, {20, 25, 0x0000FF}, {25, 40, 0x00FF00}, {39, 41, 0x00FFFF}}},
      // Starting left of the span before it.
      {20, 30, {{10, 20, 0x00FF00}, {20, 30, 0x0000FF}, {15, 16, 0x00FF00}, {30, 31, 0x00FFFF}}},
      // Over a span of a colour that came after its own.
      {50, 60, {{10, 20, 0x00FF00}, {12, 14, 0x0000FF}, {13, 30, 0x00FF00}, {31, 32, 0x0000FF}}},
      // Six colours side by side, one of them again.
      {40, 44, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}, {3, 4, 4}, {4, 5, 5}, {5, 6, 6}, {6, 7, 1}}},
  };
}

// Fills of spans one by one, as the canvas's own fill_spans would draw them.
void fill_one_by_one(SvgCanvas& c, const Band& b) {
  for (const FillSpan& s : b.spans) {
    c.set_brush({s.colour, false});
    c.fill_rect({s.left, b.top, s.right, b.bottom});
  }
}

// A band of spans paints what the fills of its spans one by one paint, with one path per colour
// for the spans side by side: the cases above, an open line before, a document that outgrows its
// room; the brush is left as the last fill set it.
TEST(SvgCanvas, SpansOfABandPaintWhatTheirFillsOneByOnePaint) {
  const std::vector<Band> bands = band_cases();
  auto draw = [&](SvgCanvas& c, bool spans) {
    c.set_pen({0x00FF00, 3, PenStyle::solid});
    c.line(0, 0, 10, 10);  // open until a fill ends it
    for (int round = 0; round < 60; ++round)
      for (const Band& b : bands) {
        if (spans) {
          c.fill_spans(b.top, b.bottom, b.spans);
        } else {
          fill_one_by_one(c, b);
        }
        c.line(round, 0, round + 1, 5);
      }
  };
  SvgCanvas one_by_one(10, 10, 96), in_bands(10, 10, 96);  // a small first room: the text grows
  draw(one_by_one, false);
  draw(in_bands, true);
  EXPECT_EQ(in_bands.brush(), one_by_one.brush());
  EXPECT_EQ(in_bands.brush(), (Brush{1, false}));
  const std::string want = one_by_one.finish(), got = in_bands.finish();
  EXPECT_TRUE(same_painting(qorv::testing::svg_squares(got), qorv::testing::svg_squares(want)));
  // The lines between the bands are as before: only the fills are grouped.
  auto strokes = [](const std::string& svg) {
    std::string out;
    for (size_t at = svg.find("<path style=\"fill:none"); at != std::string::npos;
         at = svg.find("<path style=\"fill:none", at + 1))
      out += svg.substr(at, svg.find('\n', at) - at + 1);
    return out;
  };
  EXPECT_EQ(strokes(got), strokes(want));
  // Spans side by side share their colour's path.
  EXPECT_NE(got.find("fill:rgb(0%,100%,0%)\" d=\"M94 44h10v8h-10ZM113 44h16v8h-16Z\"/>\n"), std::string::npos);
  EXPECT_NE(got.find("d=\"M-2147483648 -99h1v1000h-1Z\"/>\n"), std::string::npos);
  EXPECT_NE(got.find("d=\"M1000 60110h122456v8h-122456Z\"/>\n"), std::string::npos);
  EXPECT_EQ(svg_count(got, "M1 7h"), 0);
  EXPECT_EQ(svg_count(got, "M4 3h"), 0);
  // The painting check itself sees a square painted under one it should cover.
  std::vector<qorv::testing::SvgSquare> swapped = qorv::testing::svg_squares(
      "<path style=\"fill:a\" d=\"M0 0h2v2h-2Z\"/><path style=\"fill:b\" d=\"M1 1h2v2h-2Z\"/>");
  ASSERT_EQ(swapped.size(), 2u);
  std::vector<qorv::testing::SvgSquare> right = {swapped[1], swapped[0]};
  EXPECT_FALSE(same_painting(swapped, right));
}

// Bands in one call paint what they paint one by one, bands that meet earlier ones included;
// rows of bars apart from each other share a path per colour.
TEST(SvgCanvas, BandsInOneCallPaintWhatTheyPaintOneByOne) {
  std::vector<Band> bands = band_cases();
  for (int row = 0; row < 3; ++row)
    bands.push_back({100 + 10 * row, 108 + 10 * row,
                     {{5, 9, 0x00FF00}, {9, 12, 0x00FFFF}, {12, 13, 0x0000FF}, {20 + row, 30, 0x00FF00}}});
  auto at_once = [](const std::vector<Band>& bands) {
    SvgCanvas c(10, 10, 96);
    std::vector<FillSpan> spans;
    std::vector<FillBand> list;
    for (const Band& b : bands) {
      list.push_back({b.top, b.bottom, spans.size(), b.spans.size()});
      spans.insert(spans.end(), b.spans.begin(), b.spans.end());
    }
    c.fill_bands(list, spans);
    EXPECT_EQ(c.brush(), (Brush{bands.back().spans.back().colour, false}));
    return c.finish();
  };
  SvgCanvas one_by_one(10, 10, 96);
  for (const Band& b : bands) fill_one_by_one(one_by_one, b);
  EXPECT_TRUE(same_painting(qorv::testing::svg_squares(at_once(bands)),
                            qorv::testing::svg_squares(one_by_one.finish())));
  const std::string rows = at_once(std::vector<Band>(bands.end() - 3, bands.end()));
  EXPECT_EQ(svg_count(rows, "<path"), 3);
  EXPECT_NE(rows.find("d=\"M5 100h4v8h-4ZM20 100h10v8h-10ZM5 110h4v8h-4ZM21 110h9v8h-9ZM5 120h4"), std::string::npos)
      << rows;
}

TEST(SvgCanvas, TextIsEscapedPlacedAndMeasuredAsOnCairo) {
  SvgCanvas c(300, 100, 96);
  PngImage png(300, 100);
  for (Font f : {make_font(8, false), make_font(10, true)}) {
    c.set_font(f);
    png.canvas().set_font(f);
    for (const char* t : {"Storage pool", "   3 Dec", "<a & \"b\">"}) {
      EXPECT_EQ(c.text_width(t), png.canvas().text_width(t)) << t;
      EXPECT_EQ(c.text_height(t), png.canvas().text_height(t)) << t;
    }
    const TextExtent a = c.measure("one two three four five six", 50, true);
    const TextExtent b = png.canvas().measure("one two three four five six", 50, true);
    EXPECT_EQ(a.lines, b.lines);
    EXPECT_EQ(a.height, b.height);
  }
  c.set_font(make_font(8, false, 0x808080));
  c.set_brush({0, true});
  c.text_out(5, 7, "<a & \"b\"> caf\xE9");
  c.text_out_270(40, 50, "   3 Dec");
  c.set_brush({kSilver, false});
  c.draw_text({0, 60, 60, 100}, "one two three four five six", kTextWordBreak | kTextCenter | kTextClip);
  const std::string svg = c.finish();
  EXPECT_NE(svg.find(">&lt;a &amp; &quot;b&quot;&gt; caf\xC3\xA9</text>"), std::string::npos) << svg;
  EXPECT_NE(svg.find("fill=\"#808080\""), std::string::npos);
  EXPECT_NE(svg.find("transform=\"translate(40 50) rotate(90)\""), std::string::npos);
  EXPECT_NE(svg.find(">   3 Dec</text>"), std::string::npos);
  EXPECT_NE(svg.find("xml:space=\"preserve\""), std::string::npos);
  // Wrapped into lines, each its own element, within the clip, on the brush.
  EXPECT_GT(svg_count(svg, "<text"), 3);
  EXPECT_NE(svg.find("<g clip-path=\"url(#c0)\">"), std::string::npos);
  EXPECT_NE(svg.find("fill:rgb(75.294118%,75.294118%,75.294118%)\" d=\"M0 60h60v"), std::string::npos) << svg;
  // The text's top at y: its baseline lies below it.
  const size_t at = svg.find("<text x=\"5\" y=\"");
  ASSERT_NE(at, std::string::npos);
  EXPECT_GT(std::stoi(svg.substr(at + 15)), 7);
}

}  // namespace
}  // namespace qorv::platform
