// The kept layouts against layouts that pango makes afresh for every call, as the canvas made
// them before any was kept: texts on one line and wrapped at the width their line just fits, a
// pixel less and more; texts of several lines whose alignment changes between uses; more texts
// and fonts than are kept, found again after they were let go, and all let go as a document
// ends; the pictures drawn through them with nothing kept yet and with everything kept; and the
// spaces a layout belongs to.
#include "platform/canvas/text_layouts.h"

#include <cairo-pdf.h>
#include <cairo.h>
#include <gtest/gtest.h>
#include <pango/pangocairo.h>

#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "platform/canvas/page_document.h"
#include "platform/text/cp1252.h"

namespace qorv::platform {
namespace {

// One layout set anew for every measure.
class TlFresh {
 public:
  TlFresh(cairo_t* cr, int dpi) : cr_(cr), dpi_(dpi), layout_(pango_cairo_create_layout(cr)) {
    cairo_font_options_t* fo = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(pango_layout_get_context(layout_), fo);
    cairo_font_options_destroy(fo);
  }
  ~TlFresh() { g_object_unref(layout_); }
  TextExtent measure(const Font& f, const std::string& text, int width, int align) {
    PangoFontDescription* fd = pango_font_description_new();
    pango_font_description_set_family(fd, f.name == "Arial" ? "Liberation Sans" : f.name.c_str());
    pango_font_description_set_weight(fd, f.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(fd, std::nearbyint(f.size_pt * dpi_ / 72.0) * PANGO_SCALE);
    pango_layout_set_font_description(layout_, fd);
    pango_font_description_free(fd);
    pango_cairo_update_layout(cr_, layout_);
    const std::string utf8 = cp1252_to_utf8(text);
    pango_layout_set_text(layout_, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_width(layout_, width < 0 ? -1 : width * PANGO_SCALE);
    pango_layout_set_wrap(layout_, PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout_, align == 1 ? PANGO_ALIGN_CENTER : align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    TextExtent e;
    pango_layout_get_pixel_size(layout_, &e.width, &e.height);
    e.lines = std::max(1, pango_layout_get_line_count(layout_));
    return e;
  }

 private:
  cairo_t* cr_;
  int dpi_;
  PangoLayout* layout_;
};

void tl_expect_same(const TextExtent& a, const TextExtent& b, const std::string& what) {
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_EQ(a.lines, b.lines) << what;
}

std::vector<std::string> tl_texts() {
  std::vector<std::string> t = {"", " ", "H", "00:00:00", " 2.8 GB", "NODE00017", "a\nbb", "line one\nline two, longer",
                                "ends in a break\n", "tab\there", "caf\xE9 \x80 \xE4\xF6\xFC", "  blanks at both ends  ",
                                "one two three four five six seven eight nine ten", "Averagedatatransferperhourinoneword"};
  for (int i = 0; i < 40; ++i) t.push_back("N" + std::to_string(i * 7919 % 1000) + (i % 3 ? " GB" : " MB per hour"));
  return t;
}

struct TlSurface {
  cairo_surface_t* surface;
  cairo_t* cr;
  explicit TlSurface(cairo_surface_t* s) : surface(s), cr(cairo_create(s)) {}
  ~TlSurface() {
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    cairo_surface_destroy(surface);
  }
};

TEST(TextLayouts, MeasureAsAFreshLayoutWhateverWasKeptBefore) {
  TlSurface pdf(cairo_pdf_surface_create(nullptr, 595, 842));
  cairo_scale(pdf.cr, 0.75, 0.75);
  TlFresh fresh(pdf.cr, 96);
  // Bounds of a few texts and layouts: most lookups find something let go or started afresh.
  TextLayouts tight(pdf.cr, 96, 5, 3);
  TextLayouts roomy(pdf.cr, 96);
  const Font fonts[] = {make_font(8, false), make_font(8, true), make_font(10, false), make_font(8, false, 0xFF)};
  for (int pass = 0; pass < 2; ++pass)
    for (const Font& f : fonts)
      for (const std::string& t : tl_texts()) {
        const TextExtent line = fresh.measure(f, t, -1, 0);
        for (TextLayouts* kept : {&tight, &roomy}) {
          tl_expect_same(kept->measure(f, t, -1), line, t);
          for (int w : {line.width - 1, line.width, line.width + 1, 1, 40})
            if (w > 0) tl_expect_same(kept->measure(f, t, w), fresh.measure(f, t, w, 0), t + " in " + std::to_string(w));
          // Drawn aligned, then measured again.
          for (int align : {1, 2, 0}) {
            tl_expect_same(kept->lay_out(f, t, -1, align).extent, fresh.measure(f, t, -1, align), t);
            tl_expect_same(kept->lay_out(f, t, 60, align).extent, fresh.measure(f, t, 60, align), t + " in 60");
          }
          tl_expect_same(kept->measure(f, t, 60), fresh.measure(f, t, 60, 0), t + " measured in 60");
        }
      }
}

TEST(TextLayouts, ALayoutIsKeptForItsTextUntilLetGo) {
  TlSurface img(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  TextLayouts kept(img.cr, 96, 20000, 4);
  const Font f = make_font(8, false);
  PangoLayout* single = kept.lay_out(f, "NODE00017", -1, 0).layout;
  // The same one line whatever its alignment and colour; another width is another layout.
  EXPECT_EQ(kept.lay_out(f, "NODE00017", -1, 1).layout, single);
  EXPECT_EQ(kept.lay_out(make_font(8, false, 0xFF), "NODE00017", -1, 2).layout, single);
  EXPECT_NE(kept.lay_out(f, "NODE00017", 200, 0).layout, single);
  EXPECT_NE(kept.lay_out(make_font(8, true), "NODE00017", -1, 0).layout, single);
  // Lines aligned to one another follow the alignment asked for.
  PangoLayout* two = kept.lay_out(f, "a\nbb", -1, 0).layout;
  EXPECT_EQ(kept.lay_out(f, "a\nbb", -1, 1).layout, two);
  EXPECT_EQ(pango_layout_get_alignment(two), PANGO_ALIGN_CENTER);
  EXPECT_EQ(kept.lay_out(f, "a\nbb", -1, 2).layout, two);
  EXPECT_EQ(pango_layout_get_alignment(two), PANGO_ALIGN_RIGHT);
  // Four kept: the fifth text takes the place of the one used longest ago.
  for (const char* t : {"one", "two", "three", "four", "five"}) kept.lay_out(f, t, -1, 0);
  for (const char* t : {"NODE00017", "a\nbb", "one", "four", "five"})
    EXPECT_STREQ(pango_layout_get_text(kept.lay_out(f, t, -1, 0).layout), t);
  EXPECT_STREQ(pango_layout_get_text(kept.lay_out(f, "caf\xE9", -1, 0).layout), "caf\xC3\xA9");
  // Let go as a document ends: the measures stay, the layouts are made anew.
  const TextExtent before = kept.measure(f, "NODE00017", -1);
  kept.let_go();
  tl_expect_same(kept.measure(f, "NODE00017", -1), before, "kept measure");
  tl_expect_same(kept.lay_out(f, "NODE00017", -1, 1).extent, before, "laid out anew");
  EXPECT_STREQ(pango_layout_get_text(kept.lay_out(f, "NODE00017", -1, 0).layout), "NODE00017");
}

// A page of every kind of text drawing.
void tl_draw(Canvas& c, const std::vector<std::string>& texts) {
  int y = 4;
  for (size_t i = 0; i < texts.size(); ++i) {
    c.set_font(make_font(i % 3 ? 8 : 10, i % 5 == 0, static_cast<WinColor>(i * 0x10305)));
    c.set_brush({static_cast<WinColor>(0xFFFFFF - i * 0x30201), i % 4 == 0});
    const int x = 4 + static_cast<int>(i % 3) * 130;
    if (i % 7 == 3) c.text_out(x, y, texts[i]);
    else if (i % 11 == 5) c.text_out_270(x + 12, y, texts[i]);
    else c.draw_text({x, y, x + 40 + static_cast<int>(i % 5) * 20, y + 26}, texts[i], static_cast<unsigned>(i % 16));
    if (i % 3 == 2) y += 13;
  }
}

TEST(TextLayouts, PicturesAreTheSameWithNothingKeptAndWithEverythingKept) {
  std::vector<std::string> texts = tl_texts();
  for (const std::string& t : tl_texts()) texts.push_back(t);  // drawn again in other cells
  std::string cold, warm;
  // A thread of its own starts with nothing kept.
  std::thread([&] {
    PngImage png(400, 500);
    tl_draw(png.canvas(), texts);
    cold = png.png();
  }).join();
  PngImage png(400, 500);
  for (int align = 0; align < 3; ++align)
    for (const std::string& t : texts) {
      png.canvas().measure(t, 60, true);
      png.canvas().draw_text({0, 600, 60, 620}, t, static_cast<unsigned>(align));  // below the picture
    }
  tl_draw(png.canvas(), texts);
  warm = png.png();
  ASSERT_FALSE(cold.empty());
  EXPECT_TRUE(cold == warm);
}

TEST(TextLayouts, EachSpaceHasItsOwnLayouts) {
  TlSurface img(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 1, 1));
  TlSurface pdf(cairo_pdf_surface_create(nullptr, 595, 842));
  const TextSpace plain = text_space_of(img.cr, 96);
  EXPECT_EQ(text_space_of(img.cr, 96), plain);
  EXPECT_FALSE(text_space_of(img.cr, 300) == plain);
  EXPECT_FALSE(text_space_of(pdf.cr, 96) == plain);
  cairo_translate(img.cr, 30, 40);
  EXPECT_EQ(text_space_of(img.cr, 96), plain);  // an offset changes no layout
  cairo_rotate(img.cr, M_PI / 2);
  const TextSpace turned = text_space_of(img.cr, 96);
  EXPECT_FALSE(turned == plain);
  TextLayouts& a = thread_text_layouts(plain, img.cr);
  EXPECT_EQ(&thread_text_layouts(plain, img.cr), &a);
  EXPECT_NE(&thread_text_layouts(turned, img.cr), &a);
  TextLayouts* other_thread = nullptr;
  std::thread([&] { other_thread = &thread_text_layouts(plain, img.cr); }).join();
  EXPECT_NE(other_thread, &a);
}

}  // namespace
}  // namespace qorv::platform
