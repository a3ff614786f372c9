// Vault job keys.
#include "vaulting/vault_job.h"

#include <cctype>
#include <charconv>

namespace qorv::vaulting {

namespace {

// Turns the text of KEY=VALUE lines into typed settings. value finds the raw text and the other
// getters build on it; the numeric ones replace missing, malformed or out-of-range text with a
// fixed default. refusal is stricter: it checks the values that one kind of job uses and returns
// the first reason found. The free functions at the end test names and numbers and keep no state.
std::optional<long> whole_number(std::string_view t) {
  while (!t.empty() && t.front() == ' ') t.remove_prefix(1);
  while (!t.empty() && t.back() == ' ') t.remove_suffix(1);
  if (t.empty()) return std::nullopt;
  long v = 0;
  auto [p, ec] = std::from_chars(t.data(), t.data() + t.size(), v);
  if (ec != std::errc() || p != t.data() + t.size()) return std::nullopt;
  return v;
}

}  // namespace

std::string VaultJob::value(std::string_view key) const {
  for (const auto& line : lines_) {
    const size_t eq = line.find('=');
    // The key must match exactly, case and blanks included, so "JOB =1" is not found for JOB. Only
    // the first "=" splits: "A=b=c" gives "b=c" for A. A key with nothing after "=" reads the same
    // as a missing one.
    if (eq != std::string::npos && std::string_view(line).substr(0, eq) == key) return line.substr(eq + 1);
  }
  return {};
}

bool VaultJob::flag(std::string_view key) const { return value(key).rfind('1', 0) == 0; }

void VaultJob::set(std::string_view key, const std::string& v) {
  for (auto& line : lines_) {
    const size_t eq = line.find('=');
    if (eq != std::string::npos && std::string_view(line).substr(0, eq) == key) {
      // Replaces the first match, the same line that value reads; later duplicates stay but remain
      // hidden.
      line = std::string(key) + "=" + v;
      return;
    }
  }
  lines_.push_back(std::string(key) + "=" + v);
}

char VaultJob::kind() const {
  const std::string j = value("JOB");
  return j.empty() ? '\0' : j[0];
}

std::vector<std::string> VaultJob::list(std::string_view key) const {
  std::vector<std::string> out;
  const std::string v = value(key);
  size_t start = 0;
  // The test is <= because start equals the size after a closing comma; substr then gives an empty
  // item, which is dropped. "P1,,P2," yields P1 and P2.
  while (start <= v.size()) {
    const size_t comma = v.find(',', start);
    std::string item = v.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
    if (!item.empty()) out.push_back(item);
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return out;
}

int VaultJob::wait_periods() const {
  static constexpr int kPeriods[8] = {1, 2, 4, 6, 10, 20, 60, 120};
  const auto w = whole_number(value("COWAIT"));
  // The range test comes before the index and keeps it inside the table. COWAIT=5 gives 20
  // periods, ten minutes; "abc" or 8 falls back to index 3, 6 periods.
  return kPeriods[w && *w >= 0 && *w <= 7 ? *w : 3];
}

int VaultJob::retain(std::string_view key) const {
  const auto v = whole_number(value(key));
  // 0, a negative number or 100000 gives 99, not the nearest limit.
  return v && *v >= 1 && *v <= 99999 ? static_cast<int>(*v) : 99;
}

int VaultJob::covault() const {
  const auto v = whole_number(value("COVAULT"));
  return v && *v >= -1 && *v <= 1000 ? static_cast<int>(*v) : -1;
}

std::optional<std::string> VaultJob::refusal() const {
  switch (kind()) {
    case '1':
      for (const char* key : {"COCOPY", "COPRIM"})
        for (const auto& pool : list(key))
          if (!is_command_name(pool)) return std::string(key) + " names a pool that is not a plain TSM name";
      // The threshold matters only while the check is switched on; then an empty value is refused
      // too, as it is no number.
      if (flag("COXXCOPYCHECK") && !copy_threshold(value("COXXCOPYVALUE")))
        return std::string("COXXCOPYVALUE is not a number from 0 to 100");
      break;
    case '3': {
      // The library is required: a missing key gives an empty name, which is_command_name rejects.
      // The volume range below may be left out.
      if (!is_command_name(value("CILIBRARY"))) return std::string("CILIBRARY is not a plain TSM name");
      const std::string range = value("CIVOLRANGE");
      if (!range.empty()) {
        const size_t comma = range.find(',');
        // Splits at the first comma; a second one lands in the right half and fails
        // is_command_name, so "A1,A2,A3" is refused.
        if (comma == std::string::npos || !is_command_name(range.substr(0, comma)) ||
            !is_command_name(range.substr(comma + 1)))
          return std::string("CIVOLRANGE is not two plain volume names joined by a comma");
      }
      break;
    }
    default:
      break;
  }
  return std::nullopt;
}

bool is_command_name(std::string_view name) {
  if (name.empty() || name.size() > 64) return false;
  // As unsigned char, bytes from 0x80 up pass; as signed char they could be negative and count as
  // control characters.
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == ' ' || c == '\'' || c == '"' || c == ',' || c == '*' || c == '?' || c == '=')
      return false;
  return true;
}

std::optional<int> copy_threshold(std::string_view text) {
  const auto v = whole_number(text);
  if (!v || *v < 0 || *v > 100) return std::nullopt;
  return static_cast<int>(*v);
}

bool is_plain_vault_name(std::string_view name) {
  if (name.empty() || name.front() == '.' || name.size() > 255) return false;
  for (unsigned char c : name)
    if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':') return false;
  return true;
}

bool is_writable_vault_name(std::string_view name) {
  auto lower = [](std::string_view t) {
    std::string out(t);
    for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  const std::string n = lower(name);
  if (n == "holidays.txt") return true;
  // 3 for "va_", 7 digits and 4 for ".job" make 14. The length is tested first because substr(10)
  // throws on a shorter name.
  if (n.size() != 14 || n.rfind("va_", 0) != 0 || n.substr(10) != ".job") return false;
  for (size_t i = 3; i < 10; ++i)
    if (n[i] < '0' || n[i] > '9') return false;
  return true;
}

}  // namespace qorv::vaulting
