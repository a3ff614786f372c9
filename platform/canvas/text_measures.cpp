#include "platform/canvas/text_measures.h"

#include <cairo.h>

#include <algorithm>
#include <utility>

#include "platform/canvas/text_layouts.h"

namespace qorv::platform {

namespace {
// Nothing is drawn here: a layout is kept only from a wrapped measure to the lines it makes.
constexpr size_t kLayoutsKept = 16;
}  // namespace

// The space of a picture at the dpi, as PngImage draws in.
struct TextMeasures::Impl {
  Impl(int dpi, size_t max_kept)
      : surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 1, 1)), cr(cairo_create(surface)),
        layouts(std::make_unique<TextLayouts>(cr, dpi, max_kept, kLayoutsKept)) {}
  ~Impl() {
    layouts.reset();
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
  }
  cairo_surface_t* surface;
  cairo_t* cr;
  std::unique_ptr<TextLayouts> layouts;
};

TextMeasures::TextMeasures(int dpi, size_t max_kept) : impl_(std::make_unique<Impl>(dpi, max_kept)) {}

TextMeasures::~TextMeasures() = default;

TextExtent TextMeasures::measure(const Font& f, std::string_view text, int width, bool wrap) {
  return impl_->layouts->measure(f, text, wrap && width >= 0 ? std::max(width, 1) : -1);
}

int TextMeasures::baseline(const Font& f) { return impl_->layouts->baseline(f); }

std::vector<std::string> TextMeasures::lines(const Font& f, std::string_view text, int width) {
  return impl_->layouts->lines(f, text, width);
}

TextMeasures& thread_text_measures(int dpi) {
  thread_local std::vector<std::pair<int, std::unique_ptr<TextMeasures>>> kept;
  for (auto& [d, m] : kept)
    if (d == dpi) return *m;
  kept.emplace_back(dpi, std::make_unique<TextMeasures>(dpi));
  return *kept.back().second;
}

}  // namespace qorv::platform
