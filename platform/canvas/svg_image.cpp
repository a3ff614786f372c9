/*
 * Passes drawing, reserving and finishing on to one SvgCanvas that the header keeps out of sight.
 */
#include "platform/canvas/svg_image.h"

#include "platform/canvas/svg_canvas.h"

namespace qorv::platform {

struct SvgImage::Impl {
  SvgCanvas canvas;
  Impl(int w, int h, int dpi) : canvas(w, h, dpi) {}
};

SvgImage::SvgImage(int width_px, int height_px, int dpi) : impl_(std::make_unique<Impl>(width_px, height_px, dpi)) {}

// Defaulted here because unique_ptr can delete Impl only where the type is complete.
SvgImage::~SvgImage() = default;

Canvas& SvgImage::canvas() { return impl_->canvas; }

void SvgImage::reserve(size_t bytes) { impl_->canvas.reserve(bytes); }

std::string SvgImage::finish() { return impl_->canvas.finish(); }

}  // namespace qorv::platform
