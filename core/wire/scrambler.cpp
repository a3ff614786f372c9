// The request-text scrambler: a byte stream cipher keyed by 16 bits, written as hex.
#include "core/wire/scrambler.h"

#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// The sum is cut to 16 bits before the multiplication. The product can reach 65,535 * 40,503,
// which fits uint32_t but would overflow a signed int.
uint16_t next_key(uint16_t k, uint8_t c) {
  return static_cast<uint16_t>((static_cast<uint32_t>(static_cast<uint16_t>(k + c)) * CKEY1 + CKEY2) & 0xffff);
}

int hex_value(char ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  if (ch >= 'a' && ch <= 'f') return ch - 'a' + 10;
  return -1;
}

}  // namespace

std::string scramble_bytes(std::string_view bytes, uint16_t key) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 2);
  uint16_t k = key;
  for (char ch : bytes) {
    // Only the high byte of the key touches the text, so a key below 256 leaves the first byte as
    // it is. With key 5, "s" stays 73; the key becomes 0x5FE1, and "e" turns into 65 ^ 5F = 3A.
    const auto c = static_cast<uint8_t>(static_cast<uint8_t>(ch) ^ (k >> 8));
    k = next_key(k, c);
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0f];
  }
  return out;
}

std::optional<std::string> unscramble_bytes(std::string_view hex, uint16_t key) {
  std::string out;
  out.reserve(hex.size() / 2);
  uint16_t k = key;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    const int hi = hex_value(hex[i]), lo = hex_value(hex[i + 1]);
    // One bad pair drops the bytes decoded so far as well.
    if (hi < 0 || lo < 0) return std::nullopt;
    const auto c = static_cast<uint8_t>(hi << 4 | lo);
    out += static_cast<char>(c ^ (k >> 8));
    // c is still the scrambled byte here, which keeps this key in step with the one in
    // scramble_bytes.
    k = next_key(k, c);
  }
  return out;
}

std::string EncryptStr(std::string_view text, uint16_t key) {
  return scramble_bytes(platform::cp1252_to_utf8(text), key);
}

std::string DecryptStr(std::string_view hex, uint16_t key) {
  auto bytes = unscramble_bytes(hex, key);
  // Empty input gives the same result; a caller that must tell the two apart needs
  // unscramble_bytes.
  if (!bytes) return {};
  return platform::utf8_to_cp1252(*bytes);
}

}  // namespace qorv::core
