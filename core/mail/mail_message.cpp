// Header texts of the collector's mails.
#include "core/mail/mail_message.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <random>

#include "core/mail/mail_address.h"
#include "platform/clock.h"

namespace qorv::core {

std::string crlf_lines(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 32);
  for (size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // the LF writes it
    if (c == '\n') {
      out += "\r\n";
    } else {
      out += c;
    }
  }
  return out;
}

std::string join_body(const std::vector<std::string>& lines) {
  std::string out;
  for (const std::string& l : lines) {
    out += crlf_lines(l);
    out += "\r\n";
  }
  return out;
}

std::string encode_header_text(std::string_view text, size_t used) {
  const std::string safe = header_safe(text);
  bool plain = true;
  for (char c : safe)
    if (static_cast<unsigned char>(c) >= 0x7f) plain = false;
  // "=?" in a plain text would be read as the start of an encoded word.
  if (plain && safe.find("=?") == std::string::npos) return safe;

  static const char* hex = "0123456789ABCDEF";
  const std::string open = "=?windows-1252?Q?", close = "?=";
  constexpr size_t kWordMax = 75;  // RFC 2047 limit of one encoded word
  constexpr size_t kLineMax = 78;
  // The first word shares its line with the field name, the others follow one blank.
  auto room = [&](size_t word) {
    const size_t taken = word == 0 ? used : 1;
    return std::min(kWordMax, kLineMax > taken + 16 ? kLineMax - taken : size_t{16});
  };
  std::vector<std::string> words;
  std::string cur;
  for (char c : safe) {
    const unsigned char u = static_cast<unsigned char>(c);
    std::string enc;
    if (u == ' ') {
      enc = "_";
    } else if (u >= 0x7f || u == '=' || u == '?' || u == '_' || u == '"' || u == '(' || u == ')' ||
               u == ',' || u == ':' || u == ';' || u == '<' || u == '>' || u == '@' || u == '[' ||
               u == ']' || u == '\\' || u == '.') {
      enc = {'=', hex[u >> 4], hex[u & 15]};
    } else {
      enc = std::string(1, c);
    }
    if (!cur.empty() && open.size() + cur.size() + enc.size() + close.size() > room(words.size())) {
      words.push_back(open + cur + close);
      cur.clear();
    }
    cur += enc;
  }
  if (!cur.empty() || words.empty()) words.push_back(open + cur + close);
  std::string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += "\r\n ";  // folding white space between words is not part of the text
    out += words[i];
  }
  return out;
}

std::string rfc5322_date(platform::TDateTime local) {
  static const char* days[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                 "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  const platform::DateParts p = platform::decode(local);
  // The zone offset of that local time: its seconds as if it were UTC minus the true UTC.
  const long long as_utc = std::llround((platform::date_of(local) - 25569.0) * 86400.0) +
                           p.hour * 3600LL + p.minute * 60LL + p.second;
  const long long offset_min = (as_utc - static_cast<long long>(platform::to_unix_local(local))) / 60;
  const long long a = offset_min < 0 ? -offset_min : offset_min;
  char buf[64];
  std::snprintf(buf, sizeof buf, "%s, %d %s %04d %02d:%02d:%02d %c%02lld%02lld",
                days[platform::day_of_week(local) - 1], p.day, months[p.month - 1], p.year, p.hour,
                p.minute, p.second, offset_min < 0 ? '-' : '+', a / 60, a % 60);
  return buf;
}

std::string make_message_id(std::string_view from_address) {
  static std::atomic<unsigned> counter{0};
  static const unsigned salt = std::random_device{}();
  std::string domain = "qorvane.invalid";
  if (auto a = mail_address_of(from_address)) domain = a->substr(a->find('@') + 1);
  char buf[96];
  std::snprintf(buf, sizeof buf, "<%lld.%u.%08x@", static_cast<long long>(platform::to_unix_local(platform::now())),
                counter.fetch_add(1) + 1, salt);
  return buf + domain + ">";
}

}  // namespace qorv::core
