// Cleaning of administrative-client output: cutting it into lines, spotting an expired password,
// stripping the head (banner, session block, echo) and walking the rest into rows or lines.
#pragma once
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "core/text/work_table.h"

namespace qorv::core {

// Cuts client output into lines at LF, dropping a CR before it; a last line without LF counts,
// a final LF adds no empty line. The views point into text. At most max lines (the first ones).
std::vector<std::string_view> split_client_lines(std::string_view text, size_t max = SIZE_MAX);

constexpr std::string_view kPasswordExpired = "Your password has expired";
constexpr size_t kExpiredSearchLines = 10;
constexpr size_t kHeadSearchLines = 16;

// True when one of the first ten lines says the password expired.
bool password_expired(const std::vector<std::string_view>& lines);

// Watches output as it arrives for the expired-password text in its first ten lines, so that a
// client waiting for a new password is ended at once.
class ExpiredWatch {
 public:
  // Looks at the bytes from `from` on (output holds everything so far); true once seen.
  bool feed(const std::string& output, size_t from);
  bool seen() const { return seen_; }

 private:
  size_t line_start_ = 0;  // where the first line not yet complete begins
  size_t lines_done_ = 0;  // complete lines looked at
  bool seen_ = false;
};

// The text looked for when the echo is not found: the whole command line when it has at most
// 200 characters, else the 200 characters before its last one.
std::string_view echo_search_text(std::string_view command_line);

// How many leading lines the head stripping removes. Interactive: through the first of lines
// 0..15 holding "Server date/time". Otherwise through the first of lines 0..15 holding "8000I",
// or else through the first line anywhere holding the echo search text; then through the
// first of the (new) lines 0..15 holding "ANR1687I".
size_t head_lines(const std::vector<std::string_view>& lines, bool interactive, std::string_view command_line);
// The same over lines got one at a time: get(i, line) gives line i, false past the last one.
size_t head_lines_of(const std::function<bool(size_t, std::string_view&)>& get, bool interactive,
                     std::string_view command_line);

// The same head of client output as a text (split_client_lines' lines): how many lines it has
// and where the first line after it begins (the text's size when none follows).
struct OutputHead {
  size_t lines = 0;
  size_t body = 0;
};
OutputHead find_head(std::string_view text, bool interactive, std::string_view command_line);

// The number of split_client_lines' lines of a text, and whether a byte of it has its high bit
// set (the text is not plain ASCII), found in one pass.
struct TextShape {
  size_t lines = 0;
  bool high = false;
};
TextShape text_shape(std::string_view text);

// The line limits of the walk: a line of exactly `buffer` characters stops it, a longer one is
// cut to `cut` characters.
struct WalkRules {
  size_t buffer;
  size_t cut;
};
constexpr WalkRules kBatchWalk{4000, 3950};        // command on the command line
constexpr WalkRules kInteractiveWalk{2000, 1950};  // command on standard input

enum class WalkEnd {
  Complete,    // every line walked
  NoData,      // tab mode: a no-match or no-connection line; res was emptied
  BufferFull,  // tab mode: a data line of exactly the buffer's length; earlier rows stay
};

struct WalkOutcome {
  WalkEnd end = WalkEnd::Complete;
  std::string_view line;  // the line that ended the walk
};

// Walks lines[from..] into res. Tab mode: each non-empty line of the data part (which ends at a
// line beginning "ANS8002I", "8002I" or "ANR1688I") becomes one row of the row text format, its
// cells split at TAB; a line beginning "ANR2034E", "ANR2624E", "ANS1033E" or "ANS8023E" ends the
// walk with res emptied. Plain mode: every line without "8000I" and "8002I" is kept, an empty
// one as one blank.
WalkOutcome walk_output(const std::vector<std::string_view>& lines, size_t from, bool tab_mode, WalkRules rules,
                        std::vector<std::string>& res);

// One row of the row text format from a tab-separated line.
std::string tab_line_to_row(std::string_view line);

}  // namespace qorv::core
