// The work-table pool: 200 tables handed out one user at a time plus one overflow table, so
// that the many short queries do not build and free tables each time. Thread-safe.
#pragma once
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/text/work_table.h"

namespace qorv::core {

class GridPool;

// A table taken from the pool; it goes back (emptied) when the handle is reset or destroyed,
// also when an exception leaves the scope. Never shared: each handle is its table's only user.
class PooledGrid {
 public:
  PooledGrid() = default;
  PooledGrid(PooledGrid&& other) noexcept;
  PooledGrid& operator=(PooledGrid&& other) noexcept;
  PooledGrid(const PooledGrid&) = delete;
  PooledGrid& operator=(const PooledGrid&) = delete;
  ~PooledGrid() { reset(); }

  WorkTable& operator*() const { return *table_; }
  WorkTable* operator->() const { return table_; }
  WorkTable& get() const { return *table_; }
  explicit operator bool() const { return table_ != nullptr; }
  // 0..199, 200 for the overflow table, -1 for a table made because the overflow was taken.
  int slot() const { return slot_; }
  // Gives the table back now.
  void reset() noexcept;

 private:
  friend class GridPool;
  GridPool* pool_ = nullptr;
  WorkTable* table_ = nullptr;
  int slot_ = -1;
  std::unique_ptr<WorkTable> own_;  // only for a table beyond the pool
};

class GridPool {
 public:
  static constexpr int kSlots = 201;
  static constexpr int kOverflowSlot = 200;

  GridPool() = default;
  GridPool(const GridPool&) = delete;
  GridPool& operator=(const GridPool&) = delete;

  // Builds the tables (once); traces "initgridpool starting" and "initgridpool ended".
  void init();
  // The first free table of 0..199; when all are busy the overflow table with the error-log
  // line "Gridpool getgrid, max has been reached"; when that is taken too, a table of its own
  // (same line), freed when given back.
  PooledGrid get();
  // "Gridpool high mark=" + highest slot handed out + " inuse=" + tables out.
  std::string status() const;
  int high_mark() const;
  int in_use() const;

 private:
  friend class PooledGrid;
  void give_back(PooledGrid& grid) noexcept;
  void init_locked();

  mutable std::mutex mu_;
  bool initialised_ = false;
  std::vector<WorkTable> tables_;
  std::vector<bool> busy_;
  int high_mark_ = 0;
  int in_use_ = 0;
};

// The collector's one pool, built on first use.
GridPool& gridpool();
void initgridpool();
PooledGrid getgrid();
// Gives the table back now and leaves the handle empty.
void returngrid(PooledGrid& grid);
std::string gridpoolstatus();

}  // namespace qorv::core
