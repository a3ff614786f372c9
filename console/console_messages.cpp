// The console module's message state.
#include "console/console_messages.h"

#include <algorithm>

#include "core/text/tsm_fields.h"

namespace qorv::console {

namespace {
void erase_first_cell(std::vector<std::string>& rows, const std::string& cell) {
  rows.erase(std::remove_if(rows.begin(), rows.end(), [&](const std::string& r) { return core::getfield(r, 1) == cell; }),
             rows.end());
}
}  // namespace

std::shared_ptr<const MsgLookupTable> ConsoleMessages::lookup() const {
  std::lock_guard l(lookup_mu_);
  return lookup_;
}

void ConsoleMessages::set_lookup(std::shared_ptr<const MsgLookupTable> t) {
  std::lock_guard l(lookup_mu_);
  lookup_ = std::move(t);
}

std::vector<std::string> ConsoleMessages::proclist() const {
  std::lock_guard l(lists_mu_);
  return proclist_;
}

std::vector<std::string> ConsoleMessages::mountlist() const {
  std::lock_guard l(lists_mu_);
  return mountlist_;
}

void ConsoleMessages::set_proclist(std::vector<std::string> rows) {
  std::lock_guard l(lists_mu_);
  proclist_ = std::move(rows);
}

void ConsoleMessages::add_proc(std::string row) {
  std::lock_guard l(lists_mu_);
  proclist_.push_back(std::move(row));
}

void ConsoleMessages::delete_proc(const std::string& number) {
  std::lock_guard l(lists_mu_);
  erase_first_cell(proclist_, number);
}

void ConsoleMessages::add_mount(std::string row) {
  std::lock_guard l(lists_mu_);
  mountlist_.push_back(std::move(row));
}

void ConsoleMessages::delete_mount(const std::string& drive) {
  std::lock_guard l(lists_mu_);
  erase_first_cell(mountlist_, drive);
}

}  // namespace qorv::console
