// The server record `tservrec` (848 bytes) and the server registry `servarr` (31 slots, saved as
// servrec.dat, 26,288 bytes): layout, the older 232-byte layout, initservrec, load and save.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "core/base/service_env.h"
#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::core {

constexpr size_t kServrecSize = 848;
constexpr size_t kServrecFileSize = kSlots * kServrecSize;  // 26,288
constexpr size_t kOldServrecSize = 232;
constexpr size_t kOldServrecFileSize = kSlots * kOldServrecSize;  // 7,192
// A servrec.dat smaller than this may hold the older layout: one of at least 7,192 bytes does;
// a shorter one only when its whole older records carry their own slot numbers (below that it
// is a present-layout file cut short).
constexpr size_t kOldServrecLimit = 7200;

// Field offsets within one 848-byte record.
namespace servrec_off {
constexpr size_t inuse = 0, perm = 1, temp = 2, alert = 3, os390 = 4, badlogon = 5;
constexpr size_t con0 = 6, con1 = 87, con2 = 168, con3 = 249;  // string[80] each
constexpr size_t port = 330;   // string[39]
constexpr size_t plat = 370;   // string[40]
constexpr size_t desc = 411;   // string[150]
constexpr size_t pad562 = 562;  // 6 bytes
constexpr size_t lastacc = 568, d1 = 576, d2 = 584, d3 = 592;
constexpr size_t index = 600, emailalert = 604, yellowalert = 608, tsmvers = 612;
constexpr size_t genbol = 616;  // 21 Booleans
constexpr size_t pad637 = 637;  // 3 bytes
constexpr size_t genint = 640;  // 51 Integers
constexpr size_t pad844 = 844;  // 4 bytes
}  // namespace servrec_off

// One server slot. Booleans keep their raw byte (test with `!= 0`); padding bytes are kept so
// that an image read and written again is unchanged. con[0] address, con[1] name (also the
// folder name), con[2] administrator id, con[3] administrator password (clear in memory).
struct tservrec {
  uint8_t inuse = 0, perm = 0, temp = 0, alert = 0, os390 = 0, badlogon = 0;
  std::array<std::string, 4> con{};
  std::string port, plat, desc;
  std::array<uint8_t, 6> pad562{};
  platform::TDateTime lastacc = 0, d1 = 0, d2 = 0, d3 = 0;
  int32_t index = 0, emailalert = 0, yellowalert = 0, tsmvers = 0;
  std::array<uint8_t, 21> genbol{};
  std::array<uint8_t, 3> pad637{};
  std::array<int32_t, 51> genint{};
  std::array<uint8_t, 4> pad844{};

  // Elements by name: the index, what it means, its default.
  static constexpr size_t kAddress = 0;  // con[0] server address; default empty
  static constexpr size_t kName = 1;  // con[1] server name, also its folder name; default empty
  static constexpr size_t kAdminId = 2;  // con[2] administrator id; default empty
  // con[3] administrator password (clear in memory, protected at rest); default empty
  static constexpr size_t kPassword = 3;
  static constexpr size_t kAttentionUnacked = 0;  // genbol[0] an attention item is not acknowledged; default false
  static constexpr size_t kOutageAlertSent = 1;  // genbol[1] an outage alert was sent; default false
  static constexpr size_t kHasAttention = 2;  // genbol[2] the server has attention items; default false
  static constexpr size_t kSsl = 3;  // genbol[3] reached over SSL; default false
  static constexpr size_t kIpv6 = 4;  // genbol[4] reached over IPv6; default false
  static constexpr size_t kCompletedCount = 1;  // genint[1] completed schedules since d1; default 0
  static constexpr size_t kFailedCount = 2;  // genint[2] failed schedules since d1; default 0
  static constexpr size_t kMissedCount = 3;  // genint[3] missed schedules since d1; default 0
  static constexpr size_t kLogonRc = 4;  // genint[4] result code of the console's last logon query; default 0

  std::string& address() { return con[kAddress]; }
  const std::string& address() const { return con[kAddress]; }
  std::string& name() { return con[kName]; }
  const std::string& name() const { return con[kName]; }
  std::string& admin_id() { return con[kAdminId]; }
  const std::string& admin_id() const { return con[kAdminId]; }
  std::string& password() { return con[kPassword]; }
  const std::string& password() const { return con[kPassword]; }
  uint8_t& attention_unacked() { return genbol[kAttentionUnacked]; }
  uint8_t attention_unacked() const { return genbol[kAttentionUnacked]; }
  uint8_t& outage_alert_sent() { return genbol[kOutageAlertSent]; }
  uint8_t outage_alert_sent() const { return genbol[kOutageAlertSent]; }
  uint8_t& has_attention() { return genbol[kHasAttention]; }
  uint8_t has_attention() const { return genbol[kHasAttention]; }
  uint8_t& ssl() { return genbol[kSsl]; }
  uint8_t ssl() const { return genbol[kSsl]; }
  uint8_t& ipv6() { return genbol[kIpv6]; }
  uint8_t ipv6() const { return genbol[kIpv6]; }
  int32_t& completed_count() { return genint[kCompletedCount]; }
  int32_t completed_count() const { return genint[kCompletedCount]; }
  int32_t& failed_count() { return genint[kFailedCount]; }
  int32_t failed_count() const { return genint[kFailedCount]; }
  int32_t& missed_count() { return genint[kMissedCount]; }
  int32_t missed_count() const { return genint[kMissedCount]; }
  int32_t& logon_rc() { return genint[kLogonRc]; }
  int32_t logon_rc() const { return genint[kLogonRc]; }

  // The protocol's image: the password in clear.
  platform::RecordImage to_image() const;
  // The image in servrec.dat: the password field empty (it lives in the secret store).
  platform::RecordImage to_disk_image() const;
  // Writes the record's fields into img at byte `off` (the password as it is in memory).
  void put(platform::RecordImage& img, size_t off) const;
  // Reads a record at byte `off`; missing bytes read as zero, string lengths cut to the field.
  static tservrec from_image(const platform::RecordImage& img, size_t off = 0);

  bool operator==(const tservrec&) const = default;
};

using tservtable = std::array<tservrec, kSlots>;

// The 26,288-byte table images: the protocol's (clear) and the file's (passwords empty).
platform::RecordImage servtable_to_image(const tservtable& table);
platform::RecordImage servtable_to_disk_image(const tservtable& table);
tservtable servtable_from_image(const platform::RecordImage& img);

// Resets a record to the defaults of slot s (`alert` and `plat` are left as they are).
void initservrec(tservrec& rec, int s);

// The guarded registry. Readers take a snapshot or one slot's copy, or read under the lock;
// writers replace one slot or the whole table. Never call back into servarr() from inside
// read/update.
class GuardedServers {
 public:
  tservtable snapshot() const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return table_;
  }
  // Slot 0..30; a slot out of range gives a reset record.
  tservrec get(int slot) const;
  // Slot 0..30; false (nothing changed) for a slot out of range.
  bool set(int slot, const tservrec& rec);
  void replace(const tservtable& table) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    table_ = table;
    written();
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return f(static_cast<const tservtable&>(table_));
  }
  // The same with the generation of what f reads.
  template <class F>
  auto read_at(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return f(static_cast<const tservtable&>(table_), gen_.load(std::memory_order_relaxed));
  }
  // Returns the generation the write made.
  template <class F>
  uint64_t update(F&& f) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    f(table_);
    return written();
  }
  // Goes up with every write: a thread that read the table at the generation it still finds
  // here knows the table as it is, without the lock (a console line's name and alert levels).
  uint64_t generation() const { return gen_.load(std::memory_order_acquire); }

 private:
  // Under the exclusive lock.
  uint64_t written() {
    const uint64_t g = gen_.load(std::memory_order_relaxed) + 1;
    gen_.store(g, std::memory_order_release);
    return g;
  }

  mutable std::shared_mutex mu_;
  tservtable table_{};
  std::atomic<uint64_t> gen_{1};
};

GuardedServers& servarr();

// Resets slot s of servarr() (no save).
void initservrec(int s);

// Resets all 31 slots, then reads env().datapath + "servrec.dat" when present: the older
// 232-byte layout is converted (and saved, after a whole read); a short file is read as far as
// its whole records go and never converted or saved. Passwords come from the secret store, or
// from the older scrambled field of the file (protected at the next save).
void loadservers();

// Writes servrec.dat from a copy of servarr(): passwords to the secret store and empty in the
// file, genint[1..3] zero and d1 now in the copy. The table in memory is not changed. False
// (traced "Saveservers exception : ...") on failure. Saves are serialised.
bool saveservers();

}  // namespace qorv::core
