// The key-database operations. The tool runs from an argument vector: a server name or label
// is always one argument of its own, and the certificate's path is built only from a plain
// server name, so no request can add options of its own or name a file elsewhere.
#include "core/registry/key_database.h"

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/log/process_list.h"
#include "core/log/trace.h"
#include "core/records/record_secrets.h"
#include "core/records/settings_record.h"
#include "core/registry/client_folder.h"
#include "core/registry/server_registry.h"
#include "platform/file_store.h"
#include "platform/process/process_runner.h"
#include "platform/secrets/secret_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// Runs one operation of the key tool at a time and hands its output back as text lines. do_gsk7
// copies the client setup, checks that there is a kit and a tool path, has gsk_arguments turn the
// digit and the name into an argument vector, and gives that to the process runner. Names and
// labels arrive in CP1252 and go to the tool as UTF-8; its output takes the opposite way. Only the
// create operation fetches the password, which keydb_password keeps in the secret store under a
// mutex. Start-up takes the same path with digit 2 when the database is missing.
constexpr size_t kPasswordLength = 24;
constexpr size_t kOutputCap = 4 << 20;
constexpr int kDefaultTimeoutMinutes = 15;

// The mutex is built on the first call, so it does not depend on the order in which static objects
// are set up.
std::mutex& password_mutex() {
  static std::mutex m;
  return m;
}

// Cuts at each newline and drops one carriage return before it. "a\r\nb\n" gives "a" and "b": the
// last newline adds no empty line, though an empty line in the middle is kept. Empty text gives an
// empty vector.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    size_t stop = end;
    // For an empty first line stop is 0 and stop - 1 would wrap round, so stop > start is tested
    // first.
    if (stop > start && text[stop - 1] == '\r') --stop;
    out.push_back(platform::utf8_to_cp1252(std::string_view(text).substr(start, stop - start)));
    start = end + 1;
  }
  return out;
}

// Checks a label before it becomes an argument value; one that begins with "-" could be read by
// the tool as an option. err may be null.
bool label_ok(std::string_view label, std::string* err) {
  if (label.empty()) {
    if (err) *err = "no certificate label was given";
    return false;
  }
  if (label.front() == '-') {
    if (err) *err = "a certificate label may not begin with \"-\"";
    return false;
  }
  // The loop variable must be unsigned: as a signed char, a CP1252 letter such as 0xE4 would be
  // negative and count as a control character.
  for (unsigned char c : label) {
    if (c < 0x20 || c == 0x7f) {
      if (err) *err = "a certificate label may not hold control characters";
      return false;
    }
  }
  return true;
}

// The instance number keeps the labels of several instances apart: instance 1 and server TSM1 give
// QORV_1_TSM1.
std::string own_label(std::string_view serv) { return fmt::format("QORV_{}_{}", env().instance, serv); }

// The command for the trace: every argument after "-pw" shown as "xxx".
std::string shown_command(const std::vector<std::string>& argv) {
  std::string out;
  bool hide = false;
  for (const auto& a : argv) {
    if (!out.empty()) out += ' ';
    out += hide ? std::string("xxx") : platform::utf8_to_cp1252(a);
    // Set after the argument is written, so it acts on the next one: "-pw", "abc", "-stash" is
    // shown as "-pw xxx -stash".
    hide = a == "-pw";
  }
  return out;
}

int timeout_minutes() {
  const int m = setrec().int_(core::tsetrec::kCommandTimeoutMinutes);
  // A setting of zero or less falls back to 15 minutes, so the tool always gets a deadline above
  // zero.
  return m > 0 ? m : kDefaultTimeoutMinutes;
}

}  // namespace

std::optional<std::string> keydb_password(std::string* err) {
  // The lock covers both the lookup and the store. Without it two first callers could each make a
  // password, and one would return a value that the other has overwritten.
  std::lock_guard l(password_mutex());
  const platform::SecretStore store = record_secrets();
  std::string e;
  // No password together with an empty e means there is no usable entry yet, and the code goes on
  // to make one.
  if (auto pw = store.get(kKeyDatabaseSecret, &e); pw && !pw->empty()) return pw;
  if (!e.empty()) {
    // An entry that no longer opens is not replaced: the database was made with it.
    if (err) *err = e;
    return std::nullopt;
  }
  std::string pw = platform::random_secret(kPasswordLength);
  // The password is stored before it is returned, so no database is created with one that could
  // not be kept.
  if (!store.put(kKeyDatabaseSecret, pw, &e)) {
    if (err) *err = e;
    return std::nullopt;
  }
  return pw;
}

std::optional<std::vector<std::string>> gsk_arguments(std::string_view cmd, std::string_view serv,
                                                      const std::string& password, std::string* err) {
  // A bare file name: the tool finds the database because do_gsk7 starts it in the client folder.
  const std::string db = kKeyDatabase;
  // Create is the one operation that carries the password. "-stash" has the tool keep it in a
  // stash file, which the other operations use through "-stashed".
  if (cmd == "2") return std::vector<std::string>{"-keydb", "-create", "-db", db, "-populate", "-pw", password, "-stash"};
  if (cmd == "3") return std::vector<std::string>{"-keydb", "-delete", "-db", db, "-stashed"};
  if (cmd == "4") return std::vector<std::string>{"-cert", "-list", "-db", db, "-stashed"};
  if (cmd == "5" || cmd == "8") {
    // This check has to come before the path is built, as a name like "../../etc/x" would lead out
    // of the data folder.
    if (!is_plain_server_name(serv)) {
      if (err) *err = "the server name is not a plain name";
      return std::nullopt;
    }
    const std::string name = platform::cp1252_to_utf8(serv);
    // No separator is added after datapath, so it must end in a slash.
    const std::string file = env().datapath + name + (cmd == "5" ? "/cert.arm" : "/cert256.arm");
    return std::vector<std::string>{"-cert",  "-add",  "-db",     db,       "-stashed", "-label",
                                    platform::cp1252_to_utf8(own_label(serv)), "-file", file, "-format",
                                    "ascii",  "-trust", "enable"};
  }
  if (cmd == "6" || cmd == "7") {
    // A name that is no server is the label itself.
    const std::string label = serverindex(serv) < 0 ? std::string(serv) : own_label(serv);
    // The finished label is tested. A raw label can fail on each of the three rules, while one
    // from own_label starts with QORV_ and can fail only on a control character.
    if (!label_ok(label, err)) return std::nullopt;
    return std::vector<std::string>{"-cert", cmd == "6" ? "-delete" : "-details", "-db", db, "-stashed", "-label",
                                    platform::cp1252_to_utf8(label)};
  }
  return std::vector<std::string>{};
}

void do_gsk7(std::string_view src, std::string_view cmd, std::string_view serv, std::vector<std::string>& res) {
  const std::string tag(src);
  trace(tag + " Entering do_gsk7");
  // Cleared before the first return, so old lines in the caller's vector cannot pass for the
  // result of this run.
  res.clear();
  // Being a copy, it gives the whole run one consistent tool path, environment and folder even if
  // the setup is replaced meanwhile.
  const ClientSetup setup = client_setup();
  if (setup.gskstatus == 0) {
    trace(tag + " leaving do_gsk7 because gskstatus is zero");
    res.push_back("Error: The GSK kit does not seem to be installed correctly or is missing entirely");
    return;
  }
  static const std::string kOps = "2345678";
  // The size test also makes cmd[0] valid for an empty cmd. Such requests leave res empty, with no
  // error line.
  if (cmd.size() != 1 || kOps.find(cmd[0]) == std::string::npos) {
    trace(tag + " Leaving do_gsk7");  // another digit runs nothing
    return;
  }
  std::string why;
  // Only an absolute path is accepted, so neither PATH nor the working folder decides which
  // program starts.
  if (setup.gskcommand.empty() || setup.gskcommand.front() != '/') {
    trace(tag + " do_gsk7 has no key-database tool : the kit's tool folder is not known (kit_tool_dir)", true);
    res.push_back("Error: The GSK kit does not seem to be installed correctly or is missing entirely");
    trace(tag + " Leaving do_gsk7");
    return;
  }
  std::string password;
  if (cmd == "2") {
    auto pw = keydb_password(&why);
    if (!pw) {
      trace(tag + " do_gsk7 has no key-database password : " + why, true);
      res.push_back("Error: the key-database password is not available");
      trace(tag + " Leaving do_gsk7");
      return;
    }
    password = *pw;
  }
  auto args = gsk_arguments(cmd, serv, password, &why);
  if (!args || args->empty()) {
    trace(tag + " do_gsk7 refused : " + why);
    res.push_back("Error: " + why);
    trace(tag + " Leaving do_gsk7");
    return;
  }

  platform::ProcessSpec launch;
  launch.argv.push_back(setup.gskcommand);
  launch.argv.insert(launch.argv.end(), args->begin(), args->end());
  launch.env = setup.sslenvblock;
  launch.working_dir = setup.apppathssl;
  platform::RunOptions opt;
  // Widened before the multiplication so that a large minute setting cannot overflow an int; 15
  // minutes become 900000 ms.
  opt.deadline_ms = int64_t{timeout_minutes()} * 60000;
  opt.output_cap = kOutputCap;
  // Puts the tool in the process list while it runs; the delpid after run takes it off again.
  opt.on_started = [&](int pid) { addpid(tag + " do_gsk7 key tool started", pid, kPidAdminCommand); };
  trace(tag + " do_gsk7 runs " + shown_command(launch.argv));

  platform::RunResult r = platform::process_runner().run(launch, opt);
  if (r.pid > 0) delpid(tag + " do_gsk7 key tool ended", r.pid);
  if (!r.started) {
    trace(tag + " do_gsk7 could not start the tool : " + platform::utf8_to_cp1252(r.error), true);
    res.push_back("Error: the key-database tool could not be started: " + platform::utf8_to_cp1252(r.error));
  } else {
    // Lines read before a timeout are kept, and the error line is added after them.
    res = split_lines(r.output);
    if (r.timed_out) res.push_back("Error: the key-database tool did not end in time");
  }
  trace(tag + " Leaving do_gsk7");
}

void create_key_database_and_option_file() {
  const ClientSetup setup = client_setup();
  // All three conditions are needed: a kit, a known folder and no database there. With an empty
  // folder the file test would look in the current directory.
  if (setup.gskstatus > 0 && !setup.apppathssl.empty() && !platform::file_exists(setup.apppathssl + kKeyDatabase)) {
    trace(">>> initial create will now create the key database");
    std::vector<std::string> res;
    // Operation 2 does not use the server name, so "dummy" has no effect.
    do_gsk7(">>>", "2", "dummy", res);
    if (res.empty()) {
      trace(">>> initial create database create gave no result");
    } else {
      trace(">>> initial create database create result: " + res[0]);
    }
  }
  // Runs whatever became of the database, so a missing kit does not hold up the option file.
  create_option_file(setup);
}

}  // namespace qorv::core
