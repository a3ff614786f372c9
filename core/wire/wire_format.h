// The framing of the client command protocol, shared by the collector and its clients: the
// 12-byte header `tsockhead`, the upload head `tzrec`, the limits, versions and reply codes.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::core {

constexpr size_t kSockheadSize = 12;
constexpr size_t kZrecSize = 5;               // after the command byte
constexpr int32_t kRequestLimit = 250000;     // largest request payload
constexpr int32_t kReplyLimit = 40000000;     // largest reply payload
constexpr int32_t kDrainLimit = 250000;       // bytes dropped at most from a refused frame
constexpr int kOldVersionLow = 42;            // abnormal end C reads these versions' payload whole
constexpr int kOldVersionHigh = 70;
constexpr int kCustomerPortalVersion = 98;
constexpr int kAnyClientVersion = 99;
constexpr int kAdminPortalVersion = 63;
constexpr int kLowestServnum = -1;
constexpr int kHighestServnum = 30;

// Reply codes on the wire, and the codes a client adds for itself (never sent).
constexpr int32_t kReplyVersionRefused = 9994;
constexpr int32_t kReplyNoServer = 9995;
constexpr int32_t kClientNoConnection = -1;
constexpr int32_t kClientHeaderUnreadable = 9992;
constexpr int32_t kClientNoReply = 9993;

// What a download carries in place of a stored password, and what an upload sends back to keep
// the stored one: 22 "X".
inline constexpr std::string_view kPasswordMask = "XXXXXXXXXXXXXXXXXXXXXX";

// The header of every request and reply, packed little-endian:
// 0 len (Integer), 4 retcode (Integer), 8 servnum (ShortInt), 9 encode (ShortInt),
// 10 clientvers (SmallInt).
struct tsockhead {
  int32_t len = 0;
  int32_t retcode = 0;
  int8_t servnum = 0;
  int8_t encode = 0;
  int16_t clientvers = 0;

  std::string to_bytes() const;
  // Reads the first 12 bytes (missing bytes read as zero).
  static tsockhead from_bytes(std::string_view b);
  bool operator==(const tsockhead&) const = default;
};

// The head of a record upload, following the command byte "Z": 1 zcmd (AnsiChar), 2 zlen
// (Integer); offsets here are within the 5 bytes.
struct tzrec {
  char zcmd = 0;
  int32_t zlen = 0;

  std::string to_bytes() const;
  static tzrec from_bytes(std::string_view b);
  bool operator==(const tzrec&) const = default;
};

// A whole request frame: the header with `len` set, then the payload.
std::string frame(tsockhead head, std::string_view payload);
// The payload of a record upload: "Z", the head and the record bytes.
std::string upload_payload(char zcmd, std::string_view record);

// A text reply's text: the payload up to its first NUL.
std::string reply_text(std::string_view payload);

}  // namespace qorv::core
