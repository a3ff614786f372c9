// The client package module. Names and folders come from the network and from clients: every
// one is checked before it reaches a path, a download lands under a temporary name first, and
// the deploy list is locked and addressed by the package's name.
#include "console/deploy_catalogue.h"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/text/row_text.h"
#include "platform/file_store.h"
#include "platform/ftp/ftp_fetch.h"
#include "platform/sys/platform_config.h"
#include "platform/tdatetime.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "platform/xml/xml_children.h"

namespace qorv::console {

namespace {

// Fetches client packages over FTP and keeps the list of those held locally. getftpcatalog turns
// the catalogue into rows, and getdeploypackage finds a package there by name, claims a slot and
// starts tftpgetthread, which downloads the file and records the outcome through set_state. The
// list is shared between threads under mu_ and written to disk after each change, so that
// load_list can read it back; the slots are atomic flags that bound the downloads running at once.
// The catalogue and the files on disk are read outside the lock where that may take long.
constexpr const char* kCatalogFile = "catalog.xml";
constexpr const char* kListFile = "deploylocal.txt";
// Index of the package name in a row: version, platform, architecture and publishing date come
// before it, the subdir follows at 5 and the state at 6.
constexpr int kNameCell = 4;

void trace120(const std::string& text, bool alsoerror = false) { core::trace("120 " + text, alsoerror); }

platform::PlatformConfig config() {
  return platform::load_platform_config(core::env().datapath + platform::kPlatformConfigName);
}

platform::FtpFetchRequest request_for(const platform::PlatformConfig& c, const std::string& path, bool text) {
  platform::FtpFetchRequest r;
  r.password = c.package_ftp_password;
  r.text = text;
  // The cap is set in units of 1024 * 1024 bytes: 2 gives 2,097,152.
  r.max_bytes = c.package_size_cap_mb * 1024 * 1024;
  r.connect_timeout_s = 20;
  r.low_speed_time_s = 60;
  // Each folder and the file are escaped for the URL; "/" stays the separator.
  std::string url = c.package_base_url;
  std::string part;
  // Appends the collected part to the URL and empties it. Bytes other than letters, digits and
  // "-._~" become "%" and two hex digits, so "a b+c.exp" gives "a%20b%2Bc.exp".
  auto flush = [&] {
    // Unsigned, because isalnum must not get a negative value and the shift below must give an
    // index from 0 to 15.
    for (unsigned char ch : part) {
      if (std::isalnum(ch) || ch == '-' || ch == '.' || ch == '_' || ch == '~')
        url += static_cast<char>(ch);
      else {
        static const char* hex = "0123456789ABCDEF";
        url += '%';
        url += hex[ch >> 4];
        url += hex[ch & 15];
      }
    }
    part.clear();
  };
  for (char ch : path) {
    if (ch == '/') {
      flush();
      url += '/';
    } else {
      part += ch;
    }
  }
  // The last part has no "/" after it, so without this call the file name would be missing from
  // the URL.
  flush();
  r.url = url;
  return r;
}

// A cell counts only once its delimiter is reached. Text after the last delimiter is dropped, and
// reading stops at the row end.
std::vector<std::string> cells_of(const std::string& row) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < row.size(); ++i) {
    if (row[i] == core::delimit) {
      out.push_back(row.substr(start, i - start));
      start = i + 1;
    } else if (row[i] == core::rowdelimit) {
      break;
    }
  }
  return out;
}

// A row with fewer than five cells has no name and gives an empty string, so the one-cell stamp
// row of getftpcatalog matches no package.
std::string name_of(const std::string& row) {
  auto c = cells_of(row);
  return c.size() > kNameCell ? c[kNameCell] : std::string();
}

// The catalogue row without its row end, with a state cell.
std::string with_state(const std::string& catline, const std::string& state) {
  std::string row = catline;
  if (!row.empty() && row.back() == core::rowdelimit) row.pop_back();
  return row + state + core::delimit + core::rowdelimit;
}

std::string file_stamp(const std::string& path) {
  struct stat st {};
  // A file that cannot be looked up gives an empty stamp.
  if (::stat(path.c_str(), &st) != 0) return {};
  return platform::format_stamp(platform::from_unix_local(st.st_mtime), platform::format_settings());
}

// Only s is lowered, so the suffix must be given in lower case.
bool ends_with_ci(const std::string& s, const std::string& suffix) {
  if (s.size() < suffix.size()) return false;
  for (size_t i = 0; i < suffix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - suffix.size() + i])) != suffix[i]) return false;
  return true;
}

}  // namespace

// The name is joined to the folder as it stands, so separators, a leading dot and ".." are
// refused. So are the names this module uses itself: a package called like the list, the
// catalogue, a checksum or a partial download would collide with that file.
bool is_plain_package_name(const std::string& name) {
  if (name.empty() || name.size() > 255 || name[0] == '.' || name.find("..") != std::string::npos) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\') return false;
  return name != kCatalogFile && name != kListFile && !ends_with_ci(name, ".sha256") &&
         !platform::is_partial_fetch_name(name);
}

// Here "/" is allowed as a separator, and only a whole part equal to ".." is refused: "a/../b"
// fails while "a/b..c" passes. A leading "/" is refused; tftpgetthread adds its own.
bool is_plain_package_subdir(const std::string& subdir) {
  if (subdir.empty() || subdir.size() > 1024 || subdir[0] == '/') return false;
  for (unsigned char c : subdir)
    if (c < 0x20 || c == 0x7f || c == '\\') return false;
  size_t start = 0;
  // start may equal the size after a trailing "/", which gives one last empty part; the next start
  // lies beyond the size and ends the loop.
  while (start <= subdir.size()) {
    size_t end = subdir.find('/', start);
    if (end == std::string::npos) end = subdir.size();
    const std::string part = subdir.substr(start, end - start);
    if (part == "..") return false;
    start = end + 1;
  }
  return true;
}

// The object must be owned by a shared_ptr, because getdeploypackage calls shared_from_this for
// its thread.
std::shared_ptr<DeployCatalogue> DeployCatalogue::create(std::string folder) {
  return std::shared_ptr<DeployCatalogue>(new DeployCatalogue(std::move(folder)));
}

// File names are appended to the folder directly, so it must be given with its closing separator.
DeployCatalogue::DeployCatalogue(std::string folder) : folder_(std::move(folder)) {
  trace120("Deploycode datamodulecreate started");
  for (auto& s : slots_) s = false;
  trace120("Deploycode datamodulecreate ended");
}

bool DeployCatalogue::getftpcontent() {
  trace120("starting getftpcontent");
  const platform::PlatformConfig c = config();
  const platform::FtpFetchResult r =
      platform::ftp_fetch(request_for(c, "/catalog/client/catalog.xml", true), folder_ + kCatalogFile);
  if (!r.ok) {
    trace120("FTP function failed : " + platform::utf8_to_cp1252(r.error));
    trace120("ended getftpcontent");
    return false;
  }
  trace120("connected OK");
  trace120("change dir OK");
  trace120("catalog fetched OK");
  trace120("ended getftpcontent");
  return true;
}

// The server is asked only on refresh or when no catalogue file is there yet. A failed fetch
// returns the single row kCatalogFailedRow; otherwise the last row holds the file's stamp, and it
// is the only row when the XML cannot be read.
std::vector<std::string> DeployCatalogue::getftpcatalog(bool refresh) {
  trace120("starting getftpcatalog");
  std::vector<std::string> rows;
  const std::string path = folder_ + kCatalogFile;
  if ((refresh || !platform::file_exists(path)) && !getftpcontent()) {
    trace120("getftpcatalog could not deliver");
    rows.push_back(core::row_line({kCatalogFailedRow}));
    return rows;
  }
  std::vector<platform::XmlElement> children;
  std::string err;
  if (!platform::xml_root_children(path, children, &err)) {
    trace120("XML function failed : " + platform::utf8_to_cp1252(err), true);
  } else {
    trace120("getftpcatalog childnodes.count=" + std::to_string(children.size()));
    for (const auto& e : children) {
      if (e.name != "package") continue;
      auto cell = [&](const char* f) { return platform::utf8_to_cp1252(e.field(f)); };
      const std::string name = cell("name"), subdir = cell("subdir");
      // Checked after the conversion to cp1252, the form in which the names are used later. One
      // bad entry is skipped and the others are kept.
      if (!is_plain_package_name(name) || !is_plain_package_subdir(subdir)) {
        trace120("getftpcatalog skipped a package whose name or subdir is not plain : \"" + name + "\" \"" + subdir +
                     "\"",
                 true);
        continue;
      }
      rows.push_back(core::row_line(
          {cell("version"), cell("platform"), cell("architecture"), cell("datePublished"), name, subdir}));
    }
  }
  rows.push_back(core::row_line({file_stamp(path)}));
  trace120("ended getftpcatalog");
  return rows;
}

// The caller must hold mu_; locking it here again would be an error, as std::mutex is not
// recursive. The search runs from the end, so of two rows with one name the later is found, and -1
// means none.
int DeployCatalogue::find_row_locked(const std::string& name) const {
  for (int i = static_cast<int>(list_.size()) - 1; i >= 0; --i)
    if (name_of(list_[static_cast<size_t>(i)]) == name) return i;
  return -1;
}

// Also needs mu_ held, so that the file matches one state of the list. A failed save is traced and
// the list in memory stays as it is.
void DeployCatalogue::save_list_locked() {
  std::string text;
  for (const auto& l : list_) text += l + "\r\n";
  std::string err;
  if (!platform::save_file_atomic(folder_ + kListFile, text, &err)) trace120("deploylocal.txt not saved : " + err, true);
}

void DeployCatalogue::load_list() {
  // A download that a stop cut short left its temporary file: nothing will finish it.
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_, ec))
    if (platform::is_partial_fetch_name(e.path().filename().string())) std::filesystem::remove(e.path(), ec);
  auto text = platform::read_file(folder_ + kListFile);
  std::lock_guard<std::mutex> l(mu_);
  list_.clear();
  // No list file simply means an empty list.
  if (!text) return;
  size_t start = 0;
  while (start < text->size()) {
    size_t end = text->find('\n', start);
    // A last line without a line feed is still taken, up to the end of the text.
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) list_.push_back(line);
    start = end + 1;
  }
}

std::vector<std::string> DeployCatalogue::deploy_list() const {
  std::lock_guard<std::mutex> l(mu_);
  return list_;
}

// Counted without a lock, so the number may be out of date as soon as it is returned.
int DeployCatalogue::busy_slots() const {
  int n = 0;
  for (const auto& s : slots_) n += s ? 1 : 0;
  return n;
}

// Returns once the download is handed to its thread; the outcome shows in the package's state. A
// refused name, a full set of slots or a package not in the catalogue ends the call before any
// thread starts.
void DeployCatalogue::getdeploypackage(const std::string& name) {
  trace120("starting getdeploypackage");
  if (!is_plain_package_name(name)) {
    trace120("getdeploypackage refused : \"" + name + "\" is not a plain package name", true);
    return;
  }
  int slot = -1;
  for (int i = 0; i < kDeploySlots && slot < 0; ++i) {
    bool expected = false;
    // Test and claim are one atomic step, so two callers cannot get the same slot.
    if (slots_[static_cast<size_t>(i)].compare_exchange_strong(expected, true)) slot = i;
  }
  if (slot < 0) {
    trace120("getdeploypackage ran out of threads");
    return;
  }
  trace120("getdeploypackage is using thread : " + std::to_string(slot));
  std::string catline;
  for (const auto& row : getftpcatalog(false))
    if (name_of(row) == name) {
      catline = row;
      break;
    }
  // Not in the catalogue: the slot was claimed before the search and has to be given back here.
  if (catline.empty()) {
    slots_[static_cast<size_t>(slot)] = false;
    return;
  }
  // A row found by its name comes from the six-cell form of getftpcatalog, so cell 5 exists.
  const std::string subdir = cells_of(catline)[5];
  // Counted before the start, so the thread cannot take itself off before it was added. Either the
  // thread's end or the failure handler below takes it off.
  ++core::active_threads();
  // self keeps the object alive until the download is over, and the other values are copies
  // because this call's locals may be gone by then.
  running_.start(
      [self = shared_from_this(), slot, catline, name, subdir] {
        try {
          self->tftpgetthread(slot, catline, name, subdir);
        } catch (const std::exception& ex) {
          trace120(std::string("ftpgetthread exception : ") + ex.what(), true);
          // tftpgetthread frees the slot as one of its last steps, which an exception skips.
          self->slots_[static_cast<size_t>(slot)] = false;
        }
        --core::active_threads();
      },
      [](const std::exception&) {
        --core::active_threads();
        throw;  // to the caller, as before; the gate's count is given back
      });
  trace120("ended getdeploypackage");
}

// Looks the row up by name each time, because other calls may have moved or removed it while the
// download ran without the lock.
void DeployCatalogue::set_state(const std::string& name, const std::string& state) {
  std::lock_guard<std::mutex> l(mu_);
  const int i = find_row_locked(name);
  if (i < 0) return;  // deleted meanwhile
  auto cells = cells_of(list_[static_cast<size_t>(i)]);
  // Seven cells whatever the row held, so that index 6 is there to write.
  cells.resize(7);
  cells[6] = state;
  std::string row;
  for (const auto& c : cells) row += c + core::delimit;
  list_[static_cast<size_t>(i)] = row + core::rowdelimit;
  save_list_locked();
}

// Works in three steps: mark the row as downloading, fetch without the lock, then record the
// result. The slot is held until the final state is set.
void DeployCatalogue::tftpgetthread(int slot, const std::string& catline, const std::string& name,
                                    const std::string& subdir) {
  const std::string n = std::to_string(slot);
  trace120("ftpgetthread " + n + " starting getting " + name);
  // Files on disk carry UTF-8 names, while the list and the catalogue rows use cp1252.
  const std::string local = folder_ + platform::cp1252_to_utf8(name);
  {
    std::lock_guard<std::mutex> l(mu_);
    const int i = find_row_locked(name);
    if (i >= 0) {
      // A repeated download reuses its row instead of adding a second one, and the old package and
      // checksum go, so neither is taken for the new file.
      list_[static_cast<size_t>(i)] = with_state(catline, "Downloading...");
      std::error_code ec;
      std::filesystem::remove(local, ec);
      std::filesystem::remove(local + ".sha256", ec);
    } else {
      list_.push_back(with_state(catline, "Downloading..."));
    }
    // Saved before the fetch, so the list on disk shows the download while it runs.
    save_list_locked();
  }
  const platform::PlatformConfig c = config();
  const std::string folder = "/" + subdir;
  const platform::FtpFetchResult r =
      platform::ftp_fetch(request_for(c, folder + "/" + name, false), local);
  if (r.ok) {
    trace120("connected OK");
    trace120("change dir OK");
    const size_t root = c.package_base_url.find('/', 6);  // after "ftp://host"
    const std::string above = root == std::string::npos ? std::string() : c.package_base_url.substr(root);
    trace120("path is now : " + platform::utf8_to_cp1252(above) + folder);
    // Size and checksum beside the package, in the form sha256sum -c reads.
    std::string err;
    const std::string sum = "# size " + std::to_string(r.bytes) + "\n" + r.sha256 + "  " +
                            platform::cp1252_to_utf8(name) + "\n";
    if (!platform::save_file_atomic(local + ".sha256", sum, &err)) trace120("checksum file not saved : " + err, true);
    trace120("file fetched OK : " + std::to_string(r.bytes) + " bytes, sha256 " + r.sha256);
    set_state(name, "Downloaded");
  } else {
    trace120("FTP function failed : " + platform::utf8_to_cp1252(r.error));
    set_state(name, "Download failed");
  }
  slots_[static_cast<size_t>(slot)] = false;
  trace120("ftpgetthread " + n + " ended getting " + name);
}

// Adds packages that lie in the folder but are missing from the list, such as files copied there
// by hand. Only ".exp" files that the catalogue also names get a row.
void DeployCatalogue::registerdeploypackage() {
  trace120("starting registerdeploypackage");
  const std::vector<std::string> catalogue = getftpcatalog(false);
  std::vector<std::string> files;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(folder_, ec)) {
    if (!e.is_regular_file(ec)) continue;
    const std::string fname = platform::utf8_to_cp1252(e.path().filename().string());
    if (ends_with_ci(fname, ".exp") && is_plain_package_name(fname)) files.push_back(fname);
  }
  // A directory is read in no particular order; sorting makes the order of the new rows
  // predictable.
  std::sort(files.begin(), files.end());
  // Taken only now, because getftpcatalog may have to fetch from the server and the list should
  // not be blocked meanwhile.
  std::lock_guard<std::mutex> l(mu_);
  for (const auto& f : files) {
    // A package already listed keeps its row and state.
    if (find_row_locked(f) >= 0) continue;
    trace120("registerdeploypackage starting to register : " + f);
    for (const auto& row : catalogue)
      if (name_of(row) == f) list_.push_back(with_state(row, "Downloaded"));
  }
  save_list_locked();
  trace120("ended registerdeploypackage");
}

// Removes the package, its checksum and its row. A missing file is no obstacle: the row goes all
// the same.
void DeployCatalogue::deletedeploypackage(const std::string& name) {
  trace120("starting deletedeploypackage");
  if (!is_plain_package_name(name)) {
    trace120("deletedeploypackage refused : \"" + name + "\" is not a plain package name", true);
    trace120("ended deletedeploypackage");
    return;
  }
  const std::string local = folder_ + platform::cp1252_to_utf8(name);
  std::error_code ec;
  // symlink_status does not follow links, so a link or a folder of that name is left in place.
  if (std::filesystem::is_regular_file(std::filesystem::symlink_status(local, ec))) std::filesystem::remove(local, ec);
  std::filesystem::remove(local + ".sha256", ec);
  {
    std::lock_guard<std::mutex> l(mu_);
    const int i = find_row_locked(name);
    if (i >= 0) list_.erase(list_.begin() + i);
    save_list_locked();
  }
  trace120("ended deletedeploypackage");
}

// Waits on the gate through which getdeploypackage starts its threads, and hands back its answer.
bool DeployCatalogue::shutdown(int64_t real_ms) {
  return running_.await(real_ms);
}

}  // namespace qorv::console
