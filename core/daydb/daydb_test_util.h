// Test helpers for the day-series database: raw files put together byte by byte from the
// layout's offsets (never through the codec under test), and a fixture with a data folder.
#pragma once
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

#include "core/base/service_env.h"
#include "platform/clock.h"
#include "testsupport/temp_dir.h"

namespace qorv::core::testutil {

// Little-endian bytes at given offsets.
struct Bytes {
  std::string b;
  // Zero-filled, so whatever a test does not set reads as 0, false or an empty string.
  explicit Bytes(size_t n) : b(n, '\0') {}
  // at() throws for an offset past the end, so a mistaken offset fails the test instead of growing
  // the buffer.
  void u8(size_t off, uint8_t v) { b.at(off) = static_cast<char>(v); }
  // Low byte first whatever the host's order: 366 is 0x16E and is stored as 6E 01 00 00.
  void i32(size_t off, int32_t v) {
    auto u = static_cast<uint32_t>(v);
    for (int i = 0; i < 4; ++i) b.at(off + i) = static_cast<char>(u >> (8 * i));
  }
  void f64(size_t off, double v) {
    // Takes the double's bits unchanged; a conversion to an integer would lose the fraction of a
    // day.
    auto u = std::bit_cast<uint64_t>(v);
    for (int i = 0; i < 8; ++i) b.at(off + i) = static_cast<char>(u >> (8 * i));
  }
  // A length byte, then the text. It replaces as many bytes as it inserts, so later offsets hold
  // as long as the text fits in its field; one byte of length allows at most 255 characters.
  void sstr(size_t off, const std::string& s) {
    u8(off, static_cast<uint8_t>(s.size()));
    b.replace(off + 1, s.size(), s);
  }
};

inline int32_t get_i32(const std::string& b, size_t off) {
  uint32_t u = 0;
  // Starts from the highest byte. The cast to uint8_t keeps a byte of 0x80 or more from being
  // sign-extended over the others.
  for (int i = 3; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(b.at(off + i));
  return static_cast<int32_t>(u);
}
inline double get_f64(const std::string& b, size_t off) {
  uint64_t u = 0;
  for (int i = 7; i >= 0; --i) u = (u << 8) | static_cast<uint8_t>(b.at(off + i));
  return std::bit_cast<double>(u);
}
// Returns as many characters as the length byte says, without the codec's cap at the field's size.
inline std::string get_sstr(const std::string& b, size_t off) {
  return b.substr(off + 1, static_cast<uint8_t>(b.at(off)));
}

// Layout offsets, written out here from the file description.
constexpr size_t kHead = 5856, kRec = 3376, kRec1 = 3296;
// Record 2 starts at 5856 + 2 * 3376 = 12608.
inline size_t rec_at(size_t i) { return kHead + kRec * i; }
inline size_t rec1_at(size_t i) { return kHead + kRec1 * i; }
inline size_t date_at(int slot) { return 16 + 8 * static_cast<size_t>(slot); }
inline size_t value_at(int slot) { return 160 + 4 * static_cast<size_t>(slot); }  // in a record
inline size_t mean_at(int i) { return 3080 + 4 * static_cast<size_t>(i); }        // in a record

// The dates stay 0, which marks every ring slot as never used.
inline Bytes header(int32_t numdb, int32_t nextfree, int32_t version) {
  Bytes h(kHead);
  h.i32(0, numdb);
  h.i32(4, nextfree);
  h.i32(8, version);
  return h;
}

inline Bytes record(bool inuse, const std::string& key, double lastuse) {
  Bytes r(kRec);
  r.u8(0, inuse ? 1 : 0);
  r.sstr(1, key);
  r.f64(152, lastuse);
  return r;
}

// The key has room for 70 characters, bytes 2 to 71, before lastuse at 72.
inline Bytes record1(bool inuse, const std::string& key, double lastuse) {
  Bytes r(kRec1);
  r.u8(0, inuse ? 1 : 0);
  r.sstr(1, key);
  r.f64(72, lastuse);
  return r;
}

constexpr double kNow = 46372.25;  // 2026-12-16 06:00
// Midnight of the day in kNow, the form in which lastuse and the slot dates are kept.
constexpr double kToday = 46372;
constexpr double kYesterday = 46371;

class DbTest : public ::testing::Test {
 protected:
  // Runs before each test, so every one starts with an empty SRV1 folder of its own.
  void SetUp() override {
    env().datapath = tmp.str();
    std::filesystem::create_directory(tmp / "SRV1");
  }
  // Joined without a separator, so tmp.str() has to end with one to name the folder made in SetUp.
  std::string dir() const { return tmp.str() + "SRV1/"; }
  std::string file(const std::string& name = "qorv_data.da4") const { return dir() + name; }
  // Reads from the disk, so a test sees what really reached the file.
  std::string bytes(const std::string& name = "qorv_data.da4") const {
    return qorv::testing::read_all(file(name));
  }
  void write(const std::string& name, const std::string& data) const {
    qorv::testing::write_all(file(name), data);
  }

  qorv::testing::TempDir tmp;
  // Holds the time at kNow for the whole test, so results do not depend on the day it runs.
  platform::ScopedFakeClock clock{kNow};
};

}  // namespace qorv::core::testutil
