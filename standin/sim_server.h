// One simulated TSM server: an SQLite file holding the TSM tables, the server's settings (name,
// level, platform, date format, address), its administrators and its fault switches.
#pragma once
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "standin/sim_time.h"

struct sqlite3;

namespace qorv::standin {

// Server level as TSM prints it: version, release, level, sublevel.
struct ServerLevel {
  int version = 8, release = 1, level = 10, sublevel = 0;
  // version x 100 + release x 10 + level, as the collector keeps it.
  int tsmvers() const { return version * 100 + release * 10 + level; }
  std::string text() const;  // "8.1.10.000"
};
std::optional<ServerLevel> parse_level(const std::string& text);  // "8.1.10" or "8.1.10.100"

// Fault switches of one server.
struct Faults {
  bool unreachable = false;
  int unreachable_rc = 206;  // exit status of a session that cannot be made
  int64_t slow_ms = 0;       // delay before each command's answer (clock milliseconds)
  bool crash = false;        // the client dies by a signal after the session is made
  int crash_signal = 11;
  int64_t huge_mb = 0;       // extra megabytes of rows after each select or query
  int huge_line_len = 200;   // length of each of those lines
  int fail_first = 0;        // the next N sessions fail in fail_mode
  std::string fail_mode = "crash";  // "crash" or "unreachable"
};

class SimServer {
 public:
  ~SimServer();
  SimServer(const SimServer&) = delete;
  SimServer& operator=(const SimServer&) = delete;

  // Opens an existing server file; nullptr with a reason in `error` when it cannot.
  static std::unique_ptr<SimServer> open(const std::string& path, std::string& error);
  // Makes a new, empty server file (schema only); throws std::runtime_error.
  static std::unique_ptr<SimServer> create_empty(const std::string& path);

  sqlite3* db() const { return db_; }
  const std::string& path() const { return path_; }

  std::string meta(const std::string& key, const std::string& def = "") const;
  int64_t meta_int(const std::string& key, int64_t def = 0) const;
  void set_meta(const std::string& key, const std::string& value);

  std::string name() const { return meta("name"); }
  ServerLevel level() const;
  std::string platform() const { return meta("platform", "Linux/x86_64"); }
  ServerDateFormat date_format() const;
  std::string address() const { return meta("address"); }
  int port() const { return static_cast<int>(meta_int("port", 1500)); }
  Faults faults() const;
  // Takes one of the fail-first tries (atomically); true when this session is to fail.
  bool take_fail_first();

  // Administrators: passwords are kept as salted hashes, compared without regard to case.
  void set_admin_password(const std::string& admin, const std::string& password);
  enum class Logon { Ok, UnknownAdmin, WrongPassword, Expired, Locked };
  Logon check_logon(const std::string& admin, const std::string& password) const;
  void set_admin_expired(const std::string& admin, bool expired);
  // A locked administrator is refused whatever its password (and shows locked in admins).
  void set_admin_locked(const std::string& admin, bool locked);
  // Records the session's access; returns the previous access time (0 when none).
  SimSeconds touch_admin(const std::string& admin, SimSeconds now);

  // Runs SQL of the stand-in's own (no user text); throws std::runtime_error.
  void exec(const std::string& sql) const;

 private:
  SimServer(sqlite3* db, std::string path) : db_(db), path_(std::move(path)) {}
  sqlite3* db_;
  std::string path_;
};

std::string upper_ascii(std::string s);

}  // namespace qorv::standin
