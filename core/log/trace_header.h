// The header lines that open a trace: at start-up, and after the trace file was reset
// by a client or by the housekeeping.
#pragma once
#include <string_view>

namespace qorv::core {

// The start-up header, written right after the trace file is opened: instance, installation
// and data paths from env(), and the shared application-data folder the caller names.
void trace_start_header(std::string_view common_appdata);

// Empties the trace file and starts it again with a header naming the reason (manual: a
// client's reset; otherwise the file grew too large). Pauses one second with tracing off so
// that lines in flight are not cut. A failure goes to the error log.
void resettrace(bool manual);

// "Running on 64 bit platform" or "Running on 32 bit platform".
const char* platform_bits_text();

}  // namespace qorv::core
