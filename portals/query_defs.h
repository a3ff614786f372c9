// The grid definitions of both portals: a page's title, its select (or none when a builder fills
// the grid), its column titles and the display code of each column (a code of formatcell).
#pragma once
#include <array>
#include <string>
#include <vector>

#include "portals/portal_kind.h"

namespace qorv::portals {

struct tqrec {
  std::string title;
  std::string sel1;  // empty when a builder fills the grid
  std::string sel2;
  int count = 0;
  std::array<std::string, 11> colhead{};
  std::array<int, 11> coltype{-1, -1, -1, -1, -1, -1, -1, -1, -1, -1, -1};
};

// The portal's `qrec` table: 16 definitions in the customer portal, 32 in the administrator's.
const std::vector<tqrec>& qrec(PortalKind kind);

}  // namespace qorv::portals
