// The filled squares of an SVG as the canvas writes them: paths styled "fill:<colour>" whose d is
// closed squares "M<x> <y>h<w>v<h>h-<w>Z", one after the other.
#pragma once
#include <cstdlib>
#include <string>
#include <vector>

namespace qorv::testing {

struct SvgSquare {
  std::string colour;  // as written, "rgb(0%,100%,0%)"
  long x = 0, y = 0, w = 0, h = 0;
};

// Every filled square in the order the document paints them.
inline std::vector<SvgSquare> svg_squares(const std::string& svg) {
  std::vector<SvgSquare> out;
  const std::string start = "<path style=\"fill:";
  for (size_t at = svg.find(start); at != std::string::npos; at = svg.find(start, at + 1)) {
    const size_t colour_end = svg.find('"', at + start.size());
    const size_t d = svg.find(" d=\"", colour_end);
    if (colour_end == std::string::npos || d != colour_end + 1) continue;
    const std::string colour = svg.substr(at + start.size(), colour_end - at - start.size());
    const char* p = svg.c_str() + d + 4;
    while (*p == 'M') {
      SvgSquare s{colour};
      char* e = nullptr;
      s.x = std::strtol(p + 1, &e, 10);
      s.y = std::strtol(e + 1, &e, 10);  // after the blank
      if (*e != 'h') break;
      s.w = std::strtol(e + 1, &e, 10);
      if (*e != 'v') break;
      s.h = std::strtol(e + 1, &e, 10);
      if (e[0] != 'h' || e[1] != '-' || std::strtol(e + 2, &e, 10) != s.w || *e != 'Z') break;
      out.push_back(s);
      p = e + 1;
    }
  }
  return out;
}

// The squares filled in one colour.
inline int svg_filled_squares(const std::string& svg, const std::string& colour) {
  int n = 0;
  for (const SvgSquare& s : svg_squares(svg)) n += s.colour == colour;
  return n;
}

}  // namespace qorv::testing
