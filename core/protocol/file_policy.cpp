// The client file rule: the command's row, then the name's form, then the lexical and resolved
// confinement of confined_path, then the files no command touches by resolved path and by
// identity, then (for a change) the record files and logs.
#include "core/protocol/file_policy.h"

#include <algorithm>
#include <filesystem>
#include <system_error>
#include <utility>

#include "core/base/service_env.h"
#include "core/mail/alert_hook.h"
#include "core/nodes/confined_path.h"
#include "core/nodes/file_names.h"
#include "core/protocol/control_files.h"
#include "core/records/settings_record.h"
#include "core/text/folders.h"
#include "platform/sys/platform_config.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace fs = std::filesystem;

namespace {

using enum FileFolder;
using enum FileUse;
using enum FileNames;

// clang-format off
constexpr FileRule kRules[] = {
  // Reads and listings.
  {"O/I",   Data,   Read,   Any},
  {"O/K",   Data,   Read,   Any},
  {"O/P",   Report, Read,   ReportFile},
  {"O/U",   Server, Read,   Any},
  {"O/X",   Data,   Read,   Any},
  {"T/C",   Data,   Read,   Any},
  {"O/Y",   Server, Read,   Any},
  {"O/Z",   Vault,  Read,   Any},
  {"Q/B",   Data,   Read,   Any},
  {"X/Z/A", Data,   Read,   Any},
  {"X/Z/E", Data,   Read,   Any},
  {"X/Z/F", Report, Read,   ReportFile},
  {"X/Z/J", Server, Read,   Any},
  {"X/Z/L", Vault,  Read,   Any},
  // Writes.
  {"P/E",   Data,   Change, Any},
  {"P/G",   Data,   Change, JobFile},
  {"P/N",   Server, Change, Any},
  {"P/X",   Data,   Change, Any},
  {"P/Y",   Server, Change, Any},
  // Deletes.
  {"Y/B",   Data,   Change, Any},
  {"Y/C",   Server, Change, Any},
  {"Y/I",   Report, Change, ReportFile},
};
// clang-format on

// The collector's record and state files in the data path (the settings, the server table, the
// instance store and the platform configuration among them).
constexpr const char* kDataStateFiles[] = {
    "settings.dat",  "servrec.dat",  "instancekey.txt", platform::kPlatformConfigName, "dreprec.dat",
    "dreprecc.dat",  "vaultarr.dat", "vaultctrl.dat",   "busetarr.dat",                "volcol.dat",
    "globvolcol.dat", "supportrec.dat", "attrec47.dat"};
// The same in a server's folder: its day-series database, 15-minute store, local settings.
constexpr const char* kServerStateFiles[] = {"qorv_data.da4", "qorv_data.da3", "qorv_data.da1", "qorv_data.dax",
                                             "min15.da3",     "locsetrec.dat"};
// Everything beneath these two folders of the data path is closed, whatever the file is called.
constexpr const char* kClosedFolders[] = {"secrets", "client"};
// Logs the collector keeps open in the data path: read, never changed by a client.
constexpr const char* kLogs[] = {"qorv_trace.txt", "errorlog.txt", "maillog.txt", "auditcurrent.txt"};
// Binary records and series: a text written over one would destroy it.
constexpr const char* kRecordExtensions[] = {".dat", ".da3", ".da4"};
// Written in lower case with the dot, because ends_with_one_of compares them with the lower-cased
// name.
constexpr const char* kReportExtensions[] = {".pdf", ".rtf", ".csv", ".xlsx"};
constexpr const char* kJobExtensions[] = {".re1", ".rea", ".reb"};
// The client folder's files are compared by identity; a bound keeps a huge folder cheap.
constexpr size_t kIdentityWalkLimit = 10000;

// Follows links in the part of the path that exists and tidies the rest, so a file that is yet to
// be created gets a path too. An error gives an empty path: within then says false, and
// is_collector_own_file treats the file as the collector's own.
fs::path resolved(const fs::path& p) {
  std::error_code ec;
  fs::path r = fs::weakly_canonical(p, ec);
  if (ec) return {};
  // "/a/b/" and "/a/b" are the same folder.
  if (!r.has_filename() && r.has_parent_path() && r != r.root_path()) r = r.parent_path();
  return r;
}

// True when p is base or lies beneath it (both resolved, component by component).
bool within(const fs::path& p, const fs::path& base) {
  if (p.empty() || base.empty()) return false;
  // Compares whole components, so /data2/x does not count as lying in /data, as it would with a
  // plain text prefix.
  auto i = p.begin();
  for (auto b = base.begin(); b != base.end(); ++b, ++i) {
    if (b->empty()) continue;
    if (i == p.end() || *i != *b) return false;
  }
  return true;
}

bool one_of(const std::string& s, std::span<const char* const> names) {
  return std::any_of(names.begin(), names.end(), [&](const char* n) { return s == n; });
}

// The name has to pass is_safe_path_component before its ending counts. Case does not matter, and
// something must stand before the extension: "Report.PDF" passes and ".pdf" does not.
bool ends_with_one_of(std::string_view name, std::span<const char* const> exts) {
  if (!is_safe_path_component(name)) return false;
  const std::string low = platform::lower1252(name);
  for (const char* e : exts) {
    const std::string_view ext(e);
    if (low.size() > ext.size() && low.ends_with(ext)) return true;
  }
  return false;
}

// Cuts at the first dot, so "a.b.txt" gives "a". A name without a dot gives an empty string, not
// the name itself.
std::string cut_at_dot(const std::string& name) {
  const size_t dot = name.find('.');
  return dot == std::string::npos ? std::string() : name.substr(0, dot);
}

// Turns the rule's folder into a real path, or gives nothing and puts the reason in why, which may
// be null.
std::optional<std::string> folder_of(const FileRule& r, std::string_view server, std::string* why) {
  auto fail = [&](const char* text) -> std::optional<std::string> {
    if (why) *why = text;
    return std::nullopt;
  };
  switch (r.folder) {
    case Data:
      if (env().datapath.empty()) return fail("the folder is not set");
      return env().datapath;
    case Server: {
      // Changes and reads get the server's folder from different functions; either can come back
      // empty, and the command is then refused.
      auto d = r.use == Change ? servdir(server) : server_folder(server);
      if (!d) return fail("the server has no usable folder");
      return d;
    }
    case Vault: {
      auto d = server_folder(server, true);
      if (!d) return fail("the server has no usable folder");
      return d;
    }
    case Report: {
      // report_folder_path checks the folder again at each use and gives an empty string both when
      // none is set and when it is not allowed, hence the one text for both cases.
      std::string m = report_folder_path();
      if (m.empty()) return fail("the report folder is not set or not allowed");
      return m;
    }
  }
  return fail("no folder");
}

// A record file or log of the collector in its data path (or a server folder beneath it).
bool is_record_or_log(const fs::path& real, const fs::path& data) {
  // Both paths must already be resolved, or a link could hide where the file lies.
  if (!within(real, data)) return false;
  const std::string leaf = platform::lower1252(real.filename().string());
  // Record extensions count at any depth below the data path, so a new name such as SRV1/new.dat
  // is closed to changes as well. The logs count only directly in the data path.
  for (const char* ext : kRecordExtensions)
    if (leaf.size() > 4 && leaf.ends_with(ext)) return true;
  return real.parent_path() == data && one_of(leaf, kLogs);
}

using Identity = std::pair<dev_t, ino_t>;

// stat follows links, so a symbolic link adds the identity of its target. Missing files and
// anything but regular files add nothing.
void add_identity(const fs::path& p, std::vector<Identity>& out) {
  struct stat st{};
  if (::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode)) out.emplace_back(st.st_dev, st.st_ino);
}

// The identities of every file no command touches: the secrets and client folders' files, the
// record and state files of the data path and of each server folder beneath it.
std::vector<Identity> own_identities() {
  // Built afresh on each call, so it matches the files as they are at that moment. Without a data
  // path the list is empty.
  std::vector<Identity> ids;
  const std::string& dp = env().datapath;
  if (dp.empty()) return ids;
  const fs::path data(dp);
  for (const char* folder : kClosedFolders) {
    std::error_code ec;
    // Counted anew for each folder, and each entry counts, directories included. Files past the
    // limit are not in the list.
    size_t seen = 0;
    for (fs::recursive_directory_iterator it(data / folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end && seen < kIdentityWalkLimit; it.increment(ec), ++seen)
      add_identity(it->path(), ids);
  }
  for (const char* name : kDataStateFiles) add_identity(data / name, ids);
  std::error_code ec;
  // Looks one level down only. Linked folders are skipped, and so are the closed folders, which
  // the walk above has already covered.
  for (fs::directory_iterator it(data, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code dec;
    if (!it->is_directory(dec) || it->is_symlink(dec)) continue;
    const std::string leaf = it->path().filename().string();
    if (one_of(leaf, kClosedFolders)) continue;
    for (const char* name : kServerStateFiles) add_identity(it->path() / name, ids);
  }
  return ids;
}

}  // namespace

std::span<const FileRule> file_rules() { return kRules; }

// The command must match exactly, as in "X/Z/A". A command without a row gives null, and
// client_file then refuses it, so a new file command has to get a row in the table first.
const FileRule* file_rule(std::string_view command) {
  for (const FileRule& r : kRules)
    if (command == r.command) return &r;
  return nullptr;
}

bool is_report_file_name(std::string_view name) { return ends_with_one_of(name, kReportExtensions); }
bool is_job_file_name(std::string_view name) { return ends_with_one_of(name, kJobExtensions); }

// Finds hard links to the collector's files, which the path checks cannot see. Testing the link
// count first means that an ordinary file, with a count of 1, does not cost a walk through the
// folders.
bool is_own_file_identity(const struct stat& st) {
  // A file with one name can only be the same file under that name, which the path checks see.
  if (!S_ISREG(st.st_mode) || st.st_nlink <= 1) return false;
  const std::vector<Identity> ids = own_identities();
  return std::find(ids.begin(), ids.end(), Identity{st.st_dev, st.st_ino}) != ids.end();
}

// Goes from the cheap checks to the costly one: the name, then the resolved place, then the
// identity. Both sides are resolved, so a link on the way to the file or to the data folder does
// not change the result.
bool is_collector_own_file(const std::string& path) {
  const fs::path real = resolved(path);
  if (real.empty()) return true;  // what cannot be resolved is not handed out
  const std::string leaf = platform::lower1252(real.filename().string());
  // Refused by name in whatever folder it lies, unlike the state files, which are refused by name
  // only in their own place.
  if (leaf == kAlertCommandFile) return true;
  const std::string& dp = env().datapath;
  if (!dp.empty()) {
    const fs::path data = resolved(dp);
    for (const char* folder : kClosedFolders) {
      const fs::path f = resolved(data / folder);
      if (!f.empty() && within(real, f)) return true;
    }
    if (real.parent_path() == data) {
      // Names that continue with .tmp count as well: "settings.dat.tmp" and "settings.dat.tmp2"
      // are closed just like "settings.dat".
      for (const char* name : kDataStateFiles)
        if (leaf == name || leaf.starts_with(std::string(name) + ".tmp")) return true;
    }
    // Exactly one folder below the data path, so SRV1/locsetrec.dat matches and
    // SRV1/old/locsetrec.dat does not.
    if (real.parent_path().parent_path() == data && one_of(leaf, kServerStateFiles)) return true;
  }
  struct stat st{};
  // A file that does not exist yet has no identity and is not the collector's own, which lets a
  // command create new files.
  return ::stat(real.c_str(), &st) == 0 && is_own_file_identity(st);
}

// Gives the full path a command may use, or nothing with the first reason found. For X/Z/A and
// "settings.dat" the folder is the data path, any form of name will do and the path stays inside,
// so the refusal comes from is_collector_own_file. Callers should use the returned path and not
// join folder and name themselves.
std::optional<std::string> client_file(std::string_view command, std::string_view server, std::string_view name,
                                       std::string* why) {
  auto fail = [&](const char* text) -> std::optional<std::string> {
    if (why) *why = text;
    return std::nullopt;
  };
  const FileRule* rule = file_rule(command);
  if (!rule) return fail("the command names no file");
  // folder_of has already filled in why, so it is not set again here.
  const std::optional<std::string> base = folder_of(*rule, server, why);
  if (!base) return std::nullopt;
  if (rule->names == ReportFile && !is_report_file_name(name)) return fail("not a report file name");
  if (rule->names == JobFile && !is_job_file_name(name)) return fail("not a report job file name");
  std::optional<std::string> p = confined_path(*base, name);
  if (!p) return fail("the name leads out of its folder");
  if (is_collector_own_file(*p)) return fail("the name is one of the collector's own files");
  // Applies to changes only: errorlog.txt passes for a read such as X/Z/A, but a delete such as
  // Y/B is refused.
  if (rule->use == Change && !env().datapath.empty() && is_record_or_log(resolved(*p), resolved(env().datapath)))
    return fail("the name is one of the collector's record files or logs");
  return p;
}

// Decides where the report folder may lie: in the data path outside the closed folders, or under
// one of the report roots in the platform configuration. An empty folder is allowed and means that
// none is set. Without a data path, a folder that is set is refused.
bool report_folder_allowed(std::string_view folder, std::string* why) {
  auto fail = [&](const char* text) {
    if (why) *why = text;
    return false;
  };
  std::string dir = platform::cp1252_to_utf8(folder);
  // Done after the conversion to UTF-8, where the bytes of a longer character can never equal a
  // backslash.
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (dir.empty()) return true;
  for (unsigned char c : dir)
    if (c < 0x20 || c == 0x7f) return fail("the folder holds control characters");
  if (dir[0] != '/') return fail("the folder is not absolute");
  const fs::path real = resolved(dir);
  if (real.empty()) return fail("the folder cannot be resolved");
  const std::string& dp = env().datapath;
  if (!dp.empty()) {
    const fs::path data = resolved(dp);
    // Has to come before the test against the data path, since both closed folders lie beneath it
    // and would otherwise pass.
    for (const char* closed : kClosedFolders)
      if (within(real, resolved(data / closed))) return fail("the folder lies in the collector's own folders");
    if (within(real, data)) return true;
    // Loaded on each call that gets this far, so the current roots in the file apply. A folder
    // inside the data path does not need it.
    const platform::PlatformConfig cfg = platform::load_platform_config(dp + platform::kPlatformConfigName);
    for (const std::string& root : cfg.report_roots)
      if (within(real, resolved(root))) return true;
  }
  return fail("the folder lies outside the data folder and the report roots");
}

// Checks the stored setting again before use and does not rely on the check made at upload. The
// result ends in a slash, so callers can append a name directly.
std::string report_folder_path() {
  const std::string m = setrec().str(core::tsetrec::kReportFolder);
  if (m.empty() || !report_folder_allowed(m, nullptr)) return {};
  std::string dir = platform::cp1252_to_utf8(m);
  std::replace(dir.begin(), dir.end(), '\\', '/');
  if (dir.back() != '/') dir += '/';
  return dir;
}

// Splits the pattern at its last slash: "SRV1\*.txt" becomes folder "SRV1/" and mask "*.txt".
// Nothing is returned for an unusable pattern, whereas an empty list means that no file matched.
// The names come back cut at their first dot.
std::optional<std::vector<std::string>> data_file_names(std::string_view pattern) {
  const std::string& d = env().datapath;
  if (d.empty()) return std::nullopt;
  std::string rel(pattern);
  std::replace(rel.begin(), rel.end(), '\\', '/');
  const size_t slash = rel.rfind('/');
  const std::string mask = slash == std::string::npos ? rel : rel.substr(slash + 1);
  const std::string sub = slash == std::string::npos ? std::string() : rel.substr(0, slash + 1);
  if (mask.empty()) return std::nullopt;
  for (unsigned char c : mask)
    if (c < 0x20 || c == 0x7f) return std::nullopt;
  std::string folder = d;
  if (!sub.empty()) {
    // The folder part must pass the same confinement as a file name, so a pattern cannot list the
    // secrets folder or leave the data path.
    auto p = confined_path(d, sub.substr(0, sub.size() - 1));
    if (!p || is_collector_own_file(*p)) return std::nullopt;
    folder = *p + "/";
  }
  std::vector<std::string> names;
  // Each match is tested by itself, because a wide mask such as "*.*" also hits the settings and
  // the other state files.
  for (const std::string& name : list_matching_files(folder + platform::cp1252_to_utf8(mask)))
    if (!is_collector_own_file(folder + platform::cp1252_to_utf8(name))) names.push_back(cut_at_dot(name));
  return names;
}

// Keeps the names whole, extension included, and lists only those that the report commands would
// also accept. Nothing is returned when no allowed folder is set.
std::optional<std::vector<std::string>> report_folder_names() {
  const std::string dir = report_folder_path();
  if (dir.empty()) return std::nullopt;
  std::vector<std::string> names;
  for (std::string& name : list_matching_files(dir + "*.*"))
    if (is_report_file_name(name)) names.push_back(std::move(name));
  return names;
}

// Gives for instance: Y/I refused "../custtext1.txt" : not a report file name.
std::string refusal_text(std::string_view command, std::string_view name, std::string_view why) {
  return std::string(command) + " refused \"" + shown_name(name) + "\" : " + std::string(why);
}

}  // namespace qorv::core
