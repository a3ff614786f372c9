// Starting one child with posix_spawn in a process group of its own, and the table of the
// children that still run, so that a stop can end their groups.
#pragma once
#include <string>

#include "platform/process/process_runner.h"

namespace qorv::platform::detail {

// Starts launch's program with in_fd as standard input and out_fd as standard output and error
// (-1: /dev/null). The child gets default signal dispositions and an empty signal mask.
// Returns the pid, or -1 with *error set. The child is entered in the table of running children.
int spawn_child(const ProcessSpec& launch, int in_fd, int out_fd, std::string* error);

// Reaps the child (blocking) after taking it out of the table, so that the table never names a
// pid the system may have given to another process. Returns the decoded status.
ExitInfo reap_child(int pid);

// Kills the child's process group and the child itself with SIGKILL (harmless when the child
// has already ended but is not yet reaped).
void kill_group(int pid);

// Decodes a waitpid status.
ExitInfo decode_status(int pid, int status);

// A pidfd for the child (readable once it has ended), or -1 where the kernel has none.
int open_pidfd(int pid);

int end_all();
int running_count();

}  // namespace qorv::platform::detail
