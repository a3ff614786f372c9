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

  // Elements by name: the index, what it means, its default.
  static constexpr size_t kAlertList1 = 3;  // str[3] the server's first alert recipient list; default empty
  static constexpr size_t kAlertList2 = 4;  // str[4] the server's second alert recipient list; default empty
  static constexpr size_t kSlot = 1;  // int[1] the slot number (set on every load); default the slot
  // int[2] minimum scratch volumes per library (below 1 no check); default 0
  static constexpr size_t kMinScratch = 2;
  // int[3] minimum free space of the archive log file space, GB; default 10
  static constexpr size_t kMinArchlogGb = 3;
  // recv[i] extra recipients of report definition i (1..10); default empty
  static constexpr size_t kExtraRecipientsBase = 0;

  std::string& alert_list1() { return str[kAlertList1]; }
  const std::string& alert_list1() const { return str[kAlertList1]; }
  std::string& alert_list2() { return str[kAlertList2]; }
  const std::string& alert_list2() const { return str[kAlertList2]; }
  int32_t& slot() { return int_[kSlot]; }
  int32_t slot() const { return int_[kSlot]; }
  int32_t& min_scratch() { return int_[kMinScratch]; }
  int32_t min_scratch() const { return int_[kMinScratch]; }
  int32_t& min_archlog_gb() { return int_[kMinArchlogGb]; }
  int32_t min_archlog_gb() const { return int_[kMinArchlogGb]; }
  std::string& extra_recipients(int i) { return recv[kExtraRecipientsBase + static_cast<size_t>(i)]; }
  const std::string& extra_recipients(int i) const { return recv[kExtraRecipientsBase + static_cast<size_t>(i)]; }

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
