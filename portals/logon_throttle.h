// Failed logons: per name, a pause after five failures in a row that doubles with each further
// failure (30 s up to 15 min); per origin (an IPv4 address, an IPv6 /64, all of loopback as
// one), a pace that slows the checks once it fails often but never refuses one. The tables are
// bounded, so a flood of names cannot grow them.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qorv::portals {

class LogonThrottle {
 public:
  static constexpr size_t kMaxEntries = 4096;  // per table
  static constexpr int64_t kMaxPaceMs = 10000;

  // Clock milliseconds until the name may try again; 0 when it may now.
  int64_t wait_ms(const std::string& name);
  // Clock milliseconds this attempt of the address's origin waits before it is checked; the
  // wait is reserved, so attempts at once queue up behind each other.
  int64_t pace_ms(const std::string& address);
  // Only for a check that the collector or the server answered: an outage is no failure.
  void failed(const std::string& address, const std::string& name);
  // Clears the name only: one's own logon does not clear the guesses of others at the origin.
  void succeeded(const std::string& name);
  size_t entries() const;

  // "loopback", the /64 of an IPv6 address, or the IPv4 address itself (also when mapped).
  static std::string origin_of(const std::string& address);

 private:
  struct Entry {
    int failures = 0;
    int64_t until_ms = 0;  // names: the pause
    int64_t next_ms = 0;   // origins: the next check's turn
    int64_t last_ms = 0;
  };
  static Entry& slot(std::map<std::string, Entry>& m, const std::string& key, int64_t now);
  mutable std::mutex mu_;
  std::map<std::string, Entry> by_origin_, by_name_;
};

}  // namespace qorv::portals
