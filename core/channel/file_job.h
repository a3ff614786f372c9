// `submitfilejob`, `submitmac` and `submitmacskipwait`: the client writing its output to a
// numbered result file, and commands run from numbered macro files, awaited or not.
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

// Starts the client on server slot s with its output going to a result file, then waits for it
// (waitmin minutes, 0: the command time-out of the settings) and puts the file's lines in res;
// with skipwait returns as soon as the child runs (res is emptied and not used). Returns the
// client's exit code as it is (no 9999 mapping), 9998 at the time-out, 0 when skipped, or a
// code for a command that could not run.
int submitfilejob(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
                  std::vector<std::string>& res, bool skipwait, int waitmin);

// Writes cmd (one or many lines) into a macro file and runs "macro <file>" through submitjob.
// -1 when no macro slot is free.
int submitmac(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass,
              bool comma, std::vector<std::string>& res);

// The same without waiting, through submitfilejob; each line goes to the audit list first. The
// macro file stays until the client has ended. 0, -1, or a code for a command that could not run.
int submitmacskipwait(std::string_view src, int s, std::string_view cmd, std::string_view user, std::string_view pass);

}  // namespace qorv::core
