// Protected storage of the collector's secrets on libsodium secretbox: key file, value file,
// folder and file modes, and the random secrets helper.
#include "platform/secrets/secret_store.h"

#include <sodium.h>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/file_store.h"

namespace qorv::platform {
namespace {

constexpr const char* kKeyFile = "data.key";
constexpr const char* kValuesFile = "protected.txt";
constexpr size_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr size_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr size_t kMacBytes = crypto_secretbox_MACBYTES;

// One lock for every store: reads and rewrites of the files never interleave.
std::mutex& store_lock() {
  // Not recursive: the public methods take it once, and the helpers they call expect it to be held
  // already.
  static std::mutex m;
  return m;
}

bool fail(std::string* err, const std::string& text) {
  if (err) *err = text;
  return false;
}

bool fail_errno(std::string* err, const std::string& text) {
  return fail(err, text + ": " + std::strerror(errno));
}

bool sodium_ready(std::string* err) {
  // A local static, so sodium_init runs once even when several threads come together, and its
  // result is kept. It gives 1 when the library was already initialised, so only a negative result
  // is a failure.
  static const int rc = sodium_init();
  if (rc < 0) return fail(err, "the crypto library could not start");
  return true;
}

// Zeroed when it goes out of scope.
struct Key {
  unsigned char bytes[kKeyBytes];
  Key() { sodium_memzero(bytes, sizeof bytes); }
  ~Key() { sodium_memzero(bytes, sizeof bytes); }
  // No copies, so no second set of key bytes can escape the wiping.
  Key(const Key&) = delete;
  Key& operator=(const Key&) = delete;
};

// One line of the values file: the name, a tab, the sealed form.
struct Entry {
  std::string name;
  std::string form;  // base64 text
};

// A tab or line break inside a name would break up its line in the values file, and a NUL would
// blur the border that seal() puts between name and value. Refusing all control characters rules
// these out.
bool valid_name(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

// The folder exists, is a real folder of ours, and has mode 0700.
bool check_folder(const std::string& folder, std::string* err) {
  // The folder comes in with a slash at its end. It is cut off because lstat follows a link when
  // the path ends in a slash, and the link check below would then miss it.
  std::string path = folder.substr(0, folder.size() - 1);
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return fail_errno(err, "secrets folder " + path);
    // EEXIST means that another process made the folder since the first lstat; the second one then
    // judges whatever stands there.
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
      return fail_errno(err, "cannot create secrets folder " + path);
    if (::lstat(path.c_str(), &st) != 0) return fail_errno(err, "secrets folder " + path);
  }
  if (S_ISLNK(st.st_mode)) return fail(err, "secrets folder " + path + " is a link");
  if (!S_ISDIR(st.st_mode)) return fail(err, "secrets folder " + path + " is not a folder");
  if (st.st_uid != ::geteuid()) return fail(err, "secrets folder " + path + " belongs to another user");
  // The mask also covers the setuid, setgid and sticky bits, so a folder with one of them set is
  // brought back to plain 0700.
  if ((st.st_mode & 07777) != 0700 && ::chmod(path.c_str(), 0700) != 0)
    return fail_errno(err, "cannot set the mode of secrets folder " + path);
  return true;
}

// A file of the folder is missing, or a regular file of ours with mode 0600.
bool check_file(const std::string& path, bool& exists, std::string* err) {
  exists = false;
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) {
    // A missing file is no error: the result is true and exists stays false.
    if (errno == ENOENT) return true;
    return fail_errno(err, "secrets file " + path);
  }
  if (!S_ISREG(st.st_mode)) return fail(err, "secrets file " + path + " is not a plain file");
  if (st.st_uid != ::geteuid()) return fail(err, "secrets file " + path + " belongs to another user");
  if ((st.st_mode & 07777) != 0600 && ::chmod(path.c_str(), 0600) != 0)
    return fail_errno(err, "cannot set the mode of secrets file " + path);
  exists = true;
  return true;
}

// Expects store_lock() to be held and the folder to end in a slash. It runs before every access to
// the key or the values; missing files pass, since a new store has neither.
bool prepare_locked(const std::string& folder, std::string* err) {
  if (!sodium_ready(err) || !check_folder(folder, err)) return false;
  bool exists = false;
  return check_file(folder + kKeyFile, exists, err) && check_file(folder + kValuesFile, exists, err);
}

bool read_key(const std::string& path, Key& key, std::string* err) {
  std::string rerr;
  // One byte more than a key is asked for, so a file that is too long can be told from one of the
  // right size.
  auto bytes = read_file(path, kKeyBytes + 1, &rerr);
  if (!bytes) return fail(err, "data-protection key: " + rerr);
  bool ok = bytes->size() == kKeyBytes;
  if (ok) std::memcpy(key.bytes, bytes->data(), kKeyBytes);
  // Wiped before the size is judged, so the read buffer is cleared on both ways out.
  sodium_memzero(bytes->data(), bytes->size());
  if (!ok) return fail(err, "data-protection key " + path + " is damaged (wrong size)");
  return true;
}

// A new key goes to a temporary file that is then linked to its name: a key that another
// process made meanwhile is never replaced.
bool make_key(const std::string& folder, Key& key, std::string* err) {
  const std::string path = folder + kKeyFile;
  std::string tmpl = path + ".tmpXXXXXX";
  // The temporary file lies in the same folder, because a hard link cannot cross file systems.
  int fd = ::mkstemp(tmpl.data());
  if (fd < 0) return fail_errno(err, "cannot create the data-protection key");
  ::fchmod(fd, 0600);
  randombytes_buf(key.bytes, kKeyBytes);
  // A short write counts as a failure, and fsync comes before the link, so the final name does not
  // appear before the key's bytes were flushed.
  bool ok = ::write(fd, key.bytes, kKeyBytes) == static_cast<ssize_t>(kKeyBytes) && ::fsync(fd) == 0;
  // close comes first in the condition, so the descriptor is closed even when the write failed.
  ok = (::close(fd) == 0) && ok;
  if (!ok) {
    ::unlink(tmpl.c_str());
    return fail_errno(err, "cannot write the data-protection key");
  }
  // link refuses an existing name, where rename would replace it and make all values sealed with
  // the earlier key unreadable.
  if (::link(tmpl.c_str(), path.c_str()) != 0) {
    // Kept because the unlink that follows may change errno.
    int e = errno;
    ::unlink(tmpl.c_str());
    // Another process was faster: its key replaces the one just made in memory, so what is sealed
    // now opens with the key on disk.
    if (e == EEXIST) return read_key(path, key, err);
    errno = e;
    return fail_errno(err, "cannot store the data-protection key");
  }
  ::unlink(tmpl.c_str());
  return true;
}

// Callers that only open values pass create = false: a fresh key could not open anything sealed
// before, so a missing key is reported instead.
bool load_key(const std::string& folder, bool create, Key& key, std::string* err) {
  const std::string path = folder + kKeyFile;
  if (file_exists(path)) return read_key(path, key, err);
  if (!create) return fail(err, "data-protection key " + path + " is missing");
  return make_key(folder, key, err);
}

bool load_entries(const std::string& folder, std::vector<Entry>& out, std::string* err) {
  out.clear();
  const std::string path = folder + kValuesFile;
  // No file yet means an empty list, not a failure.
  if (!file_exists(path)) return true;
  std::string rerr;
  auto text = read_file(path, static_cast<size_t>(-1), &rerr);
  if (!text) return fail(err, "protected values: " + rerr);
  size_t pos = 0;
  while (pos < text->size()) {
    size_t end = text->find('\n', pos);
    // A last line without a line break still counts.
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(pos, end - pos);
    pos = end + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    size_t tab = line.find('\t');
    if (tab == 0 || tab == std::string::npos) continue;  // not an entry; dropped at the next save
    out.push_back({line.substr(0, tab), line.substr(tab + 1)});
  }
  return true;
}

// Writes the whole list anew, which is why a line that load_entries skipped is gone afterwards.
// The mode is the 0600 that check_file asks for.
bool save_entries(const std::string& folder, const std::vector<Entry>& entries, std::string* err) {
  std::string text;
  for (const auto& e : entries) text += e.name + "\t" + e.form + "\n";
  std::string serr;
  if (!save_file_atomic(folder + kValuesFile, text, &serr, 0600))
    return fail(err, "protected values: " + serr);
  return true;
}

std::string to_base64(const std::vector<unsigned char>& bin) {
  std::string out(sodium_base64_ENCODED_LEN(bin.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
  sodium_bin2base64(out.data(), out.size(), bin.data(), bin.size(), sodium_base64_VARIANT_ORIGINAL);
  // The encoded length includes the closing zero, 5 for 3 bytes of input, so the string is cut
  // back to its 4 characters.
  out.resize(std::strlen(out.c_str()));
  return out;
}

bool from_base64(std::string_view text, std::vector<unsigned char>& bin) {
  // Decoded bytes are never more than the characters they come from, so the length of the text is
  // room enough.
  bin.assign(text.size(), 0);
  size_t len = 0;
  const char* end = nullptr;
  // Given an end pointer, the decoder stops at the first foreign character and still reports
  // success. Comparing that pointer with the end of the text refuses anything trailing.
  if (sodium_base642bin(bin.data(), bin.size(), text.data(), text.size(), nullptr, &len, &end,
                        sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size())
    return false;
  bin.resize(len);
  return true;
}

// The sealed text is name, NUL, value: the name is checked when the entry is opened.
std::string seal(const Key& key, const std::string& name, std::string_view clear) {
  std::vector<unsigned char> plain(name.begin(), name.end());
  plain.push_back(0);
  plain.insert(plain.end(), clear.begin(), clear.end());
  // The layout is nonce, MAC, encrypted text. With a nonce of 24 bytes and a MAC of 16, the name
  // "db" with the value "pw" seals 5 bytes into 45, which are 60 characters of base64.
  std::vector<unsigned char> box(kNonceBytes + kMacBytes + plain.size());
  // A new nonce for each sealing, so the same value gives a different form every time and two
  // forms cannot be compared to find out whether the values are equal.
  randombytes_buf(box.data(), kNonceBytes);
  crypto_secretbox_easy(box.data() + kNonceBytes, plain.data(), plain.size(), box.data(), key.bytes);
  sodium_memzero(plain.data(), plain.size());
  return to_base64(box);
}

std::optional<std::string> open_sealed(const Key& key, const std::string& name, std::string_view form,
                                       std::string* err) {
  std::vector<unsigned char> box;
  // The length is checked before the subtraction below, which would wrap to a huge size for a
  // short box.
  if (!from_base64(form, box) || box.size() < kNonceBytes + kMacBytes) {
    fail(err, "protected value " + name + " is damaged");
    return std::nullopt;
  }
  std::vector<unsigned char> plain(box.size() - kNonceBytes - kMacBytes);
  if (crypto_secretbox_open_easy(plain.data(), box.data() + kNonceBytes, box.size() - kNonceBytes,
                                 box.data(), key.bytes) != 0) {
    fail(err, "protected value " + name + " cannot be opened (changed, or made with another key)");
    return std::nullopt;
  }
  std::optional<std::string> out;
  // The size test comes first, so the NUL check and memcmp stay inside the buffer. An empty value
  // passes, being one byte longer than the name. A form moved to another name's line opens with
  // the key but is refused here.
  if (plain.size() > name.size() && plain[name.size()] == 0 &&
      std::memcmp(plain.data(), name.data(), name.size()) == 0)
    out.emplace(reinterpret_cast<const char*>(plain.data()) + name.size() + 1,
                plain.size() - name.size() - 1);
  else
    fail(err, "protected value " + name + " belongs to another name");
  sodium_memzero(plain.data(), plain.size());
  return out;
}

}  // namespace

SecretStore::SecretStore(std::string folder) : folder_(std::move(folder)) {
  // The helpers append file names directly and check_folder cuts off one character, so folder_
  // must end in a slash.
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

bool SecretStore::prepare(std::string* err) const {
  std::lock_guard<std::mutex> lock(store_lock());
  return prepare_locked(folder_, err);
}

bool SecretStore::put(const std::string& name, std::string_view clear, std::string* err) const {
  return update({{name, std::string(clear)}}, err);
}

bool SecretStore::erase(const std::string& name, std::string* err) const {
  // No value means removal; removing a name that is not stored succeeds without writing.
  return update({{name, std::nullopt}}, err);
}

std::optional<std::string> SecretStore::get(const std::string& name, std::string* err) const {
  // Cleared first, so the caller can tell the two empty results apart: no text means there is no
  // such name, a text means a failure.
  if (err) err->clear();
  std::lock_guard<std::mutex> lock(store_lock());
  std::vector<Entry> entries;
  if (!prepare_locked(folder_, err) || !load_entries(folder_, entries, err)) return std::nullopt;
  for (const auto& e : entries) {
    if (e.name != name) continue;
    Key key;
    // The key is read only once the name is found, so asking for an unknown name works without a
    // key file.
    if (!load_key(folder_, false, key, err)) return std::nullopt;
    return open_sealed(key, name, e.form, err);
  }
  return std::nullopt;
}

bool SecretStore::update(const std::vector<Change>& changes, std::string* err) const {
  // All names are checked before a file is touched. The changes are then made in memory, in order,
  // and saved once at the end, so a failure on the way leaves the values file as it was.
  for (const auto& c : changes)
    if (!valid_name(c.name)) return fail(err, "invalid protected value name");
  std::lock_guard<std::mutex> lock(store_lock());
  std::vector<Entry> entries;
  if (!prepare_locked(folder_, err) || !load_entries(folder_, entries, err)) return false;
  Key key;
  bool have_key = false;
  bool changed = false;
  for (const auto& c : changes) {
    auto it = entries.begin();
    while (it != entries.end() && it->name != c.name) ++it;
    if (!c.clear) {
      if (it != entries.end()) {
        entries.erase(it);
        changed = true;
      }
      continue;
    }
    // Loaded at the first change that sets a value: an update that only removes names needs no key
    // and makes none.
    if (!have_key) {
      if (!load_key(folder_, true, key, err)) return false;
      have_key = true;
    }
    if (it != entries.end()) {
      // No error is passed on here: an old form that cannot be opened counts as different and is
      // replaced by the new value.
      auto old = open_sealed(key, c.name, it->form, nullptr);
      bool same = old && *old == *c.clear;
      if (old) sodium_memzero(old->data(), old->size());
      // An equal value is left alone, which spares a rewrite of the file that a new nonce would
      // otherwise cause.
      if (same) continue;
      it->form = seal(key, c.name, *c.clear);
    } else {
      entries.push_back({c.name, seal(key, c.name, *c.clear)});
    }
    changed = true;
  }
  return !changed || save_entries(folder_, entries, err);
}

// Gives the sealed form to the caller and leaves the values file alone, but makes the key if there
// is none yet. The same name is needed again to open the form.
std::optional<std::string> SecretStore::protect(const std::string& name, std::string_view clear,
                                                std::string* err) const {
  if (!valid_name(name)) {
    fail(err, "invalid protected value name");
    return std::nullopt;
  }
  std::lock_guard<std::mutex> lock(store_lock());
  Key key;
  if (!prepare_locked(folder_, err) || !load_key(folder_, true, key, err)) return std::nullopt;
  return seal(key, name, clear);
}

std::optional<std::string> SecretStore::unprotect(const std::string& name, std::string_view form,
                                                  std::string* err) const {
  std::lock_guard<std::mutex> lock(store_lock());
  Key key;
  // No key is made here, as a new one could not open the given form.
  if (!prepare_locked(folder_, err) || !load_key(folder_, false, key, err)) return std::nullopt;
  return open_sealed(key, name, form, err);
}

std::string random_secret(size_t n) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::string err;
  // There is no error parameter to report through, so a library that did not start ends in an
  // exception.
  if (!sodium_ready(&err)) throw std::runtime_error(err);
  std::string out(n, '\0');
  // sizeof also counts the closing zero, so the 1 taken off leaves 62 characters.
  // randombytes_uniform(62) gives 0 to 61 with equal chance, which a plain remainder would not.
  for (auto& c : out) c = kAlphabet[randombytes_uniform(sizeof kAlphabet - 1)];
  return out;
}

}  // namespace qorv::platform
