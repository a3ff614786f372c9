#include "core/service/collector_heap.h"

#include "platform/sys/malloc_arenas.h"

namespace qorv::core {

void set_up_collector_heap() {
  // glibc's own trim and mmap thresholds: fixed at 32 MB they kept up to 32 MB of freed heap for
  // the next command, and nothing gave back what a large piece of work left between blocks still
  // in use (420 MB held after the consolidated report of the estate). The storage accounting of
  // 5,000 nodes, the case they were set for, measured 17.1 ms of CPU without them against 15.1 ms
  // with them (1.13x, median of 7, side by side), too little for a tuning of its own; the large
  // work gives its heap back at its end instead (give_back_freed_heap).
  // Few heaps for the many connection workers, so that memory freed after a burst goes back.
  platform::bound_malloc_arenas(2);
}

}  // namespace qorv::core
