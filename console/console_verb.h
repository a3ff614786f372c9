// The console verbs of the relay reader: a 16-bit big-endian length that counts the whole verb,
// then a body whose bytes 13 and 14 hold N (the text length + 1) and whose text starts at byte
// 15, ended by "~" (0xA1 for EBCDIC servers). Only the bytes received are ever looked at.
#pragma once
#include <string>
#include <string_view>

namespace qorv::console {

struct VerbText {
  enum class Kind {
    Message,   // `text` is a console line
    TooLong,   // the announced text length (`length`) is above 1,600: the verb is skipped
    TooShort,  // the body (`length` bytes) cannot hold a message: skipped
    Empty,     // no text: skipped
  };
  Kind kind = Kind::Empty;
  std::string text;
  int length = 0;
};

// The text of one console verb body. The text is N - 1 bytes, or up to a terminator that lies
// 1 to 4 bytes beyond that (never shorter), at most what the body holds, cut at a zero byte.
VerbText parse_console_verb(std::string_view body, bool ebcdic);

// A verb's length field: the signed 16-bit value of the sign-on relay (the whole verb, below 2
// is refused), or the unsigned one of the console stream.
int signed_verb_length(unsigned char hi, unsigned char lo);
int unsigned_verb_length(unsigned char hi, unsigned char lo);

}  // namespace qorv::console
