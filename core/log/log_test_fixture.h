// Test fixture for the log files: a temporary data folder as env().datapath, the fake clock
// at 2026-12-16 06:00, and every log closed and every list emptied afterwards.
#pragma once
#include <gtest/gtest.h>

#include <string>

#include "core/base/service_env.h"
#include "core/log/audit_list.h"
#include "core/log/process_list.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {

class LogTest : public ::testing::Test {
 protected:
  LogTest() : saved_env(env()) { env().datapath = dir.str(); }
  ~LogTest() override {
    close_logs();
    set_tracing(false);
    clear_audit_list();
    clear_running_processes();
    env() = saved_env;
  }
  void open_with_tracing() {
    testing::write_all(dir / "trace", "");
    ASSERT_TRUE(open_logs());
  }
  std::string file(const std::string& name) const { return testing::read_all(dir / name); }
  // A line as written at the fake clock's start, or at the given stamp.
  static std::string line(const std::string& text, const std::string& stamp = "2026-12-16 06:00:00") {
    return stamp + "  " + text + "\r\n";
  }
  // A line written after resettrace's one-second pause.
  static std::string line1(const std::string& text) { return line(text, "2026-12-16 06:00:01"); }

  ServiceEnv saved_env;
  testing::TempDir dir;
  platform::ScopedFakeClock clock;
};

}  // namespace qorv::core
