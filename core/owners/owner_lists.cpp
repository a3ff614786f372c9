// The owner-list table; lists are replaced whole, so a reader's list stays valid.
#include "core/owners/owner_lists.h"

#include <array>
#include <mutex>

#include "core/base/service_env.h"

namespace qorv::core {

namespace {

// Holds one shared pointer per slot behind a single mutex, locked just to copy or swap a pointer.
// Creation builds and loads the new list before taking the lock, and a reload also loads without
// it, so a slow load does not hold up lookups.
struct Table {
  std::mutex mu;
  std::array<std::shared_ptr<townerlist>, kSlots> lists;
};

Table& table() {
  static Table t;
  return t;
}

bool in_range(int slot) { return slot >= 0 && slot < kSlots; }

}  // namespace

std::shared_ptr<townerlist> owner_list(int slot) {
  if (!in_range(slot)) return nullptr;
  std::lock_guard l(table().mu);
  return table().lists[slot];
}

void create_owner_list(int slot) {
  if (!in_range(slot)) return;
  auto list = std::make_shared<townerlist>(slot);  // loads outside the table's lock
  std::shared_ptr<townerlist> old;
  {
    std::lock_guard l(table().mu);
    old = std::move(table().lists[slot]);
    table().lists[slot] = std::move(list);
  }
}

void free_owner_list(int slot) {
  if (!in_range(slot)) return;
  // Declared outside the locked block: if this was the last reference, the list's destructor runs
  // after the mutex is released.
  std::shared_ptr<townerlist> old;
  {
    std::lock_guard l(table().mu);
    old = std::move(table().lists[slot]);
  }
}

void reload_owner_list(int slot) {
  if (std::shared_ptr<townerlist> list = owner_list(slot)) {
    list->load();
    return;
  }
  create_owner_list(slot);
}

}  // namespace qorv::core
