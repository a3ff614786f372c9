// The instance's due dates of the daily runs, kept in memory and in the instance store:
// next365shot, nextevdata and lastevgridupdate1 (one date per slot).
#pragma once
#include <array>
#include <mutex>

#include "core/base/service_env.h"
#include "platform/sys/instance_store.h"
#include "platform/tdatetime.h"

namespace qorv::core {

class DueDates {
 public:
  platform::TDateTime next365shot() const;
  platform::TDateTime nextevdata() const;
  platform::TDateTime lastevgridupdate(int slot) const;
  // Each setter writes the instance store too (when one is open); false when that save failed.
  bool set_next365shot(platform::TDateTime t);
  bool set_nextevdata(platform::TDateTime t);
  bool set_lastevgridupdate(int slot, platform::TDateTime t);
  bool set_all_lastevgridupdate(const std::array<platform::TDateTime, kSlots>& v);
  // The store the setters write; not owned.
  void attach(platform::InstanceStore* store);

 private:
  bool write_grid_dates();
  mutable std::mutex mu_;
  platform::InstanceStore* store_ = nullptr;
  platform::TDateTime next365shot_ = 0;
  platform::TDateTime nextevdata_ = 0;
  std::array<platform::TDateTime, kSlots> lastev_{};
};

DueDates& due_dates();
// The instance store of this instance (in place of the registry key), opened by the service.
platform::InstanceStore& instance_key();
void open_instance_key(const std::string& path);

// The 248-byte value of lastevgridupdate1: 31 TDateTime values in slot order.
std::string encode_grid_dates(const std::array<platform::TDateTime, kSlots>& v);
bool decode_grid_dates(const std::string& bytes, std::array<platform::TDateTime, kSlots>& v);

}  // namespace qorv::core
