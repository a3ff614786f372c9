// Logon attempts per address and per name: after five failures in a row a pause that doubles
// with each further failure (30 s up to 15 min), during which nothing is checked.
#pragma once
#include <cstdint>
#include <map>
#include <mutex>
#include <string>

namespace qorv::portals {

class LogonThrottle {
 public:
  // Clock milliseconds until the address or the name may try again; 0 when it may now.
  int64_t wait_ms(const std::string& address, const std::string& name);
  void failed(const std::string& address, const std::string& name);
  void succeeded(const std::string& address, const std::string& name);

 private:
  struct Entry {
    int failures = 0;
    int64_t until_ms = 0;
    int64_t last_ms = 0;
  };
  void fail_one(Entry& e, int64_t now);
  std::mutex mu_;
  std::map<std::string, Entry> by_address_, by_name_;
};

}  // namespace qorv::portals
