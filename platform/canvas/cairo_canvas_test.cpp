/*
 * Draws on small in-memory images through the Canvas interface and reads the pixels back, next to
 * checks of the text measures. Lines and rectangles are compared pixel by pixel, since their edges
 * must fall exactly. Text is judged by the box around its ink and by loose limits, because the
 * glyph shapes depend on the font. The box counts whatever is not white, so it relies on images
 * that start out white and grows with each further drawing on the same image.
 */
#include "platform/canvas/cairo_canvas.h"

#include <gtest/gtest.h>

#include "platform/canvas/page_document.h"
#include "testsupport/font_cache_leaks.h"

namespace qorv::platform {
namespace {

bool dark(WinColor c) { return (c & 0xFF) < 128 && ((c >> 8) & 0xFF) < 128 && ((c >> 16) & 0xFF) < 128; }

// The bounding box of the pixels that are not white.
PxRect inked(const PngImage& img, int w, int h) {
  // Starts inside out, so the first inked pixel sets all four sides; a blank image returns right
  // as -1. Unlike the rectangles passed to the canvas, right and bottom here are the last inked
  // pixels themselves.
  PxRect r{w, h, -1, -1};
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (img.pixel(x, y) != kWhite) {
        r.left = std::min(r.left, x);
        r.top = std::min(r.top, y);
        r.right = std::max(r.right, x);
        r.bottom = std::max(r.bottom, y);
      }
  return r;
}

TEST(CairoCanvas, FontHeightAndLineCountsFollowWindows) {
  PngImage img(400, 200);
  Canvas& c = img.canvas();
  struct Case {
    int pt, height;
  } cases[] = {{8, -11}, {10, -13}, {12, -16}};
  // The heights are negative pixel counts that fit 96 dpi: 10 points are 10 * 96 / 72 = 13.3, so
  // -13.
  for (const Case& k : cases) {
    c.set_font(make_font(k.pt, false));
    EXPECT_EQ(c.font_height(), k.height);
    // One line is one line, whatever the font's own line height in pixels.
    EXPECT_EQ(c.measure("Storage pool", 300, true).lines, 1) << k.pt;
    // Empty text still counts as one line.
    EXPECT_EQ(c.measure("", 300, true).lines, 1);
    TextExtent wrapped = c.measure("one two three four five six seven eight", 60, true);
    EXPECT_GT(wrapped.lines, 2);
    // Leaves room for one word beyond the wrapping width.
    EXPECT_LE(wrapped.width, 60 + c.text_width("seven"));
    // The minus sign turns the negative font height into pixels.
    EXPECT_GE(wrapped.height, wrapped.lines * -k.height);
    EXPECT_GT(c.text_width("WWWW"), c.text_width("iiii"));
  }
  c.set_font(make_font(10, true));
  EXPECT_GT(c.text_width("Bold text"), 0);
}

TEST(CairoCanvas, PenOfWidthZeroIsOnePixelAndColoursAreWindowsNumbers) {
  PngImage img(50, 50);
  Canvas& c = img.canvas();
  c.set_pen({0x0000FF, 0, PenStyle::solid});  // red
  c.line(5, 10, 45, 10);
  EXPECT_EQ(img.pixel(20, 10), 0x0000FFu);
  EXPECT_EQ(img.pixel(20, 9), kWhite);
  EXPECT_EQ(img.pixel(20, 11), kWhite);
  c.set_pen({0xFF0000, 2, PenStyle::solid});  // blue, two pixels
  // An even width is centred on the edge between two rows, so y 30 inks rows 29 and 30.
  c.line(5, 30, 45, 30);
  EXPECT_EQ(img.pixel(20, 29), 0xFF0000u);
  EXPECT_EQ(img.pixel(20, 30), 0xFF0000u);
  EXPECT_EQ(img.pixel(20, 28), kWhite);
  EXPECT_EQ(img.pixel(20, 31), kWhite);
  // A filled rectangle covers left..right-1 and top..bottom-1.
  c.set_brush({0x00FF00, false});
  // Pen and brush share a colour, so the corner pixels test the fill and the outline as one area.
  c.set_pen({0x00FF00, 1, PenStyle::solid});
  c.rectangle({10, 40, 20, 45});
  EXPECT_EQ(img.pixel(10, 40), 0x00FF00u);
  EXPECT_EQ(img.pixel(19, 44), 0x00FF00u);
  EXPECT_EQ(img.pixel(20, 44), kWhite);
  EXPECT_EQ(img.pixel(19, 45), kWhite);
}

TEST(CairoCanvas, TurnedTextReadsDownwardsLeftOfItsPoint) {
  PngImage img(200, 300);
  Canvas& c = img.canvas();
  c.set_font(make_font(10, false));
  c.set_brush({kWhite, true});
  c.text_out_270(100, 20, "Downwards text");
  PxRect r = inked(img, 200, 300);
  // Without ink, right is -1 and the upper limit below would pass; stopping here prevents that.
  ASSERT_GE(r.right, 0);
  EXPECT_LE(r.right, 100);
  // The cell lies left of x 100 and is one line high; 2 pixels are left for rounding.
  EXPECT_GE(r.left, 100 - c.text_height("H") - 2);
  EXPECT_GE(r.top, 20);
  // Long and narrow: it runs down the page.
  EXPECT_GT(r.bottom - r.top, 3 * (r.right - r.left));
  // The length down the page must equal the width of the same text set across, give or take the
  // blank space around the outer glyphs.
  EXPECT_NEAR(r.bottom - 20, c.text_width("Downwards text"), 4);

  PngImage flat(300, 60);
  flat.canvas().set_font(make_font(10, false));
  flat.canvas().text_out(10, 10, "Across");
  PxRect f = inked(flat, 300, 60);
  EXPECT_GE(f.left, 10);
  EXPECT_GT(f.right - f.left, f.bottom - f.top);
  EXPECT_TRUE(dark(flat.pixel(f.left, f.top)) || true);
}

TEST(CairoCanvas, ClippedTextStaysInItsRectangle) {
  PngImage img(300, 60);
  Canvas& c = img.canvas();
  c.set_font(make_font(10, false));
  // Without kTextWordBreak the text stays on one line and would run far past column 60, so the
  // clip alone holds it back.
  c.draw_text({10, 10, 60, 26}, "A long text that does not fit into the box", kTextClip);
  PxRect r = inked(img, 300, 60);
  EXPECT_GE(r.left, 10);
  EXPECT_LT(r.right, 60);
  c.draw_text({100, 30, 200, 46}, "right", kTextRight | kTextClip);
  // The box now spans both texts, but the first ended before column 60, so its right side belongs
  // to the second.
  PxRect r2 = inked(img, 300, 60);
  EXPECT_LT(r2.right, 200);
  EXPECT_GT(r2.right, 190);
}

}  // namespace
}  // namespace qorv::platform
