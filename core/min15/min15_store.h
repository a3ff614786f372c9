// The per-slot 15-minute sample stores (`min15stores`, `min15loaded`): loaded once per slot by
// `loadmin15`, read by the reports and downloads as copies, freed at stop and on a delete.
#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/min15/min15_record.h"

namespace qorv::core {

constexpr const char* kMin15File = "min15.da3";

// `loadmin15`: makes the store of slot ss available; true when it is loaded afterwards. The
// first call of a slot reads "min15.da3" from the server's directory (a shorter file fills the
// start; a file with bad fields is repaired as tmin15rec::from_image says, with an error-log
// line) or starts an empty store when there is none. A failure leaves the slot not loaded, to
// be tried again by the next caller.
bool loadmin15(int ss);
bool min15_loaded(int ss);

// A copy of the slot's store, loaded first when needed; nullopt when it cannot be loaded.
std::optional<tmin15rec> min15_copy(int ss);
// The slot's store as the 1,252,392 bytes of its file image (the download), loaded first.
std::optional<std::string> min15_image(int ss);

// Runs f on the slot's store under the store's lock, so that readers see it before or after
// the change; false (f not run) when the slot is not loaded or was loaded anew since `generation`
// (a delete or a stop came in between). generation 0 accepts any loaded store.
bool min15_update(int ss, uint64_t generation, const std::function<void(tmin15rec&)>& f);
// The slot's load generation: changes at every load and free; 0 when not loaded.
uint64_t min15_generation(int ss);

// Service stop: frees the slot's store (waits while the collection updates or saves it).
void free_min15_store(int ss);
// Registry, delete of a server: the store is dropped unsaved, so the next collection loads the
// file of the slot's next server.
void unload_min15_store(int ss);

}  // namespace qorv::core
