// The report definition record `tdreprec` (1,206 bytes) and its two arrays of ten: `dreprec`
// (dreprec.dat, per-server reports) and `dreprecc` (dreprecc.dat, consolidated reports).
#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/record_codec.h"

namespace qorv::core {

constexpr size_t kDreprecSize = 1206;
constexpr size_t kDreprecCount = 10;
constexpr size_t kDreprecFileSize = kDreprecCount * kDreprecSize;  // 12,060

namespace dreprec_off {
constexpr size_t name = 0;          // string[80]
constexpr size_t recipients = 81;   // 1,024 characters up to the first NUL
constexpr size_t sections = 1105;   // 60 flags, byte 1105 + n for section n
constexpr size_t servers = 1165;    // 40 flags, byte 1165 + s for slot s
constexpr size_t enabled = 1205;
}  // namespace dreprec_off

constexpr size_t kDreprecSections = 60;
constexpr size_t kDreprecServers = 40;
constexpr size_t kDreprecRecipientsLen = 1024;

// Flags keep their raw bytes (non-zero selects).
struct tdreprec {
  std::string name;        // shown in the mails' subjects and the consolidated report's title
  std::string recipients;  // comma text of mail addresses
  std::array<uint8_t, kDreprecSections> sections{};
  std::array<uint8_t, kDreprecServers> servers{};
  uint8_t enabled = 0;

  platform::RecordImage to_image() const;
  void put(platform::RecordImage& img, size_t off) const;
  static tdreprec from_image(const platform::RecordImage& img, size_t off = 0);

  bool operator==(const tdreprec&) const = default;
};

// Definitions 1..10; element 0 is unused and never stored.
using tdreparray = std::array<tdreprec, kDreprecCount + 1>;

platform::RecordImage dreparray_to_image(const tdreparray& a);  // 12,060 bytes
tdreparray dreparray_from_image(const platform::RecordImage& img);

// The arrays when their files are missing: definition 1 "Default, all options" with every
// section and server flag set; the per-server one to a placeholder address and not enabled,
// the consolidated one without recipients and enabled.
tdreparray default_dreprec();
tdreparray default_dreprecc();
// The placeholder recipient of the default per-server definition.
constexpr const char* kDefaultReportRecipient = "reports@example.com";

// A guarded array: readers take a copy or read under the lock; an upload replaces it whole.
class GuardedDefinitions {
 public:
  tdreparray get() const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return a_;
  }
  void set(const tdreparray& a) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    a_ = a;
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return f(static_cast<const tdreparray&>(a_));
  }

 private:
  mutable std::shared_mutex mu_;
  tdreparray a_{};
};

GuardedDefinitions& dreprec();
GuardedDefinitions& dreprecc();

// Create handler: read env().datapath + "dreprec.dat" (or "dreprecc.dat"); when missing the
// defaults are set and written. A failed or short read traces "Loading dreprec.dat exception :
// ..." to the error log, writes event 100017 and keeps what was read (nothing is written).
void loaddreprec();
void loaddreprecc();

// Write the arrays whole ("Savedreprec exception : ..." / "Savedreprecc exception : ...").
bool savedreprec();
bool savedreprecc();

}  // namespace qorv::core
