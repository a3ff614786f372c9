// Record images laid out by hand at the byte offsets of docs/records.md, independent of the
// record codec, for the upload tests (unit and end-to-end).
#pragma once
#include <cstdint>
#include <string>

#include "core/records/records_test_fixture.h"

namespace qorv::core::testenv {

// A string[n] field emptied: length byte and tail zero.
inline void blank_short(Raw& r, size_t off, size_t n) {
  for (size_t i = 0; i <= n; ++i) r.u8(off + i, 0);
}

// settings.dat laid out by hand: str[k] at 81 (k - 1), int[k] at 1616 + 4k, bol[k] at 2019 + k,
// dt[k] at 2112 + 8k.
inline Raw settings_image(const std::string& smtp_pw, const std::string& vendor_pw,
                          const std::string& report_folder = "") {
  Raw r(2200);
  for (int k = 1; k <= 20; ++k)
    r.shortstr(81 * (k - 1), k == 3    ? smtp_pw
                             : k == 16 ? vendor_pw
                             : k == 12 ? report_folder
                                       : "str" + std::to_string(k) + " value");
  for (int k = 1; k <= 100; ++k) r.i32(1616 + 4 * k, k * 1000 + 7);
  for (int k = 1; k <= 100; ++k) r.u8(2019 + k, static_cast<uint8_t>(k % 3));
  for (int k = 1; k <= 10; ++k) r.f64(2112 + 8 * k, 46000.5 + k);
  return r;
}

// One server record by hand, offsets of docs/records.md.
inline Raw server_image(const std::string& name, const std::string& pw, int32_t index) {
  Raw r(848);
  for (size_t i = 0; i < 6; ++i) r.u8(i, 1);
  r.shortstr(6, "10.1.2.3");
  r.shortstr(87, name);
  r.shortstr(168, "OPER");
  r.shortstr(249, pw);
  r.shortstr(330, "1500");
  r.shortstr(370, "Linux/x86_64");
  r.shortstr(411, "Test box");
  for (size_t i = 0; i < 6; ++i) r.u8(562 + i, 0x11);
  r.f64(568, 45000.25);
  r.f64(576, 45001.5);
  r.f64(584, 45002.5);
  r.f64(592, 45003.5);
  r.i32(600, index);
  r.i32(604, 3);
  r.i32(608, 4);
  r.i32(612, 815);
  for (size_t i = 0; i < 21; ++i) r.u8(616 + i, static_cast<uint8_t>(i % 2));
  for (size_t i = 0; i < 3; ++i) r.u8(637 + i, 0x22);
  for (int i = 0; i < 51; ++i) r.i32(640 + 4 * static_cast<size_t>(i), 1000 + i);
  for (size_t i = 0; i < 4; ++i) r.u8(844 + i, 0x33);
  return r;
}

// tlocsetrec by hand: str[k] at 81 (k - 1), pad 810, int[k] at 808 + 4k, bol[k] at 851 + k,
// pad 862, dt[k] at 856 + 8k, recv[k] at 904 + 1024 (k - 1).
inline Raw local_settings_image(int32_t slot) {
  Raw r(11144);
  for (int k = 1; k <= 10; ++k) r.shortstr(81 * (k - 1), "loc" + std::to_string(k));
  r.u8(810, 0x44);
  r.u8(811, 0x45);
  for (int k = 1; k <= 10; ++k) r.i32(808 + 4 * k, 77 * k);
  r.i32(812, slot);
  for (int k = 1; k <= 10; ++k) r.u8(851 + k, static_cast<uint8_t>(k & 1));
  r.u8(862, 0x46);
  r.u8(863, 0x47);
  for (int k = 1; k <= 5; ++k) r.f64(856 + 8 * k, 46000 + k / 4.0);
  for (int k = 1; k <= 10; ++k) {
    std::string s = "r" + std::to_string(k) + "@example.com";
    for (size_t i = 0; i < s.size(); ++i) r.u8(904 + 1024 * (k - 1) + i, static_cast<uint8_t>(s[i]));
  }
  return r;
}

inline Raw definitions_image(char seed) {
  Raw r(12060);
  for (size_t i = 0; i < 10; ++i) {
    const size_t o = 1206 * i;
    r.shortstr(o, std::string("Def ") + seed + std::to_string(i));
    std::string rcpt = "a" + std::to_string(i) + "@x.org,b@y.org";
    for (size_t k = 0; k < rcpt.size(); ++k) r.u8(o + 81 + k, static_cast<uint8_t>(rcpt[k]));
    for (size_t j = 0; j < 60; ++j) r.u8(o + 1105 + j, static_cast<uint8_t>((i + j) % 2));
    for (size_t j = 0; j < 40; ++j) r.u8(o + 1165 + j, j % 3 == 0 ? 1 : 0);
    r.u8(o + 1205, static_cast<uint8_t>(i % 2));
  }
  return r;
}

}  // namespace qorv::core::testenv
