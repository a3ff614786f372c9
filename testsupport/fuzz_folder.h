// The scratch data folder of a fuzz target, made once: the clock faked (sleeps must not stall a
// run) and the collector's data path pointed there. Its path ends with "/".
#pragma once
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "core/base/service_env.h"
#include "platform/clock.h"

namespace qorv::testing {

inline const std::string& fuzz_data_folder() {
  static const std::string f = [] {
    static platform::FakeClock clock;
    platform::set_clock(&clock, &clock);
    char tmpl[] = "/tmp/qorv_fuzz_XXXXXX";
    const char* d = mkdtemp(tmpl);
    if (!d) std::abort();
    core::env().datapath = std::string(d) + "/";
    return std::string(d) + "/";
  }();
  return f;
}

}  // namespace qorv::testing
