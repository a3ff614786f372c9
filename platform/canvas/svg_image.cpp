#include "platform/canvas/svg_image.h"

#include <cairo-svg.h>
#include <cairo.h>

#include "platform/canvas/cairo_canvas.h"

namespace qorv::platform {

namespace {
cairo_status_t append_svg(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

struct SvgImage::Impl {
  std::string out;
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<CairoCanvas> canvas;
  bool finished = false;

  void close() {
    if (finished) return;
    finished = true;
    canvas.reset();
    cairo_destroy(cr);
    cairo_surface_finish(surface);
    const bool ok = cairo_surface_status(surface) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(surface);
    if (!ok) out.clear();
  }
};

SvgImage::SvgImage(int width_px, int height_px, int dpi) : impl_(std::make_unique<Impl>()) {
  impl_->surface = cairo_svg_surface_create_for_stream(append_svg, &impl_->out, width_px > 0 ? width_px : 1,
                                                       height_px > 0 ? height_px : 1);
  cairo_svg_surface_restrict_to_version(impl_->surface, CAIRO_SVG_VERSION_1_1);
  cairo_svg_surface_set_document_unit(impl_->surface, CAIRO_SVG_UNIT_PX);  // a browser's pixels
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_source_rgb(impl_->cr, 1, 1, 1);
  cairo_paint(impl_->cr);
  impl_->canvas = std::make_unique<CairoCanvas>(impl_->cr, dpi);
}

SvgImage::~SvgImage() { impl_->close(); }

Canvas& SvgImage::canvas() { return *impl_->canvas; }

std::string SvgImage::finish() {
  impl_->close();
  return std::move(impl_->out);
}

}  // namespace qorv::platform
