// Browser sessions of a portal: made at logon only, found by their cookie id, ended after ten
// idle minutes on the injected clock, at logoff, or by the sweeper.
#pragma once
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace qorv::core {
class WorkTable;
}

namespace qorv::portals {

struct Session {
  Session() = default;
  ~Session();  // wipes the password
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  std::string id;     // 128 random bits as 32 hex digits
  std::string owner;  // whose logon made it, for the per-user bound
  std::string token;  // proves a POST comes from this session's own page
  std::string server;
  std::string domain;
  std::string user;   // customer portal: the name upper-cased
  std::string admin;  // administrator portal: the TSM administrator and its password
  std::string pass;
  int lastrc = 0;
  // Customer portal: the domains as checked names, and the node and schedule names of the
  // customer, filled at logon; the last schedule history, for its filter.
  std::vector<std::string> domains;
  std::vector<std::string> nodelist;
  std::vector<std::string> schedlist;
  std::shared_ptr<core::WorkTable> evgrid;
  // Administrator portal: the servers where the logon select passed, the menu Tag last chosen
  // and the last grid page's Tag, and the report lists as last shown.
  std::vector<std::string> verified;
  int func = 0;
  int gengridfunc = 0;
  std::shared_ptr<core::WorkTable> usergrid;
  std::vector<std::string> saved_reports;
  bool lists_read = false;  // the node and schedule lists got their answers
  int64_t last_used_ms = 0;
  std::mutex mu;      // one request of a session at a time
};

// 128 random bits as 32 lower-case hex digits.
std::string random_id();

class SessionStore {
 public:
  static constexpr int64_t kIdleMs = 10 * 60 * 1000;

  static constexpr size_t kPerUser = 20;

  explicit SessionStore(size_t cap = 500, size_t per_user = kPerUser) : cap_(cap), per_user_(per_user) {}

  // A new session for a logon of `owner`; nullptr when the cap is reached even after a sweep.
  // An owner who holds `per_user` sessions loses the one idle longest, so that no user can
  // take the table from the others (an empty owner is not bounded).
  std::shared_ptr<Session> create(const std::string& owner = {});
  enum class Found { Live, Expired, Unknown };
  // The live session of the id (its idle time starts again), or why there is none.
  std::shared_ptr<Session> find(const std::string& id, Found* why = nullptr);
  // Logoff: the session ends at once.
  void remove(const std::string& id);
  // Ends every session idle for ten minutes; returns how many ended.
  size_t sweep();
  size_t size() const;

 private:
  void expire_locked(std::map<std::string, std::shared_ptr<Session>>::iterator it, int64_t now);
  mutable std::mutex mu_;
  std::map<std::string, std::shared_ptr<Session>> live_;
  std::map<std::string, int64_t> expired_;  // ids ended by idleness, for the expiry notice
  size_t cap_;
  size_t per_user_;
};

}  // namespace qorv::portals
