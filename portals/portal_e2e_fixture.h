// A portal program (qorvmgr_aweb, qorvmgr_cweb) started by an end-to-end test on the test clock,
// ended with the test.
#pragma once
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals::testenv {

class RunningPortal {
 public:
  explicit RunningPortal(const char* clock) : clock_(clock) {}
  RunningPortal(const RunningPortal&) = delete;
  RunningPortal& operator=(const RunningPortal&) = delete;
  ~RunningPortal() {
    if (proc.running()) {
      proc.signal(SIGTERM);
      if (!proc.wait_exit(std::chrono::seconds(10))) proc.signal(SIGKILL);
    }
  }

  // Starts without waiting, so two portals can come up side by side.
  bool start(const char* program, const std::filesystem::path& data, const std::filesystem::path& out_file) {
    out = out_file;
    return proc.start({(qorv::testing::build_dir() / "apps" / program).string(), "1", "--data-dir", data.string()},
                      {std::string("QORV_CLOCK=") + clock_}, out);
  }
  // True once it has said where it serves.
  bool serving(std::chrono::milliseconds limit) { return qorv::testing::wait_for_text(out, "http://", limit); }
  bool start_serving(const char* program, const std::filesystem::path& data, const std::filesystem::path& out_file) {
    return start(program, data, out_file) && serving(std::chrono::seconds(60));
  }

  qorv::testing::ChildProcess proc;
  std::filesystem::path out;

 private:
  const char* clock_;
};

}  // namespace qorv::portals::testenv
