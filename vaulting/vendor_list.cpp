// The off-site vendor movement list.
#include "vaulting/vendor_list.h"

#include <memory>
#include <mutex>

#include "core/base/service_env.h"

namespace qorv::vaulting {

namespace {
// Keeps one shared list whose pointer the mutex guards. Callers copy the shared_ptr under the lock
// and work on the list after releasing it, so a list freed meanwhile lives until its last user is
// done.
std::mutex g_mu;
std::shared_ptr<tvaufile> g_list;

std::shared_ptr<tvaufile> current() {
  std::lock_guard l(g_mu);
  return g_list;
}
}  // namespace

void create_vendor_list() {
  auto list = std::make_shared<tvaufile>(99, core::env().datapath + "ironmountain.txt", true);
  std::lock_guard l(g_mu);
  g_list = std::move(list);
}

void save_vendor_list() {
  if (auto l = current()) l->save(true);
}

void free_vendor_list() {
  // Saved before the reset, which may drop the last reference.
  save_vendor_list();
  std::lock_guard l(g_mu);
  g_list.reset();
}

void add_vendor_line(const std::string& line) {
  if (auto l = current()) l->add(line);
}

std::shared_ptr<tvaufile> vendor_list_file() { return current(); }

std::vector<std::string> vendor_lines() {
  auto l = current();
  return l ? l->get() : std::vector<std::string>{};
}

}  // namespace qorv::vaulting
