// The instance store: typed name/value lines in one file per instance, saved atomically on every
// write.
#include "platform/sys/instance_store.h"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <filesystem>
#include <system_error>

#include "platform/file_store.h"

namespace qorv::platform {
namespace {

constexpr size_t kMaxFileBytes = 1 << 20;  // a handful of values; anything larger is not ours

char lower_ascii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// Keeps a value on one line by escaping LF and CR, and the backslash so that the escapes stay
// unambiguous. '=' and ':' need no escape, because load splits at the first of each and takes the
// rest as data.
std::string escape_text(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\r') out += "\\r";
    else out += c;
  }
  return out;
}

// Reverses escape_text. A lone backslash at the end or an unknown escape gives false, and `out`
// then holds a partial result that must not be used.
bool unescape_text(std::string_view s, std::string& out) {
  out.clear();
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\') {
      out += s[i];
      continue;
    }
    if (++i == s.size()) return false;
    switch (s[i]) {
      case '\\': out += '\\'; break;
      case 'n': out += '\n'; break;
      case 'r': out += '\r'; break;
      default: return false;
    }
  }
  return true;
}

std::string to_hex(std::string_view bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  // The unsigned loop variable keeps bytes from 0x80 up from becoming negative indexes: 0xA4 gives
  // digits 10 and 4, written "a4".
  for (unsigned char b : bytes) {
    out += kDigits[b >> 4];
    out += kDigits[b & 15];
  }
  return out;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = lower_ascii(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Takes either letter case; "A4" gives 10 * 16 + 4 = 164. An odd length or a foreign character
// fails, while empty input succeeds, so a binary value without bytes survives a save and load.
bool from_hex(std::string_view s, std::string& out) {
  if (s.size() % 2 != 0) return false;
  out.clear();
  out.reserve(s.size() / 2);
  for (size_t i = 0; i < s.size(); i += 2) {
    int hi = hex_value(s[i]), lo = hex_value(s[i + 1]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
  }
  return true;
}

// The whole text has to be the number: "12x", "+5" and values outside int64_t all fail.
bool parse_int(std::string_view s, int64_t& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  return ec == std::errc() && p == s.data() + s.size();
}

bool parse_double(std::string_view s, double& v) {
  if (s.empty()) return false;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v, std::chars_format::general);
  // from_chars also accepts "inf" and "nan", hence the isfinite test.
  return ec == std::errc() && p == s.data() + s.size() && std::isfinite(v);
}

std::string format_double(double v) {
  char buf[64];
  // The shortest form of a double takes at most 24 characters, so 64 bytes always suffice and `ec`
  // needs no test.
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);  // shortest form that reads back exactly
  return std::string(buf, p);
}

}  // namespace

// Orders names without regard to ASCII case: for "Port" and "port" neither is less, so they count
// as one name. When one name is the start of the other, the shorter comes first.
bool InstanceStore::NoCase::operator()(const std::string& a, const std::string& b) const {
  size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    char x = lower_ascii(a[i]), y = lower_ascii(b[i]);
    if (x != y) return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
  }
  return a.size() < b.size();
}

InstanceStore::InstanceStore(std::string path) : path_(std::move(path)) {}

// Admits only names that load can read back: '=' would end the name early, a leading '#' would
// turn the line into a comment, and a line break would split it. Bytes from 0x80 up are refused
// whether char is signed or not, being either below 0x20 or above 0x7e.
bool InstanceStore::valid_name(std::string_view name) {
  if (name.empty() || name.size() > 255) return false;
  if (name.front() == ' ' || name.back() == ' ' || name.front() == '#') return false;
  for (char c : name) {
    if (c < 0x20 || c > 0x7e || c == '=') return false;
  }
  return true;
}

// Replaces all state from the file. A missing file is an empty store and succeeds. Garbled lines
// don't fail the load either: it returns true and describes them in *err, so a caller has to look
// at both.
bool InstanceStore::load(std::string* err) {
  std::lock_guard<std::mutex> lock(mu_);
  values_.clear();
  garbled_.clear();
  broken_ = false;
  broken_reason_.clear();

  std::error_code ec;
  bool exists = std::filesystem::exists(path_, ec);
  if (!ec && !exists) return true;
  std::string read_err;
  long long size = file_size(path_);
  std::optional<std::string> bytes;
  if (!ec && size >= 0 && static_cast<unsigned long long>(size) <= kMaxFileBytes) {
    bytes = read_file(path_, kMaxFileBytes + 1, &read_err);
  } else if (size > static_cast<long long>(kMaxFileBytes)) {
    read_err = fmt::format("larger than {} bytes", kMaxFileBytes);
  } else if (ec) {
    read_err = ec.message();
  }
  // The size is tested again because the file may have grown since file_size was called.
  if (!bytes || bytes->size() > kMaxFileBytes) {
    // put refuses to save while this is set; otherwise the first write would replace the
    // unreadable file with one made from the empty map.
    broken_ = true;
    broken_reason_ = fmt::format("instance store {} unreadable: {}", path_,
                                 read_err.empty() ? std::string("read failed") : read_err);
    if (err) *err = broken_reason_;
    return false;
  }

  std::string problems;
  std::string_view all(*bytes);
  int line_no = 0;
  while (!all.empty()) {
    size_t nl = all.find('\n');
    // Without a final LF `nl` is npos and substr takes the rest, so an unterminated last line
    // still counts.
    std::string_view line = all.substr(0, nl);
    all = nl == std::string_view::npos ? std::string_view() : all.substr(nl + 1);
    ++line_no;
    // Accepts CRLF files. A CR that belongs to a text value isn't lost here, since it is stored as
    // the escape \r.
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (line.empty() || line.front() == '#') continue;

    Value v;
    bool ok = false;
    // Only the first '=' and the first ':' after it separate fields: "a=text:b=c:d" gives name
    // "a", type "text" and data "b=c:d".
    size_t eq = line.find('=');
    if (eq != std::string_view::npos) {
      std::string_view name = line.substr(0, eq), rest = line.substr(eq + 1);
      size_t colon = rest.find(':');
      if (valid_name(name) && colon != std::string_view::npos) {
        std::string_view type = rest.substr(0, colon), data = rest.substr(colon + 1);
        v.name = std::string(name);
        int64_t i;
        double d;
        if (type == "text") {
          v.type = Type::Text;
          ok = unescape_text(data, v.data);
        } else if (type == "int") {
          v.type = Type::Int;
          ok = parse_int(data, i);
          // Numbers stay as the text found in the file, so "007" is saved again as "007" and
          // read_int gives 7. The parsed `i` serves only as a check.
          v.data = std::string(data);
        } else if (type == "datetime") {
          v.type = Type::DateTime;
          ok = parse_double(data, d);
          v.data = std::string(data);
        } else if (type == "binary") {
          v.type = Type::Binary;
          ok = from_hex(data, v.data);
        }
      }
    }
    if (ok) {
      // The key is copied first because `v`, name included, is moved in the same call. A later
      // line with the same name replaces the earlier one.
      std::string key = v.name;
      values_.insert_or_assign(std::move(key), std::move(v));
    } else {
      // Kept so that render can write the line back; a save then doesn't destroy what load could
      // not understand.
      garbled_.emplace_back(line);
      if (!problems.empty()) problems += '\n';
      problems += fmt::format("instance store {} line {} skipped: garbled", path_, line_no);
    }
  }
  if (err) *err = problems;
  return true;
}

// A value stored under another type reads as missing. The result is a copy, so it stays valid
// after the lock is released.
std::optional<std::string> InstanceStore::get(std::string_view name, Type type) const {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = values_.find(std::string(name));
  if (it == values_.end() || it->second.type != type) return std::nullopt;
  return it->second.data;
}

std::optional<std::string> InstanceStore::read_text(std::string_view name) const {
  return get(name, Type::Text);
}

std::optional<int64_t> InstanceStore::read_int(std::string_view name) const {
  auto s = get(name, Type::Int);
  int64_t v;
  if (!s || !parse_int(*s, v)) return std::nullopt;
  return v;
}

std::optional<TDateTime> InstanceStore::read_datetime(std::string_view name) const {
  auto s = get(name, Type::DateTime);
  double v;
  if (!s || !parse_double(*s, v)) return std::nullopt;
  return v;
}

std::optional<std::string> InstanceStore::read_binary(std::string_view name) const {
  return get(name, Type::Binary);
}

bool InstanceStore::contains(std::string_view name) const {
  std::lock_guard<std::mutex> lock(mu_);
  return values_.count(std::string(name)) != 0;
}

// Takes no lock itself: put and erase call it with mu_ held, and locking a std::mutex twice in one
// thread is undefined. Garbled lines move to the end of the file, and blank lines and comments
// other than the header are not carried over, since load drops them.
std::string InstanceStore::render() const {
  std::string out = "# Qorvane instance store: name=type:value\n";
  for (const auto& [key, v] : values_) {
    switch (v.type) {
      case Type::Text: out += fmt::format("{}=text:{}\n", v.name, escape_text(v.data)); break;
      case Type::Int: out += fmt::format("{}=int:{}\n", v.name, v.data); break;
      case Type::DateTime: out += fmt::format("{}=datetime:{}\n", v.name, v.data); break;
      case Type::Binary: out += fmt::format("{}=binary:{}\n", v.name, to_hex(v.data)); break;
    }
  }
  for (const auto& line : garbled_) out += line + "\n";
  return out;
}

// Changes the map first, because render works from it, then saves the whole file. If the save
// fails the earlier value, or its absence, is restored, so memory keeps matching the file. Writing
// under an existing name may also change its type.
bool InstanceStore::put(std::string_view name, Type type, std::string data, std::string* err) {
  if (!valid_name(name)) {
    if (err) *err = fmt::format("instance store: bad value name \"{}\"", name);
    return false;
  }
  std::lock_guard<std::mutex> lock(mu_);
  if (broken_) {
    if (err) *err = broken_reason_;
    return false;
  }
  std::string key(name);
  auto it = values_.find(key);
  std::optional<Value> old;
  if (it != values_.end()) old = it->second;
  Value v{key, type, std::move(data)};
  if (old) v.name = old->name;  // keep the first spelling
  values_.insert_or_assign(key, std::move(v));

  std::string save_err;
  if (save_file_atomic(path_, render(), &save_err, 0600)) return true;
  if (old) values_.insert_or_assign(key, *old);
  else values_.erase(key);
  if (err) *err = fmt::format("instance store {} not saved: {}", path_, save_err);
  return false;
}

bool InstanceStore::write_text(std::string_view name, std::string_view value, std::string* err) {
  return put(name, Type::Text, std::string(value), err);
}

bool InstanceStore::write_int(std::string_view name, int64_t value, std::string* err) {
  return put(name, Type::Int, fmt::format("{}", value), err);
}

bool InstanceStore::write_datetime(std::string_view name, TDateTime value, std::string* err) {
  // load rejects infinities and NaN, so saving one would only produce a garbled line next time.
  if (!std::isfinite(value)) {
    if (err) *err = fmt::format("instance store: {} is no date and time", name);
    return false;
  }
  return put(name, Type::DateTime, format_double(value), err);
}

// The bytes stay raw in memory; render turns them into hex only for the file.
bool InstanceStore::write_binary(std::string_view name, std::string_view bytes, std::string* err) {
  return put(name, Type::Binary, std::string(bytes), err);
}

bool InstanceStore::erase(std::string_view name, std::string* err) {
  std::lock_guard<std::mutex> lock(mu_);
  auto it = values_.find(std::string(name));
  // Erasing an absent name succeeds without touching the file.
  if (it == values_.end()) return true;
  if (broken_) {
    if (err) *err = broken_reason_;
    return false;
  }
  // A copy, because erasing invalidates `it` and the value is needed again if the save fails.
  Value old = it->second;
  values_.erase(it);
  std::string save_err;
  if (save_file_atomic(path_, render(), &save_err, 0600)) return true;
  values_.insert_or_assign(old.name, old);
  if (err) *err = fmt::format("instance store {} not saved: {}", path_, save_err);
  return false;
}

}  // namespace qorv::platform
