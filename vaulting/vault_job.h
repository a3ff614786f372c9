// A vault job: the KEY=VALUE lines of a job file in a server's vault folder, its defaults, and
// the checks of the values that go into TSM commands.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::vaulting {

class VaultJob {
 public:
  VaultJob() = default;
  explicit VaultJob(std::vector<std::string> lines) : lines_(std::move(lines)) {}

  // The value of the first line whose text before its first "=" is key; empty when none.
  std::string value(std::string_view key) const;
  // True when the value begins with "1".
  bool flag(std::string_view key) const;
  // Sets (or appends) the key's line.
  void set(std::string_view key, const std::string& v);
  const std::vector<std::string>& lines() const { return lines_; }

  char kind() const;  // first character of JOB, '\0' when empty
  // Comma text of pool names; an empty entry is dropped.
  std::vector<std::string> list(std::string_view key) const;
  // COWAIT 0..7 (missing, not a number or outside: 3), as periods of 30 seconds.
  int wait_periods() const;
  // RETAINDB / RETAINSNAP: a whole number from 1, else 99.
  int retain(std::string_view key) const;
  // COVAULT as given: -1 when missing or not a number.
  int covault() const;

  // Why the keys this job's kind splices into TSM commands cannot be used; nullopt when they
  // can (pool and library names, the utilisation threshold, the volume range).
  std::optional<std::string> refusal() const;

 private:
  std::vector<std::string> lines_;
};

// A TSM name the collector may put into a command or select: not empty, at most 64
// characters, without blank, quote, comma, "*", "?", "=" or control characters.
bool is_command_name(std::string_view name);
// The COXXCOPYVALUE threshold as a number 0..100; nullopt otherwise.
std::optional<int> copy_threshold(std::string_view text);

// File names a client may give for a job or list: one plain name inside the vault folder (no
// "/", "\\", ":", control character or leading ".").
bool is_plain_vault_name(std::string_view name);
// The files a client may write or delete there: VA_<7 digits>.job and holidays.txt, in any case.
bool is_writable_vault_name(std::string_view name);

}  // namespace qorv::vaulting
