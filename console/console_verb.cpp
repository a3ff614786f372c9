// Parsing of one console verb body, bounded by the bytes received.
#include "console/console_verb.h"

#include <algorithm>
#include <cstdint>

#include "console/console_timing.h"

namespace qorv::console {

// Reads the length fields of a console verb and cuts the text out of its body. Going through
// int16_t turns 0x80 0x00 into -32768, where the unsigned reading gives 32768.
int signed_verb_length(unsigned char hi, unsigned char lo) {
  return static_cast<int16_t>(static_cast<uint16_t>(hi << 8 | lo));
}

int unsigned_verb_length(unsigned char hi, unsigned char lo) { return hi * 256 + lo; }

VerbText parse_console_verb(std::string_view body, bool ebcdic) {
  VerbText v;
  if (body.size() < kVerbTextStart) {
    v.kind = VerbText::Kind::TooShort;
    v.length = static_cast<int>(body.size());
    return v;
  }
  const int n = unsigned_verb_length(static_cast<unsigned char>(body[13]), static_cast<unsigned char>(body[14]));
  int len = n - 1;
  if (len > kMaxVerbText) {
    v.kind = VerbText::Kind::TooLong;
    v.length = len;
    return v;
  }
  const char term = ebcdic ? static_cast<char>(0xA1) : '~';
  const std::string_view rest = body.substr(kVerbTextStart);
  // Only the first terminator before a zero byte counts. One inside the announced text ends the
  // search without shortening the text.
  for (size_t t = 0; t < rest.size() && rest[t] != '\0'; ++t) {
    if (rest[t] != term) continue;
    const int dist = static_cast<int>(t);
    // With N = 54 the announced text is 53 bytes, and a terminator at offset 54 to 57 extends it
    // to there.
    if (dist > n - 1 && dist < n + 4) len = dist;
    break;
  }
  // N = 0 makes len -1, hence the lower bound; the upper one keeps the text within the bytes
  // received.
  len = std::min<int>(std::max(len, 0), static_cast<int>(rest.size()));
  std::string_view text = rest.substr(0, static_cast<size_t>(len));
  text = text.substr(0, text.find('\0'));
  if (text.empty()) {
    v.kind = VerbText::Kind::Empty;
    return v;
  }
  v.kind = VerbText::Kind::Message;
  v.text = std::string(text);
  v.length = static_cast<int>(text.size());
  return v;
}

}  // namespace qorv::console
