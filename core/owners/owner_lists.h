// The per-slot owner lists (`ownerlists`[0..30]): one for every slot, created at the delayed
// start, reloaded by the housekeeping and by the reload command, freed at stop.
#pragma once
#include <memory>

#include "core/owners/owner_list.h"

namespace qorv::core {

// The slot's list; null for a slot outside 0..30 or before create / after free. Holding it
// keeps it usable while the slot is freed or created anew.
std::shared_ptr<townerlist> owner_list(int slot);

// Delayed start: the slot gets its list (loaded).
void create_owner_list(int slot);
// Stop: the slot's list is freed.
void free_owner_list(int slot);
// Housekeeping and the reload command: the slot's groups loaded again (a list is created when
// the slot has none).
void reload_owner_list(int slot);

}  // namespace qorv::core
