// The per-server local settings record `tlocsetrec` (locsetrec.dat in the server's folder,
// 11,144 bytes): layout, the older short layout, loadlocsetrec and savelocsetrec.
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::core {

constexpr size_t kLocsetrecSize = 11144;
// A locsetrec.dat smaller than this holds the older layout (address lists in str[1], str[2]).
constexpr size_t kOldLocsetrecLimit = 10000;
constexpr size_t kLocsetrecRecvLen = 1024;

// Byte offsets, 1-based indexes.
constexpr size_t locsetrec_str_off(int k) { return 81 * static_cast<size_t>(k - 1); }  // string[80]
constexpr size_t kLocsetrecPad810 = 810;                                                 // 2 bytes
constexpr size_t locsetrec_int_off(int k) { return 808 + 4 * static_cast<size_t>(k); }
constexpr size_t locsetrec_bol_off(int k) { return 851 + static_cast<size_t>(k); }
constexpr size_t kLocsetrecPad862 = 862;  // 2 bytes
constexpr size_t locsetrec_dt_off(int k) { return 856 + 8 * static_cast<size_t>(k); }
constexpr size_t locsetrec_recv_off(int k) { return 904 + kLocsetrecRecvLen * static_cast<size_t>(k - 1); }

// Indexes are 1-based; element 0 of each array is unused. str[3], str[4]: the server's alert
// recipient lists; int[1] slot, int[2] minimum scratch volumes per library, int[3] minimum free
// archive-log space in GB; recv[k]: extra recipients for report definition k.
struct tlocsetrec {
  std::array<std::string, 11> str{};   // str[1..10], string[80]
  std::array<uint8_t, 2> pad810{};
  std::array<int32_t, 11> int_{};      // int[1..10]
  std::array<uint8_t, 11> bol{};       // bol[1..10], raw bytes
  std::array<uint8_t, 2> pad862{};
  std::array<platform::TDateTime, 6> dt{};  // dt[1..5]
  std::array<std::string, 11> recv{};  // recv[1..10], up to 1,023 characters, zero-terminated

  platform::RecordImage to_image() const;
  static tlocsetrec from_image(const platform::RecordImage& img);

  bool operator==(const tlocsetrec&) const = default;
};

// Fills `rec` from serverdir + "locsetrec.dat" (serverdir with trailing "/", the server's folder
// as servdir(s) gives it) or with the defaults when the file is missing; sets int[1] = s.
// False (traced "Loadlocsetrec exception : ...") when the file cannot be read; the record then
// stays as far as it was filled and int[1] is not set.
bool loadlocsetrec(int s, tlocsetrec& rec, const std::string& serverdir);

// Writes serverdir + "locsetrec.dat"; false (traced "Savelocsetrec exception : ...") on failure.
bool savelocsetrec(int s, const tlocsetrec& rec, const std::string& serverdir);

// The same in the folder of slot s's server (servdir of its name, made when missing); false,
// with the exception trace, when the slot has no usable server name.
bool loadlocsetrec(int s, tlocsetrec& rec);
bool savelocsetrec(int s, const tlocsetrec& rec);

}  // namespace qorv::core
