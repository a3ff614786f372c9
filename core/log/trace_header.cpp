// Trace headers of the start-up and of a trace reset, and the reset itself.
// The values come from the process-wide service values.
#include "core/log/trace_header.h"

#include <cerrno>
#include <exception>
#include <stdexcept>
#include <string>
#include <system_error>

#include "core/base/service_env.h"
#include "core/log/log_state.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

// The pointer size is fixed when the program is built, so a 32 bit build reports 32 bit even on a
// 64 bit system.
const char* platform_bits_text() {
  return sizeof(void*) == 8 ? "Running on 64 bit platform" : "Running on 32 bit platform";
}

void trace_start_header(std::string_view common_appdata) {
  const ServiceEnv& e = env();
  const std::string rule(35, '-');
  // trace() drops these lines while tracing is off, so the header needs the flag set beforehand.
  trace(rule);
  trace("Starting trace from initial startup");
  trace(rule);
  trace("Instance : " + std::to_string(e.instance));
  // Paths are UTF-8 on disk; the trace holds Windows-1252 text.
  trace("Installation path : " + platform::utf8_to_cp1252(e.apppath));
  trace("Data path : " + platform::utf8_to_cp1252(e.datapath));
  trace("Common appdata path : " + std::string(common_appdata));
}

void resettrace(bool manual) {
  // Kept before the suspension, so that both the normal path and the exception path can put the
  // caller's setting back.
  const bool was = tracing();
  try {
    trace("Tracing is being suspended");
    set_tracing(false);
    // Slept before the lock is taken, so other threads are not blocked in trace() meanwhile.
    platform::sleep_ms(1000);
    {
      // Held until the last header line, so no other thread's line lands between the emptied file
      // and its header. The trace() calls below take the same lock again, which works because it
      // is recursive.
      std::lock_guard<std::recursive_mutex> lock(tracelock());
      logstate::OpenLog& tf = logstate::log_of(LogFile::trace);
      logstate::flush_log(tf);
      logstate::close_file(tf);
      if (tf.path.empty()) throw std::runtime_error("the trace file was never opened");
      if (!logstate::open_at(tf, "wb")) {
        throw std::runtime_error(tf.path + ": " +
                                 std::error_code(errno, std::generic_category()).message());
      }
      // Must come before the header, which trace() would otherwise drop. If tracing was off, the
      // file stays empty.
      set_tracing(was);
      const std::string rule(44, '-');
      trace(rule);
      trace(manual ? "Starting trace after manual file reset"
                   : "Starting trace after size file reset");
      trace(rule);
      trace("Collector version : " + env().versiontext);
      trace("Build date : " +
            platform::format_stamp(env().build_date, platform::format_settings()));
      trace(platform_bits_text());
    }
  } catch (const std::exception& ex) {
    // The error log gets this line whatever the tracing flag says.
    set_tracing(was);
    trace(std::string("resettrace exception : ") + ex.what(), true);
  }
}

}  // namespace qorv::core
