// Field split and join of request texts, and the credential coding.
#include "core/wire/request_fields.h"

#include <cstdint>

#include "core/base/row_text.h"

namespace qorv::core {

RequestFields split_request(std::string_view text) {
  RequestFields r;
  size_t start = 0;
  for (size_t i = 0; i < kRequestFields; ++i) {
    if (start > text.size()) break;
    // The eighth field skips the search and takes the rest of the text. A separator at the very
    // end leaves start equal to the size, where substr still gives an empty string: "O\a" splits
    // into "O" and "".
    const size_t sep = i + 1 < kRequestFields ? text.find(delimit, start) : std::string_view::npos;
    if (sep == std::string_view::npos) {
      r.f[i] = std::string(text.substr(start));
      break;
    }
    r.f[i] = std::string(text.substr(start, sep - start));
    start = sep + 1;
  }
  return r;
}

std::string join_request(const RequestFields& r) {
  std::string out;
  for (size_t i = 0; i < kRequestFields; ++i) {
    // Empty fields keep their separators, so seven are written at least. One inside F0 to F6 would
    // move the later fields when split.
    if (i) out += delimit;
    out += r.f[i];
  }
  return out;
}

namespace {

// The sum is cut to eight bits: 0x00 lowered by 1 becomes 0xff, and the 256th character keeps its
// value.
std::string shifted(std::string_view text, int sign) {
  std::string out(text);
  for (size_t k = 0; k < out.size(); ++k)
    out[k] = static_cast<char>(static_cast<uint8_t>(static_cast<uint8_t>(out[k]) + sign * static_cast<int>(k + 1)));
  return out;
}

}  // namespace

std::string code_credential(std::string_view text) { return shifted(text, 1); }
std::string uncode_credential(std::string_view text) { return shifted(text, -1); }

}  // namespace qorv::core
