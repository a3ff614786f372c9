#include "core/service/collector_heap.h"

#include "platform/sys/malloc_arenas.h"

namespace qorv::core {

void set_up_collector_heap() {
  // A command or report builds and drops tables of a few MB (a 5,000-node accounting is 2.5 MB):
  // the freed heap stays for the next one instead of being given back and faulted in again. 32 MB
  // is where glibc's own threshold ends up once a large block has come and gone, fixed from the
  // start; what a burst frees beyond it still goes back.
  platform::keep_freed_heap(32 * 1024 * 1024);
  // Few heaps for the many connection workers, so that memory freed after a burst goes back.
  platform::bound_malloc_arenas(2);
}

}  // namespace qorv::core
