// The registered provider of client invocations, guarded: it is set at start and read by every
// command thread.
#include "core/channel/client_invocation.h"

#include <mutex>

namespace qorv::core {

namespace {
std::mutex& mu() {
  static std::mutex m;
  return m;
}
ClientInvocationProvider& provider() {
  static ClientInvocationProvider p;
  return p;
}
}  // namespace

void set_client_invocation_provider(ClientInvocationProvider p) {
  std::lock_guard l(mu());
  provider() = std::move(p);
}

ClientInvocation client_invocation(int s) {
  ClientInvocationProvider p;
  {
    std::lock_guard l(mu());
    p = provider();
  }
  if (!p) {
    ClientInvocation none;
    none.reason = "no administrative client is configured";
    return none;
  }
  return p(s);
}

}  // namespace qorv::core
