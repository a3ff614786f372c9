// Texts as pango lays them out in one drawing space, kept for the thread that draws: its fonts,
// the extents of texts by font and text (on one line, and wrapped by width), and the texts laid
// out last, so that a text measured and then drawn, or drawn again, is laid out once while a
// document is drawn. Building a layout is the cost of a page's text. A space is what decides a layout besides its font and
// text: the resolution, the transformation (its offset aside) and the kind of target.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/canvas/canvas.h"

struct _cairo;
struct _PangoLayout;

namespace qorv::platform {

struct TextSpace {
  int dpi = 96;
  double xx = 1, yx = 0, xy = 0, yy = 1;  // the user-to-device matrix without its offset
  int target = 0;                         // cairo's surface type
  unsigned long options = 0;              // the hash of the target's font options
  bool operator==(const TextSpace&) const = default;
};

// The space cr draws in now.
TextSpace text_space_of(struct _cairo* cr, int dpi);
// The same space with cr's transformation now (the target's part is the same for a cr's life).
void take_transformation(struct _cairo* cr, TextSpace& space);

class TextLayouts {
 public:
  // cr: a context of the space, to set pango's context up like it. At most max_kept extents of
  // one font are kept (the next one starts that font afresh) and at most layouts_kept layouts.
  TextLayouts(struct _cairo* cr, int dpi, size_t max_kept = 20000, size_t layouts_kept = 8192);
  ~TextLayouts();
  TextLayouts(const TextLayouts&) = delete;
  TextLayouts& operator=(const TextLayouts&) = delete;

  struct Laid {
    struct _PangoLayout* layout = nullptr;
    TextExtent extent;
  };
  // The text in the font (its colour aside) on one line when width < 0, else wrapped at words
  // into width pixels, aligned left (0), centred (1) or right (2). Valid until the next call.
  const Laid& lay_out(const Font& f, std::string_view text, int width, int align);
  // The extent of the left-aligned layout.
  TextExtent measure(const Font& f, std::string_view text, int width);
  // The first line's baseline below the text's top.
  int baseline(const Font& f);
  // The lines a wrapped layout makes of the text (Windows-1252 each).
  std::vector<std::string> lines(const Font& f, std::string_view text, int width);
  // Frees the layouts kept (not the measures).
  void let_go();

 private:
  struct FontMeasures;
  struct Entry;
  struct Impl;
  FontMeasures& font_of(const Font& f);
  TextExtent line_extent(FontMeasures& m, const Font& f, std::string_view text);
  TextExtent measure_wrapped(FontMeasures& m, const Font& f, std::string_view text, int width);
  Entry& new_entry(uint64_t key);
  void fill(Entry& e, FontMeasures& m, const Font& f, std::string_view text, int width, int align);
  std::unique_ptr<Impl> impl_;
};

// The calling thread's layouts of a space; cr (drawing in it) sets a new one up.
TextLayouts& thread_text_layouts(const TextSpace& space, struct _cairo* cr);
// Frees the layouts the calling thread keeps, as a document ends: a report's texts are laid out
// again and again while it is drawn (a node's name in the chart and again in the table), not
// from one report to the next.
void let_go_of_thread_layouts();

}  // namespace qorv::platform
