// A loopback server script started by a test (the SMTP sink, the FTP server): it writes the port
// it took into "port" in its folder, and ends when its standard input, our pipe, closes, however
// the test ends.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace qorv::testing {

struct ScriptServer {
  int pid = -1;
  int stdin_fd = -1;
  int port = 0;

  // Starts args (args[0] a path) and waits up to `limit` for its port; empty, or what went wrong.
  // `what` names the server in that text; `hint` is added when the script ended at its start.
  std::string start(const std::vector<std::string>& args, const std::filesystem::path& dir,
                    std::chrono::milliseconds limit, const std::string& what, const std::string& hint);
  // Closes its input, ends and reaps it.
  void stop();
};

}  // namespace qorv::testing
