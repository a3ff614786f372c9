/*
 * Builds a fixed 26-byte password field and writes it over an image.
 */
#include "testsupport/old_records.h"

namespace qorv::testing {

void put_scrambled(std::string& image, size_t at, const std::string& pw) {
  std::string raw(26, '\0');
  raw[0] = static_cast<char>(pw.size());
  for (size_t i = 0; i < pw.size() && i < 25; ++i) raw[i + 1] = pw[i];
  // Works upwards on bytes already changed: "AB" becomes 2, 0x43, 0x01, and the zero padding then
  // repeats 0x01.
  for (size_t i = 1; i < 26; ++i) raw[i] = static_cast<char>(raw[i] ^ raw[i - 1]);
  image.replace(at, 26, raw);
}

}  // namespace qorv::testing
