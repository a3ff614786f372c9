// qorvsim: creates, lists, shows and switches simulated TSM servers for tests and `make run`.
// The folder of servers is --dir DIR or QORV_SIM_DIR.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "standin/analysis_rows.h"
#include "standin/attention_switches.h"
#include "standin/console_lines.h"
#include "standin/generator.h"
#include "standin/sim_directory.h"
#include "standin/storage_findings.h"
#include "standin/sim_server.h"
#include "standin/backup_sets.h"
#include "standin/portal_rows.h"
#include "standin/vault_library.h"

namespace qs = qorv::standin;

namespace {
// Only prints, and to stderr, so stdout stays free for results. It does not end the program:
// callers write "return usage(), 2" to print and give the exit code in one statement.
void usage() {
  std::fprintf(stderr,
               "usage: qorvsim [--dir DIR] create NAME [--nodes N] [--level 8.1.10] [--platform P]\n"
               "               [--date-format MM/DD/YYYY] [--ampm] [--address A] [--port P] [--seed S]\n"
               "               [--days D] [--admin NAME:PASSWORD]... [--report-findings] [--force]\n"
               "       qorvsim [--dir DIR] set NAME KEY=VALUE...   (faults and settings; see docs/standin.md)\n"
               "       qorvsim [--dir DIR] show NAME | list | advance NAME | delete NAME\n"
               "       qorvsim [--dir DIR] emit NAME [--node NODE] TEXT...   (one console line now; with a\n"
               "                                                        node, its client message)\n"
               "       qorvsim [--dir DIR] vault NAME station LIB CAPACITY|empty|fill | volume VOL FAULT\n"
               "               | library LIB TYPE [MANAGER] | libvolume LIB VOL | checkin LIB VOL [scratch|private]\n"
               "               (see docs/standin.md)\n"
               "       qorvsim [--dir DIR] media NAME backupset minutes N | backupset fail|ok NODE\n"
               "               | volume VOL WRITE READ MOUNTED | mount VOL N   (see docs/standin.md)\n");
}

// Returns the exit code so that a caller can print and leave with "return fail(...)". The 2 is the
// same code that wrong usage gives.
int fail(const std::string& msg) {
  std::fprintf(stderr, "qorvsim: %s\n", msg.c_str());
  return 2;
}

// Looks the server up by name and hands the open server to the caller, who owns it. An unknown
// name gives null with err filled in here; otherwise err is passed on to SimServer::open. Callers
// have to test the pointer before they use it.
std::unique_ptr<qs::SimServer> open_named(const std::string& dir, const std::string& name, std::string& err) {
  qs::SimEntry e = qs::find_server_by_name(dir, name);
  if (e.path.empty()) {
    err = "no simulated server " + name + " in " + dir;
    return nullptr;
  }
  return qs::SimServer::open(e.path, err);
}

// Reads all options first, then checks the name, then looks for a clash with existing servers, and
// only then creates the database, so a mistyped option leaves the folder as it was. Bad options
// are thrown as exceptions, as are the errors of std::stoi, and main turns them into a message and
// exit code 2.
int cmd_create(const std::string& dir, const std::vector<std::string>& a) {
  if (a.empty()) return usage(), 2;
  qs::GenOptions o;
  o.name = qs::upper_ascii(a[0]);
  bool force = false, admins_given = false;
  for (size_t i = 1; i < a.size(); ++i) {
    // Takes the next argument and moves the loop's own index past it. For "--nodes 40" at index 1
    // it returns argument 2 and leaves i at 2, so the loop goes on at 3. The reference k still
    // names the option, because it was bound before the move.
    auto val = [&]() -> std::string {
      if (i + 1 >= a.size()) throw std::runtime_error(a[i] + " needs a value");
      return a[++i];
    };
    const std::string& k = a[i];
    if (k == "--nodes") o.nodes = std::stoi(val());
    else if (k == "--level") o.level = val();
    else if (k == "--platform") o.platform = val();
    else if (k == "--date-format") o.date_format = val();
    else if (k == "--ampm") o.ampm = true;
    else if (k == "--address") o.address = val();
    else if (k == "--port") o.port = std::stoi(val());
    else if (k == "--seed") o.seed = std::stoull(val());
    else if (k == "--days") o.days = std::stoi(val());
    else if (k == "--force") force = true;
    else if (k == "--report-findings") o.report_findings = true;
    else if (k == "--admin") {
      std::string v = val();
      // Splits at the first colon, so a password may hold colons itself: "OPS:a:b" gives the name
      // OPS and the password "a:b". A colon in first place would mean an empty name and is
      // refused.
      auto c = v.find(':');
      if (c == std::string::npos || c == 0) throw std::runtime_error("--admin takes NAME:PASSWORD");
      // The first --admin drops the administrators the options start with; later ones add to the
      // list. Without the flag, each --admin would erase the one before it.
      if (!admins_given) o.admins.clear();
      admins_given = true;
      o.admins.push_back({v.substr(0, c), v.substr(c + 1)});
    } else
      throw std::runtime_error("unknown option " + k);
  }
  // Checked before the name becomes part of a path and before the folder is made. The cast matters
  // because std::isalnum is undefined for negative char values.
  for (char ch : o.name)
    if (!(std::isalnum(static_cast<unsigned char>(ch)) || ch == '_' || ch == '-' || ch == '.'))
      throw std::runtime_error("server names are letters, digits, _ - and .");
  std::filesystem::create_directories(dir);
  std::string path = qs::server_path(dir, o.name);
  // --force lifts only this refusal; the address check below still applies.
  if (std::filesystem::exists(path) && !force) return fail(path + " exists (use --force to make it again)");
  // Two servers may share a port on different addresses, but not both address and port. The
  // server's own path is skipped, as otherwise making it again with --force would clash with its
  // old entry.
  for (const auto& e : qs::list_servers(dir))
    if (e.path != path && e.port == o.port && qs::same_address(e.address, o.address))
      return fail(fmt::format("{}:{} is taken by {}", o.address, o.port, e.name));
  auto s = qs::create_server(path, o, qs::sim_now());
  // The path is all that a successful create itself writes to stdout, so a script can capture it.
  std::printf("%s\n", path.c_str());
  return 0;
}

// Applies the pairs from left to right, each at once. A bad pair ends the command with an error,
// but the pairs before it stay applied: with "slow_ms=50 level=x" the delay is stored even if the
// level is refused.
int cmd_set(const std::string& dir, const std::vector<std::string>& a) {
  if (a.size() < 2) return usage(), 2;
  std::string err;
  auto s = open_named(dir, a[0], err);
  if (!s) return fail(err);
  // Settings that are stored as given and need no further work. report_findings is listed although
  // it has a branch of its own below, because that branch takes only the value 1; switching it off
  // with 0 ends up here.
  static const std::vector<std::string> meta_keys = {"unreachable", "unreachable_rc", "slow_ms", "crash",
                                                      "crash_signal", "huge_mb", "huge_line_len", "fail_first",
                                                      "fail_mode", "date_format", "time_ampm", "address", "port",
                                                      "platform", "console_anr2017", "console_silent",
                                                      "console_drop", "console_malformed", "console_ebcdic",
                                                      "report_findings", "zos", "session_timing", "long_process"};
  for (size_t i = 1; i < a.size(); ++i) {
    // Splits at the first equals sign, so the value may contain more of them. An empty value is
    // allowed at this point.
    auto eq = a[i].find('=');
    if (eq == std::string::npos) return fail("expected KEY=VALUE: " + a[i]);
    std::string k = a[i].substr(0, eq), v = a[i].substr(eq + 1);
    // In these two branches the key tells the new state and the value names the administrator, as
    // in locked=OPS.
    if (k == "expired" || k == "unexpired") {
      s->set_admin_expired(v, k == "expired");
    } else if (k == "locked" || k == "unlocked") {
      s->set_admin_locked(v, k == "locked");
    } else if (k == "password") {
      auto c = v.find(':');
      if (c == std::string::npos) return fail("password takes ADMIN:PASSWORD");
      s->set_admin_password(v.substr(0, c), v.substr(c + 1));
    } else if (k == "level") {
      auto l = qs::parse_level(v);
      if (!l) return fail("bad level " + v);
      // The level is kept in two places, the setting and the status table, and both are written
      // from the same parsed value so that they agree.
      s->set_meta("level", l->text());
      s->exec(fmt::format("UPDATE status SET version={}, release={}, level={}, sublevel={}", l->version, l->release,
                          l->level, l->sublevel));
    } else if (k == "report_findings" && v == "1") {
      // The server and client findings follow each roll of the history; the storage ones are
      // put in once, now.
      s->set_meta(k, v);
      qs::add_storage_findings(*s, qs::sim_now());
    } else if (k == "analysis_rows" && v == "1") {
      // In place at once, and again at each roll of the history.
      s->set_meta(k, v);
      qs::apply_analysis_rows(*s, qs::sim_now());
    } else if (k == "drive_offline" || k == "drive_online" || k == "path_offline" || k == "path_online") {
      // The key carries both parts: path_offline gives the kind "path" and online false. A result
      // of 0 is taken to mean that no such drive or path exists.
      const std::string kind = k.substr(0, k.find('_'));
      const bool online = k.ends_with("_online");
      if (qs::set_device_online(*s, kind, v, online) == 0)
        return fail(fmt::format("no {} {} (give {})", kind, v, kind == "drive" ? "LIBRARY/DRIVE" : "SOURCE/DESTINATION"));
    } else if (k == "admin_events" && v == "1") {
      // Stores no setting: the events are written once, relative to the present moment, and
      // setting it again replaces them.
      qs::add_admin_event_states(*s, qs::sim_now());
    } else if (k == "report_messages") {
      const int n = std::atoi(v.c_str());
      if (n < 0 || n > 100000) return fail("report_messages is 0 to 100000");
      qs::add_report_messages(*s, n, qs::sim_now());
    } else if (k == "authentication") {
      std::string on = qs::upper_ascii(v);
      // Any mix of upper and lower case is accepted, but only the fixed words On and Off go into
      // the SQL text.
      if (on != "ON" && on != "OFF") return fail("authentication is On or Off");
      s->exec(std::string("UPDATE status SET authentication='") + (on == "ON" ? "On" : "Off") + "'");
    } else if (std::find(meta_keys.begin(), meta_keys.end(), k) != meta_keys.end() ||
               std::find(qs::attention_switch_keys().begin(), qs::attention_switch_keys().end(), k) !=
                   qs::attention_switch_keys().end()) {
      if (k == "date_format" && !qs::valid_date_format(v)) return fail("unknown date format " + v);
      if (k == "fail_mode" && v != "crash" && v != "unreachable") return fail("fail_mode is crash or unreachable");
      s->set_meta(k, v);
    } else {
      return fail("unknown key " + k);
    }
  }
  return 0;
}

// Prints one setting per line, with the key padded to 16 characters. A new key accepted by cmd_set
// shows up only if it is also added to the list here or belongs to the attention switches.
int cmd_show(const std::string& dir, const std::vector<std::string>& a) {
  if (a.empty()) return usage(), 2;
  std::string err;
  auto s = open_named(dir, a[0], err);
  if (!s) return fail(err);
  for (const char* k : {"name", "level", "platform", "address", "port", "date_format", "time_ampm", "seed", "created",
                        "unreachable", "unreachable_rc", "slow_ms", "crash", "crash_signal", "huge_mb",
                        "huge_line_len", "fail_first", "fail_mode", "console_anr2017", "console_silent",
                        "console_drop", "console_malformed", "console_ebcdic"})
    std::printf("%-16s %s\n", k, s->meta(k).c_str());
  for (const std::string& k : qs::attention_switch_keys()) std::printf("%-16s %s\n", k.c_str(), s->meta(k).c_str());
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  // Comes first so that a malformed clock setting stops the program before a server is opened or
  // written.
  if (!qorv::platform::init_clock_from_env()) return fail("QORV_CLOCK is malformed");
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string dir = qs::sim_dir_from_env();
  // Recognised only as the very first argument, where it overrides the folder from the
  // environment. Both words are removed, so the command is the first argument in either case.
  if (args.size() >= 2 && args[0] == "--dir") {
    dir = args[1];
    args.erase(args.begin(), args.begin() + 2);
  }
  if (args.empty()) return usage(), 2;
  if (dir.empty()) return fail("no folder of simulated servers: give --dir or set QORV_SIM_DIR");
  std::string cmd = args[0];
  std::vector<std::string> rest(args.begin() + 1, args.end());
  // The commands report expected errors through their return value; this block catches what is
  // thrown, such as a missing option value or a file system error, so those too end with a message
  // and code 2.
  try {
    if (cmd == "create") return cmd_create(dir, rest);
    if (cmd == "set") return cmd_set(dir, rest);
    if (cmd == "show") return cmd_show(dir, rest);
    if (cmd == "list") {
      for (const auto& e : qs::list_servers(dir)) std::printf("%-12s %s:%d  %s\n", e.name.c_str(), e.address.c_str(), e.port, e.path.c_str());
      return 0;
    }
    // Here and below, the argument count is part of the condition: a command with too few
    // arguments matches nothing and falls through to the usage text at the end.
    if (cmd == "advance" && !rest.empty()) {
      std::string err;
      auto s = open_named(dir, rest[0], err);
      if (!s) return fail(err);
      qs::advance(*s, qs::sim_now());
      return 0;
    }
    if (cmd == "emit" && rest.size() >= 2) {
      std::string err;
      auto s = open_named(dir, rest[0], err);
      if (!s) return fail(err);
      size_t first = 1;
      std::string node;
      // Four arguments are the least that hold the server, --node, its value and one word of text.
      // With fewer, --node is treated as the text itself.
      if (rest.size() >= 4 && rest[1] == "--node") node = rest[2], first = 3;
      std::string text = rest[first];
      // Joins the remaining words with single blanks, so the text need not be quoted in the shell.
      for (size_t i = first + 1; i < rest.size(); ++i) text += " " + rest[i];
      qs::emit_console_line(*s, qs::sim_now(), text, node);
      return 0;
    }
    if (cmd == "vault" && rest.size() >= 2) {
      std::string err;
      auto s = open_named(dir, rest[0], err);
      if (!s) return fail(err);
      // The server name is cut off before the rest is passed on. The returned string is the reason
      // for a refusal, and an empty one means success; media below works the same way.
      const std::string why = qs::vault_verb(*s, qs::sim_now(), std::vector<std::string>(rest.begin() + 1, rest.end()));
      return why.empty() ? 0 : fail(why);
    }
    if (cmd == "media" && rest.size() >= 2) {
      std::string err;
      auto s = open_named(dir, rest[0], err);
      if (!s) return fail(err);
      const std::string why = qs::media_verb(*s, qs::sim_now(), std::vector<std::string>(rest.begin() + 1, rest.end()));
      return why.empty() ? 0 : fail(why);
    }
    if (cmd == "delete" && !rest.empty()) {
      qs::SimEntry e = qs::find_server_by_name(dir, rest[0]);
      if (e.path.empty()) return fail("no simulated server " + rest[0]);
      // SQLite can keep a write-ahead log and a shared memory file beside the database, so they go
      // with it. std::filesystem::remove does not throw for a file that is absent, so a database
      // without them is deleted just the same.
      for (const char* suffix : {"", "-wal", "-shm"}) std::filesystem::remove(e.path + suffix);
      return 0;
    }
  } catch (const std::exception& e) {
    return fail(e.what());
  }
  // Reached by an unknown command or one with too few arguments.
  usage();
  return 2;
}
