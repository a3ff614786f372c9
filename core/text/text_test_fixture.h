// Test fixture of this folder: a temporary data folder as env().datapath with the logs open
// and tracing on, and the texts of the lines written to the error log and the trace file.
#pragma once
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {

class TextTest : public ::testing::Test {
 protected:
  TextTest() : saved_env_(env()) {
    env().datapath = dir.str();
    testing::write_all(dir / "trace", "");
    open_logs();
  }
  ~TextTest() override {
    close_logs();
    set_tracing(false);
    env() = saved_env_;
  }
  // The texts of the error-log lines (stamp and its two blanks taken off).
  std::vector<std::string> error_lines() const { return texts("errorlog.txt"); }
  std::vector<std::string> trace_lines() const { return texts("qorv_trace.txt"); }

 private:
  std::vector<std::string> texts(const char* name) const {
    std::vector<std::string> out;
    const std::string all = testing::read_all(dir / name);
    size_t start = 0;
    while (start < all.size()) {
      size_t end = all.find("\r\n", start);
      if (end == std::string::npos) end = all.size();
      const std::string line = all.substr(start, end - start);
      const size_t gap = line.find("  ");
      out.push_back(gap == std::string::npos ? line : line.substr(gap + 2));
      start = end + 2;
    }
    return out;
  }

  ServiceEnv saved_env_;

 protected:
  testing::TempDir dir;
  platform::ScopedFakeClock clock;
};

}  // namespace qorv::core
