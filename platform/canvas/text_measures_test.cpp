// The kept measures against the cairo canvas's own, for texts of every length the table hashes
// and compares differently, fonts that differ in size or weight only, wrapped widths, a table
// that grows well past its first size and one that is started afresh at its bound.
#include "platform/canvas/text_measures.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/canvas/page_document.h"

namespace qorv::platform {
namespace {

void tm_expect_same(const TextExtent& a, const TextExtent& b, const std::string& what) {
  EXPECT_EQ(a.width, b.width) << what;
  EXPECT_EQ(a.height, b.height) << what;
  EXPECT_EQ(a.lines, b.lines) << what;
}

std::vector<std::string> tm_texts() {
  std::vector<std::string> t = {"", "H", "   5 Mar", "   16 Dec", "   16 Dez", "12345678", "123456789",
                                "1234567812345678", "12345678123456789", "<a & \"b\"> caf\xE9", "\xE9t\xE9"};
  for (size_t n = 1; n <= 40; ++n) t.push_back(std::string(n, 'W'));  // one byte apart: no two alike
  for (size_t n = 1; n <= 40; ++n) t.push_back(std::string(n - 1, 'W') + 'i');  // alike but the last
  return t;
}

TEST(TextMeasures, TheSameAsTheCairoCanvasFontByFont) {
  TextMeasures kept(96);
  PngImage png(10, 10);
  Canvas& cairo = png.canvas();
  const Font fonts[] = {make_font(8, false), make_font(8, true), make_font(10, false), make_font(8, false, 0x808080)};
  // Twice over: first measured, then found.
  for (int pass = 0; pass < 2; ++pass)
    for (const Font& f : fonts) {
      cairo.set_font(f);
      for (const std::string& t : tm_texts()) {
        tm_expect_same(kept.measure(f, t, -1, false), cairo.measure(t, -1, false), t);
        tm_expect_same(kept.measure(f, t, 40, true), cairo.measure(t, 40, true), "wrapped " + t);
        tm_expect_same(kept.measure(f, t, 500, true), cairo.measure(t, 500, true), "wide " + t);
      }
    }
  EXPECT_NE(kept.measure(make_font(8, false), "   16 Dec", -1, false).width,
            kept.measure(make_font(10, true), "   16 Dec", -1, false).width);
}

TEST(TextMeasures, AGrownTableAndOneStartedAfreshKeepTheirMeasures) {
  PngImage png(10, 10);
  Canvas& cairo = png.canvas();
  const Font f = make_font(8, false);
  cairo.set_font(f);
  std::vector<std::string> texts;
  for (int i = 0; i < 700; ++i) texts.push_back("   " + std::to_string(i % 31 + 1) + " x" + std::to_string(i));
  for (size_t bound : {size_t(3), size_t(20000)}) {
    TextMeasures kept(96, bound);
    std::vector<TextExtent> first;
    for (const std::string& t : texts) first.push_back(kept.measure(f, t, -1, false));
    for (size_t i = 0; i < texts.size(); ++i) {
      tm_expect_same(kept.measure(f, texts[i], -1, false), first[i], texts[i]);
      if (i % 50 == 0) tm_expect_same(first[i], cairo.measure(texts[i], -1, false), texts[i]);
    }
  }
}

TEST(TextMeasures, BaselinesByFontAndOneSetPerThreadAndDpi) {
  TextMeasures kept(96);
  EXPECT_GT(kept.baseline(make_font(10, false)), kept.baseline(make_font(7, false)));
  EXPECT_EQ(kept.baseline(make_font(8, false)), kept.baseline(make_font(8, false, 0xFF0000)));
  EXPECT_EQ(&thread_text_measures(96), &thread_text_measures(96));
  EXPECT_NE(&thread_text_measures(96), &thread_text_measures(300));
  EXPECT_GT(thread_text_measures(300).measure(make_font(8, false), "Storage", -1, false).width,
            thread_text_measures(96).measure(make_font(8, false), "Storage", -1, false).width);
}

}  // namespace
}  // namespace qorv::platform
