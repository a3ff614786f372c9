// One simulated TSM server on an SQLite file.
#include "standin/sim_server.h"

#include <cstdio>
#include <fmt/format.h>
#include <sodium.h>
#include <sqlite3.h>
#include <stdexcept>

#include "standin/select_engine.h"
#include "standin/sim_schema.h"

namespace qorv::standin {

namespace {
// Keeps one simulated server in an SQLite file and reads or changes its settings, faults and
// administrators there. A server object comes from open or create_empty, which configure the
// connection before handing it over; the destructor closes it. Stmt prepares, binds and steps one
// statement and finalizes it on leaving scope. Settings, fault switches and lock flags are text
// rows in sim_meta, read afresh at each call, so nothing is cached between processes sharing the
// file. Administrator names are upper-cased before they are stored or looked up.
struct Stmt {
  sqlite3_stmt* st = nullptr;
  Stmt(sqlite3* db, const char* sql) {
    // A failed prepare leaves st null, so throwing here leaks nothing although the destructor will
    // not run.
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) != SQLITE_OK)
      throw std::runtime_error(std::string("sim: ") + sqlite3_errmsg(db));
  }
  ~Stmt() { sqlite3_finalize(st); }
  Stmt& text(int i, const std::string& v) {
    // SQLITE_TRANSIENT makes SQLite copy the bytes, so a temporary such as upper_ascii(admin) may
    // die before the step.
    sqlite3_bind_text(st, i, v.c_str(), static_cast<int>(v.size()), SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& blob(int i, const unsigned char* p, int n) {
    sqlite3_bind_blob(st, i, p, n, SQLITE_TRANSIENT);
    return *this;
  }
  Stmt& integer(int i, int64_t v) {
    sqlite3_bind_int64(st, i, v);
    return *this;
  }
  bool row() { return sqlite3_step(st) == SQLITE_ROW; }
  void done(sqlite3* db) {
    int rc = sqlite3_step(st);
    if (rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(std::string("sim: ") + sqlite3_errmsg(db));
  }
};

void configure(sqlite3* db) {
  // The timeout comes first because the switch to WAL itself needs a lock that another process may
  // hold.
  sqlite3_busy_timeout(db, 15000);
  // SQLite's LIKE ignores ASCII case by default, unlike DB2. That setting lasts only for this
  // connection, so open and create_empty both have to call configure.
  sqlite3_exec(db, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; PRAGMA case_sensitive_like=ON;",
               nullptr, nullptr, nullptr);
  register_db2_functions(db);
}

// Hashes the 16 salt bytes, then the upper-cased password, into 32 bytes at out. Setting and
// checking share it, so a change of order, case rule or length stops stored hashes from matching.
void hash_password(const unsigned char* salt, const std::string& password, unsigned char* out) {
  std::string up = upper_ascii(password);
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, 32);
  crypto_generichash_update(&st, salt, 16);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(up.data()), up.size());
  crypto_generichash_final(&st, out, 32);
}
}  // namespace

std::string upper_ascii(std::string s) {
  for (char& c : s)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
  return s;
}

std::string ServerLevel::text() const {
  return fmt::format("{}.{}.{}.{:03}", version, release, level, sublevel);
}

std::optional<ServerLevel> parse_level(const std::string& text) {
  ServerLevel l;
  char tail = 0;
  int n = std::sscanf(text.c_str(), "%d.%d.%d.%d%c", &l.version, &l.release, &l.level, &l.sublevel, &tail);
  if (n == 3) l.sublevel = 0;
  if (n != 3 && n != 4) return std::nullopt;
  if (l.version < 3 || l.version > 9 || l.release < 0 || l.release > 9 || l.level < 0 || l.level > 99 ||
      l.sublevel < 0 || l.sublevel > 999)
    return std::nullopt;
  return l;
}

SimServer::~SimServer() { sqlite3_close(db_); }

std::unique_ptr<SimServer> SimServer::open(const std::string& path, std::string& error) {
  sqlite3* db = nullptr;
  // Without SQLITE_OPEN_CREATE a missing file is an error instead of a new empty database.
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    // The message belongs to the handle, so it is copied before the close. SQLite usually returns
    // a handle even when opening fails, and it still has to be closed.
    error = db ? sqlite3_errmsg(db) : "cannot open";
    sqlite3_close(db);
    return nullptr;
  }
  configure(db);
  std::unique_ptr<SimServer> s(new SimServer(db, path));
  try {
    // SQLite reads the file lazily, so a file that is no database, or has no sim_meta table, may
    // only fail here; meta then throws and the catch turns that into the reason.
    if (s->meta("name").empty()) {
      error = "not a simulated server file";
      return nullptr;
    }
  } catch (const std::exception& e) {
    error = e.what();
    return nullptr;
  }
  return s;
}

std::unique_ptr<SimServer> SimServer::create_empty(const std::string& path) {
  if (sodium_init() < 0) throw std::runtime_error("sim: libsodium failed to start");
  // An existing file at this path is deleted, not reused.
  std::remove(path.c_str());
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr) != SQLITE_OK) {
    std::string e = db ? sqlite3_errmsg(db) : "cannot create";
    sqlite3_close(db);
    throw std::runtime_error("sim: " + path + ": " + e);
  }
  configure(db);
  std::unique_ptr<SimServer> s(new SimServer(db, path));
  // If create_schema throws, unwinding destroys s, and closing the connection rolls the unfinished
  // transaction back.
  s->exec("BEGIN");
  create_schema(db);
  s->exec("COMMIT");
  return s;
}

void SimServer::exec(const std::string& sql) const {
  char* err = nullptr;
  if (sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) {
    std::string msg = err ? err : "unknown";
    sqlite3_free(err);
    throw std::runtime_error("sim: " + msg);
  }
}

std::string SimServer::meta(const std::string& key, const std::string& def) const {
  Stmt s(db_, "SELECT value FROM sim_meta WHERE key = ?");
  s.text(1, key);
  if (!s.row()) return def;
  const unsigned char* v = sqlite3_column_text(s.st, 0);
  // A stored NULL gives the default, but a stored empty string is returned as empty.
  return v ? reinterpret_cast<const char*>(v) : def;
}

int64_t SimServer::meta_int(const std::string& key, int64_t def) const {
  // An absent, empty or non-numeric value gives def, as does one too large for 64 bits.
  std::string v = meta(key);
  if (v.empty()) return def;
  try {
    return std::stoll(v);
  } catch (...) {
    return def;
  }
}

void SimServer::set_meta(const std::string& key, const std::string& value) {
  Stmt s(db_, "INSERT INTO sim_meta (key, value) VALUES (?, ?) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
  s.text(1, key).text(2, value).done(db_);
}

ServerLevel SimServer::level() const {
  auto l = parse_level(meta("level", "8.1.10.000"));
  return l ? *l : ServerLevel{};
}

ServerDateFormat SimServer::date_format() const {
  ServerDateFormat f;
  f.date = meta("date_format", "MM/DD/YYYY");
  f.ampm = meta_int("time_ampm", 0) != 0;
  return f;
}

// The fallbacks repeat the initial values in the Faults struct (206, 11, 200, "crash"); change
// both together.
Faults SimServer::faults() const {
  Faults f;
  f.unreachable = meta_int("unreachable") != 0;
  f.unreachable_rc = static_cast<int>(meta_int("unreachable_rc", 206));
  f.slow_ms = meta_int("slow_ms");
  f.crash = meta_int("crash") != 0;
  f.crash_signal = static_cast<int>(meta_int("crash_signal", 11));
  f.huge_mb = meta_int("huge_mb");
  f.huge_line_len = static_cast<int>(meta_int("huge_line_len", 200));
  f.fail_first = static_cast<int>(meta_int("fail_first"));
  f.fail_mode = meta("fail_mode", "crash");
  return f;
}

bool SimServer::take_fail_first() {
  // IMMEDIATE takes the write lock before the count is read, so two sessions cannot use up the
  // same try. With fail_first at 2, the first session writes 1, the second 0, and the third finds
  // nothing to take.
  exec("BEGIN IMMEDIATE");
  bool fail = false;
  try {
    int64_t n = meta_int("fail_first");
    if (n > 0) {
      set_meta("fail_first", std::to_string(n - 1));
      fail = true;
    }
    exec("COMMIT");
  } catch (...) {
    exec("ROLLBACK");
    throw;
  }
  return fail;
}

void SimServer::set_admin_password(const std::string& admin, const std::string& password) {
  if (sodium_init() < 0) throw std::runtime_error("sim: libsodium failed to start");
  unsigned char salt[16], hash[32];
  randombytes_buf(salt, sizeof salt);
  hash_password(salt, password, hash);
  // A new password also clears the expired mark. The lock lives in sim_meta and is left as it was.
  Stmt s(db_,
         "INSERT INTO sim_credentials (admin_name, salt, hash, expired) VALUES (?, ?, ?, 0) "
         "ON CONFLICT(admin_name) DO UPDATE SET salt = excluded.salt, hash = excluded.hash, expired = 0");
  s.text(1, upper_ascii(admin)).blob(2, salt, 16).blob(3, hash, 32).done(db_);
  // An administrator added so is registered too, without privileges.
  Stmt a(db_,
         "INSERT INTO admins (admin_name, locked, invalid_pw_count, system_priv, policy_priv, storage_priv, "
         "analyst_priv, operator_priv, client_access, client_owner, authentication) SELECT ?, 'No', 0, 'No', 'No', "
         "'No', 'No', 'No', '', '', 'Local' WHERE NOT EXISTS (SELECT 1 FROM admins WHERE admin_name = ?)");
  a.text(1, upper_ascii(admin)).text(2, upper_ascii(admin)).done(db_);
}

// The lock is tested before the password, so a locked administrator gets Locked even with a wrong
// one. Expired is reported only once the password has matched.
SimServer::Logon SimServer::check_logon(const std::string& admin, const std::string& password) const {
  Stmt s(db_, "SELECT salt, hash, expired FROM sim_credentials WHERE admin_name = ?");
  s.text(1, upper_ascii(admin));
  if (!s.row()) return Logon::UnknownAdmin;
  if (meta("locked_admin_" + upper_ascii(admin)) == "1") return Logon::Locked;
  // The hash and the comparison read fixed lengths, so blobs of another size must stop here.
  if (sqlite3_column_bytes(s.st, 0) != 16 || sqlite3_column_bytes(s.st, 1) != 32) return Logon::WrongPassword;
  unsigned char hash[32];
  hash_password(static_cast<const unsigned char*>(sqlite3_column_blob(s.st, 0)), password, hash);
  if (sodium_memcmp(hash, sqlite3_column_blob(s.st, 1), 32) != 0) return Logon::WrongPassword;
  return sqlite3_column_int(s.st, 2) ? Logon::Expired : Logon::Ok;
}

// The lock is kept twice: check_logon reads the sim_meta flag, while selects see the locked column
// of admins.
void SimServer::set_admin_locked(const std::string& admin, bool locked) {
  set_meta("locked_admin_" + upper_ascii(admin), locked ? "1" : "0");
  Stmt s(db_, "UPDATE admins SET locked = ? WHERE admin_name = ?");
  s.text(1, locked ? "Yes" : "No").text(2, upper_ascii(admin)).done(db_);
}

void SimServer::set_admin_expired(const std::string& admin, bool expired) {
  Stmt s(db_, "UPDATE sim_credentials SET expired = ? WHERE admin_name = ?");
  s.integer(1, expired ? 1 : 0).text(2, upper_ascii(admin)).done(db_);
}

SimSeconds SimServer::touch_admin(const std::string& admin, SimSeconds now) {
  SimSeconds prev = 0;
  {
    // The inner scope finalizes this select before the update, so no read stays open on the
    // connection while it writes.
    Stmt s(db_, "SELECT lastacc_time FROM admins WHERE admin_name = ?");
    s.text(1, upper_ascii(admin));
    if (s.row()) {
      const unsigned char* v = sqlite3_column_text(s.st, 0);
      if (v)
        if (auto t = parse_sql_timestamp(reinterpret_cast<const char*>(v))) prev = *t;
    }
  }
  Stmt u(db_, "UPDATE admins SET lastacc_time = ? WHERE admin_name = ?");
  u.text(1, sql_timestamp(now)).text(2, upper_ascii(admin)).done(db_);
  return prev;
}

}  // namespace qorv::standin
