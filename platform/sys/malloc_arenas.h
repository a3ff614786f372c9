// How many heaps the allocator keeps for the process's threads.
#pragma once

namespace qorv::platform {

// Bounds the allocator's heaps (arenas) to `n`. Without a bound every thread that allocates at
// the same time as another gets a heap of its own, and what a burst of connections freed stays
// mapped in them, so the resident size never returns to its idle figure. Call it before the
// first thread starts. False when the allocator takes no such setting.
bool bound_malloc_arenas(int n);
// Keeps up to `bytes` of freed heap mapped, and takes blocks below that size from the heap too,
// for a program that builds and drops large tables per request: without it every request gives
// its pages back and faults them in again. False when the allocator takes no such setting.
bool keep_freed_heap(int bytes);
// Gives the freed heap back to the system: the free top of every heap and the free pages inside
// them. For the end of a large piece of work, whose freed blocks the thresholds above keep.
void give_back_freed_heap();

}  // namespace qorv::platform
