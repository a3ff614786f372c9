// Protected storage of the collector's secrets: a secretbox key and the protected values, both
// in the secrets folder of the data path (mode 0700, files 0600), never in a record file.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::platform {

// One store per secrets folder. The object only names the folder: every call reads the files
// afresh, under one process-wide lock, so any number of SecretStore objects may be used from
// any thread.
//
// Files in the folder:
//   data.key       the 32-byte secretbox key, made at first use
//   protected.txt  one line per value: name, TAB, base64(nonce 24 | MAC 16 | ciphertext), LF
// The ciphertext holds the name as well as the value, so an entry moved to another name (or
// changed in any byte) fails to open and reads as missing, with an error text.
//
// Names are free text without control characters, by convention "file/slot/field", e.g.
// "servrec.dat/3/con3" or "settings.dat/str3".
class SecretStore {
 public:
  struct Change {
    std::string name;
    std::optional<std::string> clear;  // nullopt erases the entry
  };

  // `folder` is the secrets folder, with or without a trailing "/".
  explicit SecretStore(std::string folder);

  const std::string& folder() const { return folder_; }

  // Creates the folder (0700) when missing and corrects the modes of the folder and its files;
  // false with an error text when the folder is unusable (not a folder, a link, another owner).
  // The other calls do this themselves.
  bool prepare(std::string* err = nullptr) const;

  // Stores `clear` under `name` (replacing an earlier value); the file is rewritten atomically,
  // and not at all when the stored value already equals `clear`.
  bool put(const std::string& name, std::string_view clear, std::string* err = nullptr) const;
  // The clear value; nullopt when there is none. A tampered or undecryptable entry, or an
  // unusable folder or key, also gives nullopt and then sets *err (left empty when the name
  // simply has no entry).
  std::optional<std::string> get(const std::string& name, std::string* err = nullptr) const;
  // Removes the entry; true when it is gone (also when there was none).
  bool erase(const std::string& name, std::string* err = nullptr) const;
  // Several puts and erases with at most one save of the file.
  bool update(const std::vector<Change>& changes, std::string* err = nullptr) const;

  // The protected form of one value, and back; the name is bound into the form.
  std::optional<std::string> protect(const std::string& name, std::string_view clear,
                                     std::string* err = nullptr) const;
  std::optional<std::string> unprotect(const std::string& name, std::string_view form,
                                       std::string* err = nullptr) const;

 private:
  std::string folder_;  // with trailing "/"
};

// n random characters from A-Z, a-z and 0-9, from the system's secure random source
// (throws std::runtime_error when the crypto library cannot start).
std::string random_secret(size_t n);

}  // namespace qorv::platform
