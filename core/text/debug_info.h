// The per-minute diagnostic lines written while tracing is on, and the word size of the
// platform for the trace header.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/sys/process_table.h"

namespace qorv::core {

// The five "ttt" lines: the administrative client's version and how many of its processes
// run, the active-thread counter, the collector's start time, the client-connection counter
// and the pool status.
std::vector<std::string> debuginfo_lines(std::string_view client_version, platform::ProcessTable& processes);
// Traces those lines (once a minute while tracing is on); client_version is the external
// client's version number.
void extradebuginfo(std::string_view client_version, platform::ProcessTable& processes);
// The same over the real process table.
void extradebuginfo(std::string_view client_version);

// True on a 64-bit platform (the word size of this build).
bool is64bit();

}  // namespace qorv::core
