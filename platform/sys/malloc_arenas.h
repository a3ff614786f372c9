// How many heaps the allocator keeps for the process's threads.
#pragma once

namespace qorv::platform {

// Bounds the allocator's heaps (arenas) to `n`. Without a bound every thread that allocates at
// the same time as another gets a heap of its own, and what a burst of connections freed stays
// mapped in them, so the resident size never returns to its idle figure. Call it before the
// first thread starts. False when the allocator takes no such setting.
bool bound_malloc_arenas(int n);

}  // namespace qorv::platform
