#include "platform/canvas/canvas.h"

#include <cmath>

namespace qorv::platform {

int Canvas::font_pixels() const {
  // Windows makes a point size a character height of pt x dpi / 72 pixels, rounded.
  return static_cast<int>(std::nearbyint(font_.size_pt * dpi_ / 72.0));
}

int Canvas::font_height() const { return -font_pixels(); }

Font make_font(int size_pt, bool bold, WinColor color) {
  Font f;
  f.size_pt = size_pt;
  f.bold = bold;
  f.color = color;
  return f;
}

}  // namespace qorv::platform
