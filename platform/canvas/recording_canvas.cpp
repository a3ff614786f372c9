/*
 * Keeps each drawing call as an entry in a list instead of drawing it. Text sizes come from the
 * font's pixel height and the number of characters alone, so they are the same on machines with
 * different fonts. The entries are made through add(), which copies the font, pen and brush of
 * that moment; later changes do not reach them. The document holds one such canvas a page and
 * keeps the earlier ones.
 */
#include "platform/canvas/recording_canvas.h"

#include <algorithm>

namespace qorv::platform {

// Each character is half the font height wide, rounded down: at 11 pixels, 5 each.
int RecordingCanvas::text_width(std::string_view text) {
  return static_cast<int>(text.size()) * (font_pixels() / 2);
}

int RecordingCanvas::text_height(std::string_view) { return font_pixels() + font_pixels() / 6; }

// With 11 pixel characters, "aa bbb cc" in a width of 30 puts 10 + 5 + 15 = 30 on the first line,
// which just fits; "cc" would make 45 and starts a second. The result is 30 wide, 2 lines, 24
// high.
TextExtent RecordingCanvas::measure(std::string_view text, int width, bool wrap) {
  TextExtent e;
  int cw = font_pixels() / 2;
  if (!wrap || cw <= 0) {
    e.width = text_width(text);
  } else {
    // Greedy: words joined by one blank while they fit; a word longer than the width stays whole.
    int lines = 1, cur = 0, widest = 0;
    size_t i = 0;
    while (i < text.size()) {
      while (i < text.size() && text[i] == ' ') ++i;
      size_t j = i;
      while (j < text.size() && text[j] != ' ') ++j;
      // Only blanks were left, so they add neither width nor a line.
      if (j == i) break;
      int w = static_cast<int>(j - i) * cw;
      // Zero means that no word has been placed yet, so the first is taken even when wider than
      // the width.
      if (cur == 0) {
        cur = w;
      } else if (cur + cw + w <= width) {
        cur += cw + w;
      } else {
        widest = std::max(widest, cur);
        ++lines;
        cur = w;
      }
      i = j;
    }
    // The last line is still open when the loop ends and has to be compared too.
    e.width = std::max(widest, cur);
    e.lines = lines;
  }
  e.height = e.lines * text_height(text);
  return e;
}

DrawOp& RecordingCanvas::add(DrawOp::Kind k) {
  DrawOp& op = ops_.emplace_back();
  op.kind = k;
  op.font = font();
  op.pen = pen();
  op.brush = brush();
  return op;
}

void RecordingCanvas::text_out(int x, int y, std::string_view text) {
  DrawOp& op = add(DrawOp::plain_text);
  op.rect = {x, y, x + text_width(text), y + text_height(text)};
  op.text = std::string(text);
}

void RecordingCanvas::text_out_270(int x, int y, std::string_view text) {
  DrawOp& op = add(DrawOp::turned_text);
  // The turned text's height runs to the left of x and its width downwards from y.
  op.rect = {x - text_height(text), y, x, y + text_width(text)};
  op.text = std::string(text);
}

void RecordingCanvas::draw_text(const PxRect& r, std::string_view text, unsigned flags) {
  DrawOp& op = add(DrawOp::boxed_text);
  op.rect = r;
  op.text = std::string(text);
  op.flags = flags;
}

// The rectangle holds the two end points as given, so right may be less than left.
void RecordingCanvas::line(int x1, int y1, int x2, int y2) { add(DrawOp::line).rect = {x1, y1, x2, y2}; }

void RecordingCanvas::polyline(const std::vector<PxPoint>& points) { add(DrawOp::polyline).points = points; }

void RecordingCanvas::rectangle(const PxRect& r) { add(DrawOp::rectangle).rect = r; }

void RecordingCanvas::round_rect(const PxRect& r, int, int) { add(DrawOp::round_rect).rect = r; }

void RecordingCanvas::fill_rect(const PxRect& r) { add(DrawOp::fill_rect).rect = r; }

std::vector<std::string> RecordingCanvas::texts() const {
  std::vector<std::string> out;
  for (const DrawOp& op : ops_)
    if (op.kind == DrawOp::plain_text || op.kind == DrawOp::turned_text || op.kind == DrawOp::boxed_text) out.push_back(op.text);
  return out;
}

RecordingDocument::RecordingDocument(const PageSetup& setup) : setup_(setup) {
  pages_.push_back(std::make_unique<RecordingCanvas>(setup_.dpi));
}

void RecordingDocument::new_page() {
  auto next = std::make_unique<RecordingCanvas>(setup_.dpi);
  // Pages of a report are much alike: room for as many calls as the last one took.
  next->ops_.reserve(pages_.back()->ops_.size());
  // A new canvas starts with default font, pen and brush; copying them lets a layout go on over
  // the page break without setting them again.
  next->set_font(pages_.back()->font());
  next->set_pen(pages_.back()->pen());
  next->set_brush(pages_.back()->brush());
  pages_.push_back(std::move(next));
}

bool RecordingDocument::finish(std::string* err) {
  // Set on failure as well: it tells that finish was called, not that it succeeded.
  finished_ = true;
  if (!fail_.empty()) {
    if (err) *err = fail_;
    return false;
  }
  return true;
}

}  // namespace qorv::platform
