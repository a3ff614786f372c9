// The stand-in administrative client: one session with a simulated server, in batch mode (a
// command on the command line), interactive mode (commands on standard input until "quit"),
// macro mode and console mode, with the real client's banner, echo, messages and exit codes, and
// the server's fault switches applied.
#pragma once
#include <string>
#include <vector>

namespace qorv::standin {

struct ClientEnvironment {
  std::vector<std::string> args;  // without the program name
  std::string program_dir;        // where dsm.sys is looked for without DSM_DIR
  std::string sim_dir;            // QORV_SIM_DIR
  std::string client_level = "8.1.10.0";
  int in_fd = 0, out_fd = 1;
  bool interactive_terminal = false;  // standard input is a terminal
};

// Runs the session; returns the exit code (it may also end the process by a signal when the
// server's crash switch is on).
int run_client(const ClientEnvironment& env);

}  // namespace qorv::standin
