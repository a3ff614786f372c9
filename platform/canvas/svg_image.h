// A picture drawn on a white canvas of the given pixel size and written as SVG, in memory: the
// portals' charts are made per request and never touch a file.
#pragma once
#include <cstddef>
#include <memory>
#include <string>

#include "platform/canvas/canvas.h"

namespace qorv::platform {

class SvgImage {
 public:
  SvgImage(int width_px, int height_px, int dpi = 96);
  ~SvgImage();
  SvgImage(const SvgImage&) = delete;
  SvgImage& operator=(const SvgImage&) = delete;
  Canvas& canvas();
  // Room for a picture of about this many bytes of SVG, made at once.
  void reserve(size_t bytes);
  // Ends the picture and gives its SVG text; later drawing is lost.
  std::string finish();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorv::platform
