// The collector's client values, guarded: written once at start, read by every command thread.
#include "core/registry/client_setup.h"

#include <mutex>
#include <shared_mutex>

namespace qorv::core {

namespace {
std::shared_mutex& mu() {
  static std::shared_mutex m;
  return m;
}
ClientSetup& value() {
  static ClientSetup s;
  return s;
}
}  // namespace

ClientSetup client_setup() {
  std::shared_lock l(mu());
  return value();
}

void set_client_setup(const ClientSetup& s) {
  std::unique_lock l(mu());
  value() = s;
}

}  // namespace qorv::core
