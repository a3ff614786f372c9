// Large pages by madvise on the 2 MB-aligned inside of a buffer: only the buffer's own pages are
// marked, so whatever else lies in the same mapping keeps the pages it had.
#include "platform/large_pages.h"

#include <sys/mman.h>

#include <cstdint>

namespace qorv::platform {

void prefer_large_pages(void* p, size_t n) {
#ifdef MADV_HUGEPAGE
  constexpr uintptr_t kLarge = kLargePageBuffer;
  if (p == nullptr || n < kLargePageBuffer) return;
  const uintptr_t from = (reinterpret_cast<uintptr_t>(p) + kLarge - 1) & ~(kLarge - 1);
  const uintptr_t to = (reinterpret_cast<uintptr_t>(p) + n) & ~(kLarge - 1);
  // A refusal (no such pages here, or switched off) leaves the memory as it was.
  if (to > from) ::madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);
#else
  (void)p;
  (void)n;
#endif
}

}  // namespace qorv::platform
