// qorvmgr_serv: the collector daemon. Runs in the foreground; SIGTERM or SIGINT stops it in order.
#include <cstdio>
#include <string>
#include <vector>

#include "console/console_subsystem.h"
#include "core/protocol/command_server.h"
#include "core/service/instance_setup.h"
#include "core/service/core_wiring.h"
#include "core/service/service_module.h"
#include "platform/clock.h"
#include "platform/loop/main_loop.h"
#include "platform/loop/signal_stop.h"
#include "reporting/analysis/analysis_report.h"
#include "core/service/collector_heap.h"
#include "reporting/reporting_subsystem.h"
#include "vaulting/vault_subsystem.h"
#include "qorv_version.h"

// Turns the command line into a running collector and keeps the main thread waiting until a stop
// signal ends it. Setup goes from arguments to clock, main loop, subsystems and service; the
// connection handler and signal thread follow, then the loop and service start. Exit code 2 means
// a bad argument or clock setting, 1 a service that could not be created, and 0 a normal stop,
// help or version.
int main(int argc, char** argv) {
  using namespace qorv;
  // Before any thread starts, so that only the signal thread takes the stop signals.
  platform::block_stop_signals();
  core::set_up_collector_heap();
  std::vector<std::string> args(argv + 1, argv + argc);
  core::CommandLine cl = core::parse_command_line(args);
  if (!cl.error.empty()) {
    std::fprintf(stderr, "qorvmgr_serv: %s\n%s", cl.error.c_str(), core::usage_text().c_str());
    return 2;
  }
  // Neither touches a folder.
  if (cl.help) {
    std::fputs(core::usage_text().c_str(), stdout);
    return 0;
  }
  if (cl.version) {
    std::printf("qorvmgr_serv %s\n", QORV_VERSION_TEXT);
    return 0;
  }
  if (!platform::init_clock_from_env()) {
    std::fprintf(stderr, "qorvmgr_serv: QORV_CLOCK is not of the form 2026-12-16T05:59:00 x60\n");
    return 2;
  }
  // Declared before the service and the stop handler, so it is destroyed after both; the service
  // is constructed on it.
  platform::MainLoop loop;
  core::install_core_wiring();
  console::install_console_subsystem(loop);
  reporting::install_reporting_subsystem();
  reporting::install_analysis_reports();
  vaulting::install_vault_subsystem();
  core::ServiceModule::Options opt;
  opt.startup_errors_to = stderr;
  core::ServiceModule service(loop, opt);
  std::string err;
  // A failure returns before the signal thread, loop or service has started, so there is nothing
  // to stop.
  if (!service.create(cl, core::program_folder(), &err)) {
    std::fprintf(stderr, "qorvmgr_serv: %s\n", err.c_str());
    return 1;
  }
  service.set_connection_handler(core::protocol_connection_handler());
  // The callback holds the service by reference, so the service must outlive this object; the
  // declaration order ensures it.
  platform::SignalStop stop([&] { service.service_stop(); });
  stop.start();
  loop.start();
  service.service_start();
  stop.wait();
  // Comes after the wait, so the loop is still there for the service until a stop is signalled.
  loop.stop(30000);
  return 0;
}
