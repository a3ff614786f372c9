// `batchdocmd`: runs one prepared administrative-client command line, waits for it within the
// command time-out, and cleans its output (expired password, abnormal end, head stripping).
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/channel/command_line.h"

namespace qorv::core {

class StreamedRows;

// Output bytes kept of one command; what comes later is read and dropped.
constexpr size_t kOutputCap = 39994998;

struct BatchCommand {
  ClientCall call;               // argument vector and its traced forms
  std::vector<std::string> env;  // the side's environment
  std::string working_dir;       // the side's working folder
  bool external = false;         // traced as "using external dsmadmc"
  bool interactive = false;      // feed `input` and "quit" on standard input
  std::string input;             // internal text; line ends become LF
  // When set, the output goes into these rows as it arrives (BatchOutput then has no text, only
  // its line count, first lines and head); it is reset when the output is not used.
  StreamedRows* rows = nullptr;
};

// The output of one run as internal text, its first lines and where the lines after the head
// begin. The lines are split_client_lines' lines of the text.
struct BatchOutput {
  std::string text;                     // Windows-1252
  size_t line_count = 0;                // all lines
  std::vector<std::string_view> first;  // the first kHeadSearchLines lines, views into text
  size_t head = 0;                      // leading lines removed by the head stripping
  size_t body = 0;                      // where the first line after them begins in text
  // The lines after the head, views into text.
  std::vector<std::string_view> body_lines() const;
  void clear() {
    text.clear();
    line_count = 0;
    first.clear();
    head = 0;
    body = 0;
  }
};

// Converts raw client output (UTF-8) to internal text, counts its lines and finds the head.
void clean_output(std::string raw, bool interactive, std::string_view command_line, BatchOutput& out);

// The engine: runs the command once and returns the result code (the client's exit code, 9997
// password expired, 9998 time-out, 9999 abnormal end, kRcNotStarted). The time allowed is
// settings command_timeout_minutes() minutes; 0 ends the command at once with 9998.
int run_batch(std::string_view src, const BatchCommand& cmd, BatchOutput& out);

// The same, with the cleaned output lines in mydat (emptied first).
int batchdocmd(std::string_view src, const BatchCommand& cmd, std::vector<std::string>& mydat);

}  // namespace qorv::core
