// The platform configuration file: parsing, checking every value against its key's rule, and
// the format settings it gives.
#include "platform/sys/platform_config.h"

#include <cstdlib>

#include <arpa/inet.h>
#include <fmt/format.h>

#include <filesystem>
#include <functional>
#include <system_error>

#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::platform {
namespace {

// A file of exactly 1048576 bytes is still read; with one byte more the whole file is dropped for
// the defaults.
constexpr size_t kMaxFileBytes = 1 << 20;
constexpr size_t kRecordFormatLen = 25;  // string[25] of the locale record

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// Returns a view into the caller's text, so the result lives no longer than that text. A carriage
// return is not a blank here; the line loop removes a trailing one first.
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

std::vector<std::string> split_list(std::string_view s) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == ',') {
      if (!cur.empty()) out.push_back(std::move(cur));
      // The string was moved from and its content is unspecified, so it has to be cleared before
      // the next item.
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

bool has_control(std::string_view s) {
  // Unsigned, because where char is signed the bytes from 0x80 up would be negative, count as
  // below 0x20 and get accented letters refused.
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return true;
  return false;
}

// Leaves `out` untouched on failure, so the port already configured stands. A number too large for
// long comes back from strtol clamped to its limit and fails the range test like "65536".
bool port_value(const std::string& v, int& out, std::string& w) {
  char* end = nullptr;
  const long n = std::strtol(v.c_str(), &end, 10);
  if (v.empty() || *end != '\0' || n < 1 || n > 65535) {
    w = "not a port from 1 to 65535";
    return false;
  }
  out = static_cast<int>(n);
  return true;
}

bool megabytes_value(const std::string& v, long long& out, std::string& w) {
  char* end = nullptr;
  const long long n = std::strtoll(v.c_str(), &end, 10);
  // "64k" stops the conversion at the k, so *end is not the terminator and the value is refused.
  if (v.empty() || *end != '\0' || n < 1 || n > 1048576) {
    w = "not a number of megabytes from 1 to 1048576";
    return false;
  }
  out = n;
  return true;
}

// Empty is the default: no.
bool yes_no_value(const std::string& v, bool& out, std::string& w) {
  const std::string l = lower_ascii(v);
  if (l == "yes") out = true;
  else if (l == "no" || l.empty()) out = false;
  else {
    w = "not yes or no";
    return false;
  }
  return true;
}

bool valid_address(const std::string& a, bool zone_allowed) {
  unsigned char buf[16];
  if (inet_pton(AF_INET, a.c_str(), buf) == 1) return true;
  std::string host = a;
  size_t pct = a.find('%');
  if (pct != std::string::npos) {
    if (!zone_allowed || pct + 1 == a.size()) return false;
    for (char c : a.substr(pct + 1))
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
    host = a.substr(0, pct);
  }
  return inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

// A hyphen may stand inside the name but not first: "www-data" passes, "-rf" fails.
bool valid_user_name(const std::string& u) {
  if (u.empty() || u.size() > 32 || u.front() == '-') return false;
  for (char c : u)
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_' && c != '-' && c != '.') return false;
  return true;
}

// Each rule sets its field and returns true, or returns false with the reason.
using Rule = std::function<bool(const std::string& value, PlatformConfig& cfg, std::string& why)>;

// An empty value is accepted and clears the field, so a later "key =" line can undo an earlier
// path. The text alone is examined; the disk is not consulted.
bool set_path(const std::string& v, std::string& field, std::string& why) {
  if (!v.empty() && (v.front() != '/' || has_control(v))) {
    why = "not an absolute path";
    return false;
  }
  field = v;
  return true;
}

// Converts before measuring, so max_len counts Windows-1252 characters, not UTF-8 bytes: an
// accented letter of two bytes in the file counts once. Unlike a path, an empty format is refused
// and the earlier value stays.
bool set_format(const std::string& v, std::string& field, size_t max_len, std::string& why) {
  std::string f = utf8_to_cp1252(v);
  if (f.empty() || has_control(f)) {
    why = "empty or with control characters";
    return false;
  }
  if (f.size() > max_len) {
    why = fmt::format("longer than {} characters", max_len);
    return false;
  }
  field = f;
  return true;
}

// The size is taken after conversion: a no-break space, C2 A0 in the file, becomes the single byte
// A0 and passes, while "--" has size 2 and fails.
bool set_char(const std::string& v, char& field, std::string& why) {
  std::string c = utf8_to_cp1252(v);
  if (c.size() != 1 || has_control(c)) {
    why = "not a single character";
    return false;
  }
  field = c[0];
  return true;
}

// Built on the first call and shared afterwards. Keys must be lower case, because
// load_platform_config folds the written key before the lookup. The rules write their field after
// the checks, so a refused line leaves the earlier value whole.
const std::map<std::string, Rule>& rules() {
  static const std::map<std::string, Rule> table = {
      {"admin_client", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_path(v, c.admin_client, w);
       }},
      {"client_level", [](const std::string& v, PlatformConfig& c, std::string& w) {
         int groups = 0;
         size_t digits = 0;
         bool ok = true;
         for (char ch : v) {
           if (ch >= '0' && ch <= '9') {
             ok = ok && ++digits <= 9;
           } else if (ch == '.' && digits > 0) {
             // A dot is accepted after at least one digit, so "8..1" falls to the branch below at
             // its second dot.
             digits = 0;
             ++groups;
           } else {
             ok = false;
           }
         }
         // `digits` is zero when the text ends in a dot, which refuses "8.1."; the four dots of
         // "8.1.2.0.1" exceed three. An empty value skips these tests.
         if (!v.empty() && (!ok || digits == 0 || groups > 3)) {
           w = "not a level such as 8.1.10.0";
           return false;
         }
         c.client_level = v;
         return true;
       }},
      {"kit_version", [](const std::string& v, PlatformConfig& c, std::string& w) {
         if (v.empty() || v == "0") c.kit_version = 0;
         else if (v == "7" || v == "8" || v == "9") c.kit_version = v[0] - '0';
         else {
           w = "not 7, 8 or 9";
           return false;
         }
         return true;
       }},
      {"kit_tool_dir", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_path(v, c.kit_tool_dir, w);
       }},
      {"kit_lib_dir", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_path(v, c.kit_lib_dir, w);
       }},
      {"short_date_format", [](const std::string& v, PlatformConfig& c, std::string& w) {
         // This format and the long time format are held to 25 characters; the other two may run
         // to 255.
         return set_format(v, c.short_date_format, kRecordFormatLen, w);
       }},
      {"long_time_format", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_format(v, c.long_time_format, kRecordFormatLen, w);
       }},
      {"short_time_format", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_format(v, c.short_time_format, 255, w);
       }},
      {"long_date_format", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_format(v, c.long_date_format, 255, w);
       }},
      {"date_separator", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_char(v, c.date_separator, w);
       }},
      {"time_separator", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_char(v, c.time_separator, w);
       }},
      {"decimal_separator", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_char(v, c.decimal_separator, w);
       }},
      {"thousand_separator", [](const std::string& v, PlatformConfig& c, std::string& w) {
         return set_char(v, c.thousand_separator, w);
       }},
      {"mail_tls", [](const std::string& v, PlatformConfig& c, std::string& w) {
         std::string l = lower_ascii(v);
         if (l == "off") c.mail_tls = MailTls::Off;
         else if (l == "opportunistic") c.mail_tls = MailTls::Opportunistic;
         else if (l == "verify") c.mail_tls = MailTls::Verify;
         else {
           w = "not off, opportunistic or verify";
           return false;
         }
         return true;
       }},
      {"listen", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& a : list) {
           if (!valid_address(a, true)) {
             w = fmt::format("\"{}\" is no IP address", a);
             return false;
           }
         }
         // An empty list brings back the loopback pair from a fresh PlatformConfig, even when an
         // earlier line had set other addresses.
         c.listen = list.empty() ? PlatformConfig{}.listen : list;
         return true;
       }},
      {"allow", [](const std::string& v, PlatformConfig& c, std::string& w) {
         // Zones are refused here, unlike in `listen`, and an empty value clears the list.
         auto list = split_list(v);
         for (const auto& a : list) {
           if (!valid_address(a, false)) {
             w = fmt::format("\"{}\" is no IP address", a);
             return false;
           }
         }
         c.allow = list;
         return true;
       }},
      {"allow_users", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& u : list) {
           if (!valid_user_name(u)) {
             w = fmt::format("\"{}\" is no user name", u);
             return false;
           }
         }
         c.allow_users = list;
         return true;
       }},
      {"report_roots", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& r : list) {
           // front() needs an item that is not empty, which split_list ensures. Blanks separate
           // items, so "/srv/my reports" arrives as two, and "reports" gets the line refused.
           if (r.front() != '/' || has_control(r)) {
             w = fmt::format("\"{}\" is not an absolute path", r);
             return false;
           }
         }
         c.report_roots = list;
         return true;
       }},
      {"portal_listen", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& a : list) {
           if (!valid_address(a, true)) {
             w = fmt::format("\"{}\" is no IP address", a);
             return false;
           }
         }
         c.portal_listen = list.empty() ? PlatformConfig{}.portal_listen : list;
         return true;
       }},
      {"portal_tls_cert", [](const std::string& v, PlatformConfig& c, std::string& w) {
         if (!v.empty() && (v.front() != '/' || has_control(v))) {
           w = "not an absolute path";
           return false;
         }
         c.portal_tls_cert = v;
         return true;
       }},
      {"portal_tls_key", [](const std::string& v, PlatformConfig& c, std::string& w) {
         if (!v.empty() && (v.front() != '/' || has_control(v))) {
           w = "not an absolute path";
           return false;
         }
         c.portal_tls_key = v;
         return true;
       }},
      {"portal_plain_http", [](const std::string& v, PlatformConfig& c, std::string& w) { return yes_no_value(v, c.portal_plain_http, w); }},
      {"portal_host_names", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& n : list) {
           // Letters, digits, hyphens and dots, with no dot or hyphen in front. "a/b" fails at the
           // slash, and a name with a port fails at the colon.
           const bool name = !n.empty() && n.size() <= 253 && n.front() != '.' && n.front() != '-' &&
                             n.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-.") ==
                                 std::string::npos;
           if (!name) {
             w = fmt::format("\"{}\" is no host name", n);
             return false;
           }
         }
         c.portal_host_names = list;
         return true;
       }},
      {"console_scripts", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& n : list) {
           // Refusing slashes, backslashes and quotes keeps out paths such as "../x".
           if (n.find_first_of("/\\\"'") != std::string::npos) {
             w = fmt::format("\"{}\" is no script name", n);
             return false;
           }
         }
         c.console_scripts = list;
         return true;
       }},
      {"console_script_recipients", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& a : list) {
           // The '@' may come first, which makes the item a domain. Something has to follow it,
           // and a second '@' refuses the item.
           const size_t at = a.find('@');
           if (at == std::string::npos || at + 1 >= a.size() || a.find('@', at + 1) != std::string::npos) {
             w = fmt::format("\"{}\" is no address or @domain", a);
             return false;
           }
         }
         c.console_script_recipients = list;
         return true;
       }},
      {"package_base_url", [](const std::string& v, PlatformConfig& c, std::string& w) {
         // rfind at position 0 is a prefix test. The scheme takes 6 characters, so a longer value
         // has something after it; an empty one is refused and the earlier address stays.
         if (v.rfind("ftp://", 0) != 0 || v.size() <= 6 || has_control(v) || v.find(' ') != std::string::npos) {
           w = "not an ftp:// address";
           return false;
         }
         // One trailing slash is dropped, so a folder written with or without it is stored alike.
         c.package_base_url = v.back() == '/' ? v.substr(0, v.size() - 1) : v;
         return true;
       }},
      {"package_ftp_password", [](const std::string& v, PlatformConfig& c, std::string& w) {
         if (has_control(v)) {
           w = "holds a control character";
           return false;
         }
         c.package_ftp_password = v;
         return true;
       }},
      {"package_size_cap_mb", [](const std::string& v, PlatformConfig& c, std::string& w) { return megabytes_value(v, c.package_size_cap_mb, w); }},
      {"vault_folders", [](const std::string& v, PlatformConfig& c, std::string& w) {
         auto list = split_list(v);
         for (const auto& r : list) {
           if (r.front() != '/' || has_control(r)) {
             w = fmt::format("\"{}\" is not an absolute path", r);
             return false;
           }
         }
         c.vault_folders = list;
         return true;
       }},
      {"vault_shares", [](const std::string& v, PlatformConfig& c, std::string& w) {
         // Collected in a local list, so a bad item further along leaves the shares already
         // configured untouched.
         std::vector<std::pair<std::string, std::string>> out;
         for (const auto& item : split_list(v)) {
           const size_t eq = item.find('=');
           // The length test has to come before item[eq + 1] is read. The first '=' divides the
           // item, with a share name required before it and a path starting with '/' after it.
           if (eq == std::string::npos || eq == 0 || eq + 1 >= item.size() || item[eq + 1] != '/' ||
               has_control(item)) {
             w = fmt::format("\"{}\" is not share=absolute folder", item);
             return false;
           }
           out.emplace_back(item.substr(0, eq), item.substr(eq + 1));
         }
         c.vault_shares = out;
         return true;
       }},
      {"vault_key_files", [](const std::string& v, PlatformConfig& c, std::string& w) { return yes_no_value(v, c.vault_key_files, w); }},
      {"vault_fetch_cap_mb", [](const std::string& v, PlatformConfig& c, std::string& w) { return megabytes_value(v, c.vault_fetch_cap_mb, w); }},
      {"ftp_port", [](const std::string& v, PlatformConfig& c, std::string& w) { return port_value(v, c.ftp_port, w); }},
      {"sftp_port", [](const std::string& v, PlatformConfig& c, std::string& w) { return port_value(v, c.sftp_port, w); }},
      {"sftp_known_hosts", [](const std::string& v, PlatformConfig& c, std::string& w) {
         if (!v.empty() && (v.front() != '/' || has_control(v))) {
           w = fmt::format("\"{}\" is not an absolute path", v);
           return false;
         }
         c.sftp_known_hosts = v;
         return true;
       }},
  };
  return table;
}

// The newline goes before a further line, not after each, so the text has no trailing newline.
// With a null `err` the report is dropped and reading goes on.
void add_line(std::string* err, const std::string& line) {
  if (!err) return;
  if (!err->empty()) *err += '\n';
  *err += utf8_to_cp1252(line);
}

}  // namespace

// Copies without conversion: set_format and set_char have already stored Windows-1252, and the
// built-in defaults are ASCII, which is the same in both.
FormatSettings PlatformConfig::to_format_settings() const {
  FormatSettings fs;
  fs.short_date_format = short_date_format;
  fs.long_time_format = long_time_format;
  fs.short_time_format = short_time_format;
  fs.long_date_format = long_date_format;
  fs.date_separator = date_separator;
  fs.time_separator = time_separator;
  fs.decimal_separator = decimal_separator;
  fs.thousand_separator = thousand_separator;
  return fs;
}

// There is no default label, so compilers that check enum switches can point out a new enumerator
// missing here. Opportunistic shares the final return with values outside the enum.
const char* mail_tls_name(MailTls t) {
  switch (t) {
    case MailTls::Off: return "off";
    case MailTls::Verify: return "verify";
    case MailTls::Opportunistic: break;
  }
  return "opportunistic";
}

// Starts from the defaults and applies the lines from top to bottom, so the last good line for a
// key wins. Problems in single lines are gathered in `err` and do not stop the read.
PlatformConfig load_platform_config(const std::string& path, std::string* err) {
  PlatformConfig cfg;
  if (err) err->clear();
  const std::string file = std::filesystem::path(path).filename().string();

  std::error_code ec;
  bool exists = std::filesystem::exists(path, ec);
  // A plain absence is no error. A lookup that itself failed, for example in a folder that may not
  // be searched, sets `ec` and is reported below.
  if (!ec && !exists) return cfg;
  std::string read_err;
  std::optional<std::string> bytes;
  // Folders, devices and pipes are turned away before reading; a pipe could block. Asking for one
  // byte over the cap lets the next test tell a file of full size from a longer one.
  if (!ec && std::filesystem::is_regular_file(path, ec) && !ec) bytes = read_file(path, kMaxFileBytes + 1, &read_err);
  else read_err = ec ? ec.message() : "not a regular file";
  if (!bytes || bytes->size() > kMaxFileBytes) {
    add_line(err, fmt::format("{} unreadable ({}): defaults used", file,
                              bytes ? "too large" : read_err.empty() ? "read failed" : read_err));
    return cfg;
  }

  // The views taken in the loop point into `bytes`, which has to stay alive and unchanged until it
  // ends.
  std::string_view all(*bytes);
  if (all.starts_with("\xEF\xBB\xBF")) all.remove_prefix(3);  // an editor's byte-order mark
  int line_no = 0;
  while (!all.empty()) {
    size_t nl = all.find('\n');
    std::string_view line = all.substr(0, nl);
    // A last line without a newline was taken whole by substr; `all` then becomes empty and the
    // loop ends after it.
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    // Counted before blank lines and comments are skipped, so the number matches what an editor
    // shows.
    ++line_no;
    // Has to come before trim, which would stop at the '\r' and leave the blanks in front of it.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    // The first '=' divides the line, so a value may hold more of them, as vault_shares items do.
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) {
      add_line(err, fmt::format("{} line {}: no \"key = value\", skipped", file, line_no));
      continue;
    }
    std::string key = lower_ascii(trim(line.substr(0, eq)));
    std::string_view value = trim(line.substr(eq + 1));
    // Quotes come off after trimming, so a quoted blank survives as one character. The size test
    // stops a lone quote from counting as both the opening and the closing one.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    auto rule = rules().find(key);
    if (rule == rules().end()) {
      // Stored under the folded key; a repeat replaces the value and adds another line to the
      // report.
      cfg.unknown[key] = std::string(value);
      add_line(err, fmt::format("{} line {}: unknown key \"{}\", ignored", file, line_no, key));
      continue;
    }
    std::string why;
    // The refusing rule has not touched `cfg`: "kit_version = 9" followed by "kit_version = 5"
    // leaves 9 and one reported line.
    if (!rule->second(std::string(value), cfg, why))
      add_line(err, fmt::format("{} line {}: bad {} \"{}\": {}; value ignored", file, line_no, key, value, why));
  }
  return cfg;
}

}  // namespace qorv::platform
