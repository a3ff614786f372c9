// The work-table pool. Counts and busy flags change under one lock; a table is emptied by its
// last user before its slot is freed, so no large table is freed and no line traced under it.
#include "core/text/grid_pool.h"

#include "core/log/trace.h"

namespace qorv::core {

PooledGrid::PooledGrid(PooledGrid&& other) noexcept
    : pool_(other.pool_), table_(other.table_), slot_(other.slot_), own_(std::move(other.own_)) {
  other.pool_ = nullptr;
  other.table_ = nullptr;
  other.slot_ = -1;
}

PooledGrid& PooledGrid::operator=(PooledGrid&& other) noexcept {
  if (this != &other) {
    reset();
    pool_ = other.pool_;
    table_ = other.table_;
    slot_ = other.slot_;
    own_ = std::move(other.own_);
    other.pool_ = nullptr;
    other.table_ = nullptr;
    other.slot_ = -1;
  }
  return *this;
}

void PooledGrid::reset() noexcept {
  if (pool_ != nullptr) pool_->give_back(*this);
  pool_ = nullptr;
  table_ = nullptr;
  slot_ = -1;
  own_.reset();
}

void GridPool::init_locked() {
  if (initialised_) return;
  trace("initgridpool starting");
  tables_.assign(kSlots, WorkTable{});
  busy_.assign(kSlots, false);
  high_mark_ = 0;
  in_use_ = 0;
  initialised_ = true;
  trace("initgridpool ended");
}

void GridPool::init() {
  std::lock_guard<std::mutex> lock(mu_);
  init_locked();
}

PooledGrid GridPool::get() {
  PooledGrid g;
  bool overflow = false;
  {
    std::lock_guard<std::mutex> lock(mu_);
    init_locked();
    int slot = -1;
    for (int i = 0; i < kOverflowSlot; ++i) {
      if (!busy_[i]) {
        slot = i;
        break;
      }
    }
    if (slot < 0) {
      overflow = true;
      if (!busy_[kOverflowSlot]) slot = kOverflowSlot;
    }
    if (slot >= 0) {
      busy_[slot] = true;
      g.table_ = &tables_[slot];
      if (slot > high_mark_) high_mark_ = slot;
    } else {
      // The overflow table has a user already: this user gets a table of its own.
      g.own_ = std::make_unique<WorkTable>();
      g.table_ = g.own_.get();
      high_mark_ = kOverflowSlot;
    }
    g.slot_ = slot;
    g.pool_ = this;
    ++in_use_;
  }
  if (overflow) trace("Gridpool getgrid, max has been reached", true);
  if (g.slot_ >= 0 && tracing()) trace("Gridpool getgrid, g=" + std::to_string(g.slot_));
  return g;
}

void GridPool::give_back(PooledGrid& g) noexcept {
  try {
    if (g.slot_ < 0 || g.slot_ == kOverflowSlot)
      trace("Gridpool returngrid, max has been reached with no match", true);
    if (g.slot_ >= 0) trace("Gridpool returngrid, g=" + std::to_string(g.slot_));
  } catch (...) {
  }
  // Still ours until the slot is marked free.
  g.table_->clear();
  g.own_.reset();
  std::lock_guard<std::mutex> lock(mu_);
  if (g.slot_ >= 0) busy_[g.slot_] = false;
  --in_use_;
}

std::string GridPool::status() const {
  std::lock_guard<std::mutex> lock(mu_);
  return "Gridpool high mark=" + std::to_string(high_mark_) + " inuse=" + std::to_string(in_use_);
}

int GridPool::high_mark() const {
  std::lock_guard<std::mutex> lock(mu_);
  return high_mark_;
}

int GridPool::in_use() const {
  std::lock_guard<std::mutex> lock(mu_);
  return in_use_;
}

GridPool& gridpool() {
  // Never destroyed: a thread may still hold a table while the process exits.
  static GridPool* pool = new GridPool;
  return *pool;
}

void initgridpool() { gridpool().init(); }
PooledGrid getgrid() { return gridpool().get(); }
void returngrid(PooledGrid& grid) { grid.reset(); }
std::string gridpoolstatus() { return gridpool().status(); }

}  // namespace qorv::core
