// The administrator's console message pages: the batch text of the collector (newest id, #7,
// lines) turned into rows of a time stamp and a message, coloured by the message's severity and,
// for the special messages, by the line's category letter.
#pragma once
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::portals {

// The three kinds of the Messages menu: 1 all, 2 errors, 3 special.
struct MessageKind {
  int kind = 0;
  const char* letter = "";  // the X sub-command
  const char* header = "";
};
const MessageKind* message_kind(int kind);

// The page's width in characters of wrapping: 846 pixels div 6, less 20.
constexpr int kMessageWrap = 121;
// At most this many bytes of the collector's reply are read; a cell holds at most 4,000.
constexpr size_t kMessageReplyCap = 800000;
constexpr size_t kMessageCellCap = 4000;

// The 0-based position of the first message number (ANR1234E and its kin), or npos.
size_t message_id_pos(std::string_view line);

struct MessageRow {
  std::string stamp;  // cell 0: the time stamp (and for global lines the server)
  std::string text;   // cell 1
  char severity = 0;  // 'E', 'S', 'W' or 0
  char category = 0;  // kind 3: the line's first letter when B, C, D or E
};

// The lines of a batch reply (text up to its first NUL); nothing when it has no #7.
std::optional<std::vector<std::string>> message_lines(std::string_view reply);
MessageRow message_row(const std::string& line, int kind);

// The text cut where a break goes: before position w (1-based) and every w characters further on,
// while the text runs past the break; one piece when w is below 1.
std::vector<std::string_view> wrap_pieces(std::string_view text, int w);

// The table of one page's rows; every piece escaped before the breaks join them.
std::string render_messages(const MessageKind& kind, const std::vector<std::string>& lines, int wrap = kMessageWrap);

// The classes of the message page.
const std::string& message_css();

}  // namespace qorv::portals
