// The recovery plan's queries on a simulated server.
#include "standin/recovery_commands.h"

#include <fmt/format.h>

#include <cctype>

#include "standin/sim_server.h"

namespace qorv::standin {

namespace {

// Answers the license and system queries with detail tables, the license figures being fixed. Each
// command word is matched without regard to case as a leading part of its keyword, and a command
// that matches neither query returns false with out untouched.
bool abbrev_of(const std::string& word, const char* full, size_t min) {
  if (word.size() < min) return false;
  // The end of full is tested before its letter is compared, so a word longer than the keyword,
  // such as LICENSES, fails there instead of reading on.
  for (size_t i = 0; i < word.size(); ++i)
    if (!full[i] || std::toupper(static_cast<unsigned char>(word[i])) != full[i]) return false;
  return true;
}

void license(CommandOutput& out) {
  out.table(OutputBlock::Kind::Detail,
            {"Last License Audit", "Number of Managed System for LAN in use", "Number of Managed System for LAN licensed",
             "Is Tivoli Storage Manager for Data Retention in use", "Server License Compliance"},
            {{"12/15/2026 06:00:00", "24", "50", "No", "Valid"}});
}

}  // namespace

bool recovery_command(CommandContext& ctx, const ParsedCommand& c, CommandOutput& out) {
  const SimServer& s = *ctx.server;
  // One letter is enough for the verb, so "q lic" matches, while "q li" misses the three-letter
  // minimum and ends in false.
  if (c.words.size() < 2 || !abbrev_of(c.words[0], "QUERY", 1)) return false;
  if (abbrev_of(c.words[1], "LICENSE", 3)) {
    license(out);
    return true;
  }
  if (abbrev_of(c.words[1], "SYSTEM", 3)) {
    const auto lv = s.level();
    out.table(OutputBlock::Kind::Detail, {"Server Name", "Server Version", "Platform"},
              {{s.name(), fmt::format("Version {}, Release {}, Level {}.{}", lv.version, lv.release, lv.level, lv.sublevel),
                s.platform()}});
    license(out);
    return true;
  }
  return false;
}

}  // namespace qorv::standin
