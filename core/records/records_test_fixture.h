// Test fixture for the record files: a temporary data folder as env().datapath with tracing on,
// the fake clock, the process-wide records emptied afterwards; and raw little-endian byte
// writers for golden files, independent of the record codec.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <string>

#include "core/base/due_dates.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/report_definition.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {

// Raw bytes of a file, written at the offsets given by hand.
struct Raw {
  std::string b;
  explicit Raw(size_t n) : b(n, '\0') {}
  // Goes through at(), so an offset past the n bytes throws instead of growing the buffer; the
  // wider writers build on it and share this check.
  void u8(size_t off, uint8_t v) { b.at(off) = static_cast<char>(v); }
  void i32(size_t off, int32_t v) {
    // Going through the unsigned type gives the two's complement bits to shift: -10 becomes
    // 0xFFFFFFF6 and is stored as F6 FF FF FF.
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) u8(off + i, static_cast<uint8_t>(u >> (8 * i)));
  }
  void f64(size_t off, double v) {
    auto u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) u8(off + i, static_cast<uint8_t>(u >> (8 * i)));
  }
  // Writes a length byte and then the characters, with no NUL: "abc" at 10 puts 3 at 10 and the
  // text at 11 to 13. The length must stay within 255, as the cast keeps only its low byte.
  void shortstr(size_t off, const std::string& s) {
    u8(off, static_cast<uint8_t>(s.size()));
    for (size_t i = 0; i < s.size(); ++i) u8(off + 1 + i, static_cast<uint8_t>(s[i]));
  }
  uint8_t at(size_t off) const { return static_cast<uint8_t>(b.at(off)); }
  int32_t i32at(size_t off) const {
    uint32_t u = 0;
    // Starts at the highest byte and shifts it up, so the byte at off ends lowest, the reverse of
    // i32.
    for (int i = 3; i >= 0; --i) u = (u << 8) | at(off + i);
    return static_cast<int32_t>(u);
  }
  double f64at(size_t off) const {
    uint64_t u = 0;
    for (int i = 7; i >= 0; --i) u = (u << 8) | at(off + i);
    return std::bit_cast<double>(u);
  }
};

inline std::string bytes_of(const platform::RecordImage& img) { return img.str(); }

class RecordsTest : public ::testing::Test {
 protected:
  // saved_env is the first member, so env() is copied before the body changes it; the destructor
  // puts that copy back.
  RecordsTest() : saved_env(env()) {
    env().datapath = dir.str();
    env().instance = 1;
    env().default_aweb_port = 1950;
    env().default_cweb_port = 1951;
    env().shortversion = 63;
    testing::write_all(dir / "trace", "");
    open_logs();
  }
  ~RecordsTest() override {
    close_logs();
    set_tracing(false);
    // These records belong to the process and outlive the test, so they are set back to empty
    // values lest the next test start with this one's data.
    setrec().set(tsetrec{});
    servarr().replace(tservtable{});
    dreprec().set(tdreparray{});
    dreprecc().set(tdreparray{});
    due_dates().set_next365shot(0);
    env() = saved_env;
  }
  std::string file(const std::string& name) const { return testing::read_all(dir / name); }
  void write(const std::string& name, const std::string& bytes) const { testing::write_all(dir / name, bytes); }
  bool has(const std::string& name) const { return std::filesystem::exists(dir / name); }
  std::string tracefile() const { return file("qorv_trace.txt"); }
  std::string errorlog() const { return file("errorlog.txt"); }

  ServiceEnv saved_env;
  testing::TempDir dir;
  platform::ScopedFakeClock clock{46372.25};  // 2026-12-16 06:00
};

}  // namespace qorv::core
