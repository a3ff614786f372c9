// The measures of texts as the cairo canvas's pango code lays them out, remembered by font and
// text: a target that draws no glyphs itself (the SVG canvas) measures the same labels again and
// again, and building a pango layout is the cost. One set per thread and dpi.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/canvas.h"

namespace qorv::platform {

class TextMeasures {
 public:
  // At most `max_kept` measures of one font are kept; the next one starts that font afresh.
  explicit TextMeasures(int dpi, size_t max_kept = 20000);
  ~TextMeasures();
  TextMeasures(const TextMeasures&) = delete;
  TextMeasures& operator=(const TextMeasures&) = delete;

  // As the cairo canvas measures the text in the font (its colour aside): on one line when
  // width < 0 or without wrap, else wrapped at words into width pixels.
  TextExtent measure(const Font& f, std::string_view text, int width, bool wrap);
  // The first line's baseline below the text's top.
  int baseline(const Font& f);
  // The lines a wrapped layout makes of the text.
  std::vector<std::string> lines(const Font& f, std::string_view text, int width);

 private:
  struct FontMeasures;
  struct Impl;
  // The ways past a measure found at once.
  TextExtent measure_anew(FontMeasures& m, const Font& f, std::string_view text, uint64_t hash);
  TextExtent measure_wrapped(const Font& f, std::string_view text, int width);
  std::unique_ptr<Impl> impl_;
};

// The calling thread's measures at a dpi.
TextMeasures& thread_text_measures(int dpi);

}  // namespace qorv::platform
