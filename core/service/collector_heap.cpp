#include "core/service/collector_heap.h"

#include "platform/sys/malloc_arenas.h"

namespace qorv::core {

void set_up_collector_heap() {
  // Few heaps for the many connection workers, so that memory freed after a burst goes back.
  platform::bound_malloc_arenas(2);
}

}  // namespace qorv::core
