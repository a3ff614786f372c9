// Pictures on a cairo image surface, encoded as PNG.
#include <cairo.h>

#include <cstdio>

#include "platform/canvas/cairo_canvas.h"
#include "platform/canvas/page_document.h"

namespace qorv::platform {

struct PngImage::Impl {
  cairo_surface_t* surface = nullptr;
  cairo_t* cr = nullptr;
  std::unique_ptr<CairoCanvas> canvas;
};

// A size below 1 becomes 1, so there is a picture to draw on in any case. A new image surface
// starts out black, hence the white paint before the canvas is made.
PngImage::PngImage(int width_px, int height_px, int dpi) : impl_(std::make_unique<Impl>()) {
  impl_->surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_px > 0 ? width_px : 1,
                                              height_px > 0 ? height_px : 1);
  impl_->cr = cairo_create(impl_->surface);
  cairo_set_source_rgb(impl_->cr, 1, 1, 1);
  cairo_paint(impl_->cr);
  impl_->canvas = std::make_unique<CairoCanvas>(impl_->cr, dpi);
}

PngImage::~PngImage() {
  // The canvas draws through the context, so it goes before the context does.
  impl_->canvas.reset();
  let_go_of_thread_layouts();
  cairo_destroy(impl_->cr);
  cairo_surface_destroy(impl_->surface);
}

Canvas& PngImage::canvas() { return *impl_->canvas; }

namespace {
// cairo hands over the PNG piece by piece; closure is the string that png() collects them in.
cairo_status_t append_bytes(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}
}  // namespace

std::string PngImage::png() const {
  cairo_surface_flush(impl_->surface);
  std::string out;
  if (cairo_surface_write_to_png_stream(impl_->surface, append_bytes, &out) != CAIRO_STATUS_SUCCESS) return {};
  return out;
}

WinColor PngImage::pixel(int x, int y) const {
  // Drawing still pending must reach the memory before the pixels are read from it directly.
  cairo_surface_flush(impl_->surface);
  int w = cairo_image_surface_get_width(impl_->surface), h = cairo_image_surface_get_height(impl_->surface);
  if (x < 0 || y < 0 || x >= w || y >= h) return kWhite;
  const unsigned char* row = cairo_image_surface_get_data(impl_->surface) + y * cairo_image_surface_get_stride(impl_->surface);
  uint32_t px = reinterpret_cast<const uint32_t*>(row)[x];  // xRGB in native order
  uint32_t r = (px >> 16) & 0xFF, g = (px >> 8) & 0xFF, b = px & 0xFF;
  // Red and blue change places: cairo's 0xFF8000 becomes 0x0080FF.
  return r | (g << 8) | (b << 16);
}

bool PngImage::save(const std::string& path, std::string* err) const {
  std::string bytes = png();
  // With nothing encoded the file is not opened, so one already at that path keeps its content.
  std::FILE* f = bytes.empty() ? nullptr : std::fopen(path.c_str(), "wb");
  bool ok = f && std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // Buffered bytes may be written only on closing, so a full disk can show up first here.
  if (f && std::fclose(f) != 0) ok = false;
  if (!ok && err) *err = bytes.empty() ? "PNG encoding failed" : "cannot write " + path;
  return ok;
}

}  // namespace qorv::platform
