// The registered console link, a default that does nothing until the console subsystem
// registers its own.
#include "core/base/console_link.h"

#include <atomic>

namespace qorv::core {

namespace {
ConsoleLink& default_link() {
  static ConsoleLink link;
  return link;
}
std::atomic<ConsoleLink*> g_link{nullptr};
}  // namespace

ConsoleLink& console_link() {
  ConsoleLink* l = g_link.load();
  return l ? *l : default_link();
}

void set_console_link(ConsoleLink* link) { g_link.store(link); }

}  // namespace qorv::core
