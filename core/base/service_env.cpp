/*
 * Holds the process-wide settings and thread-shared counters as function-local statics, built on
 * first use.
 */
#include "core/base/service_env.h"

namespace qorv::core {

ServiceEnv& env() {
  static ServiceEnv e;
  return e;
}

std::atomic<int>& active_threads() {
  static std::atomic<int> n{0};
  return n;
}

std::atomic<int>& client_connections() {
  static std::atomic<int> n{0};
  return n;
}

}  // namespace qorv::core
