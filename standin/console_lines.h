// What the simulated server's console says besides its activity: the day's lines for the message
// numbers the collector classifies (tape mounts, I/O errors, processes, checkins, triggers,
// severe and diagnostic lines, client events), one given line ("qorvsim emit"), the mount table
// behind "query mount", and the EBCDIC text of a z/OS server's relayed console.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "standin/command_output.h"
#include "standin/server_commands.h"
#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

struct ConsoleLine {
  SimSeconds t = 0;
  int msgno = 0;
  char severity = 'I';
  std::string text;
  std::string node;
};

// The day's console lines of a server with the given nodes (seeded, the same every time).
std::vector<ConsoleLine> daily_console_lines(uint64_t seed, SimSeconds day, const std::vector<std::string>& nodes);

// The message number and severity of a console line ("ANR8302E ..." gives 8302 and 'E'; 0 and
// 'I' when it has none).
int line_msgno(std::string_view text);
char line_severity(std::string_view text);

// One line in the server's activity log at `now`: every console of the server shows it. With a
// node it is that node's client message (originator CLIENT), as "query actlog originator=client
// nodename=NODE" finds it.
void emit_console_line(SimServer& s, SimSeconds now, const std::string& text, const std::string& node = {});

// "query mount": the volumes mounted now (the mount and dismount lines so far), one ANR8330I
// line each; ANR2034E and 11 when none is.
CommandOutput cmd_query_mount(CommandContext& ctx);

// 7-bit text in EBCDIC code page 500 (other bytes as "?").
std::string to_ebcdic500(std::string_view text);

}  // namespace qorv::standin
