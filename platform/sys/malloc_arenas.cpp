// glibc's arena bound (M_ARENA_MAX).
#include "platform/sys/malloc_arenas.h"

#include <malloc.h>

#include <algorithm>

namespace qorv::platform {

bool bound_malloc_arenas(int n) {
#ifdef M_ARENA_MAX
  // Zero and negative counts are turned away before the allocator is asked; mallopt answers 1 on
  // success.
  return n > 0 && ::mallopt(M_ARENA_MAX, n) == 1;
#else
  return false;
#endif
}

bool keep_freed_heap(int bytes) {
#if defined(M_TRIM_THRESHOLD) && defined(M_MMAP_THRESHOLD)
  if (bytes <= 0) return false;
  constexpr int kLargestHeapBlock = 32 * 1024 * 1024;  // glibc takes no larger mmap threshold
  // For 64 MB asked, the trim threshold becomes 64 MB and the mmap threshold 32 MB. If the first
  // call fails, the second is not made.
  return ::mallopt(M_TRIM_THRESHOLD, bytes) == 1 && ::mallopt(M_MMAP_THRESHOLD, std::min(bytes, kLargestHeapBlock)) == 1;
#else
  return false;
#endif
}

void give_back_freed_heap() {
#if defined(__GLIBC__)
  ::malloc_trim(0);
#endif
}

}  // namespace qorv::platform
