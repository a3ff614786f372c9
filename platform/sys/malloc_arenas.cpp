// glibc's arena bound (M_ARENA_MAX).
#include "platform/sys/malloc_arenas.h"

#include <malloc.h>

namespace qorv::platform {

bool bound_malloc_arenas(int n) {
#ifdef M_ARENA_MAX
  return n > 0 && ::mallopt(M_ARENA_MAX, n) == 1;
#else
  return false;
#endif
}

}  // namespace qorv::platform
