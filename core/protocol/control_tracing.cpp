// The control family's trace switch: reset, status with the file's size, off and on.
#include <exception>
#include <mutex>
#include <stdexcept>
#include <string>

#include "core/base/service_env.h"
#include "core/log/log_files.h"
#include "core/log/trace.h"
#include "core/log/trace_header.h"
#include "core/protocol/control_handlers.h"
#include "core/text/formatting.h"
#include "platform/file_store.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

void command_ub(CommandContext&) { resettrace(true); }

// U/C: the tracing state, and the trace file's size read with tracing paused under the trace
// lock; the state is as it was on every way out.
void command_uc(CommandContext& c) {
  const bool was = tracing();
  std::string text = was ? "ON." : "OFF.";
  try {
    const std::string path = env().datapath + "qorv_trace.txt";
    if (platform::file_exists(path)) {
      std::lock_guard<std::recursive_mutex> lock(tracelock());
      set_tracing(false);
      int64_t size = log_size(LogFile::trace);
      if (size < 0) size = platform::file_size(path);
      set_tracing(was);
      if (size < 0) throw std::runtime_error("the size of the trace file cannot be read");
      text += " Size of trace file : " + encodebytesstr(std::to_string(size), true);
      trace("Starting trace after trace file size read");
    } else {
      text += " No trace file present";
    }
  } catch (const std::exception& e) {
    set_tracing(was);
    trace(std::string("UC exception : ") + e.what(), true);
  }
  c.data = text;
}

void command_uf(CommandContext&) { switch_tracing(false); }

void command_uo(CommandContext&) {
  switch_tracing(true);
  trace("Starting trace manually");
  trace("Collector version : " + env().versiontext);
  trace("Build date : " + platform::format_stamp(env().build_date, platform::format_settings()));
}

}  // namespace qorv::core
