// The collector's heap, set up once at the start of its main (and by whatever measures it).
#pragma once

namespace qorv::core {

// Before any thread starts.
void set_up_collector_heap();

}  // namespace qorv::core
