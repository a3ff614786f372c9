// The collector's trace file, error log, mail log and event log entries.
// Every component writes tagged lines through trace(); the locks are re-entrant.
#pragma once
#include <string>
#include <string_view>

namespace qorv::core {

// Writes the line to the trace file when tracing is on, and to the error log when alsoerror.
void trace(std::string_view text, bool alsoerror = false);
// Appends a line to the mail log.
void maillog(std::string_view text);
// kind 'E'/'e' error, 'I'/'i' information, 'W'/'w' warning; others write nothing.
void eventlog(char kind, std::string_view text);
bool tracing();

}  // namespace qorv::core
