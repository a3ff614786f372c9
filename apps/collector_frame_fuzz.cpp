// libFuzzer target: arbitrary bytes as one connection's request through the command server of
// the whole collector: the core and the console, reporting, analysis and vault subsystems
// installed and the service created in a scratch data folder, so that every letter of the
// command table reaches its handler. An input whose first byte is odd gets a header that fits
// it (servnum, encode and a version from its next bytes). No administrative client is
// configured: a TSM command fails at once with its own result code.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "console/console_subsystem.h"
#include "core/base/service_env.h"
#include "platform/clock.h"
#include "testsupport/frame_fuzz_harness.h"
#include "core/service/core_wiring.h"
#include "core/service/instance_setup.h"
#include "core/service/service_module.h"
#include "platform/loop/main_loop.h"
#include "reporting/analysis/analysis_report.h"
#include "reporting/reporting_subsystem.h"
#include "vaulting/vault_subsystem.h"

namespace {

using namespace qorv;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  // Sleeps of the registry (a rename's pause) must not stall the run.
  static platform::FakeClock clock;
  platform::set_clock(&clock, &clock);
  char tmpl[] = "/tmp/qorv_fuzz_XXXXXX";
  const char* d = mkdtemp(tmpl);
  if (!d) std::abort();
  static platform::MainLoop loop;
  core::install_core_wiring();
  console::install_console_subsystem(loop);
  reporting::install_reporting_subsystem();
  reporting::install_analysis_reports();
  vaulting::install_vault_subsystem();
  static core::ServiceModule service(loop, core::ServiceModule::Options{});
  core::CommandLine cl;
  cl.instance = 1;
  cl.data_dir = d;
  std::string err;
  if (!service.create(cl, std::string(d) + "/", &err)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t raw_size) {
  setup();
  static qorv::testing::FrameFuzzHarness harness;
  harness.run(qorv::testing::FrameFuzzHarness::server(), raw, raw_size);
  return 0;
}
