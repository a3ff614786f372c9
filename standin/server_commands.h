// The administrative commands a simulated server answers: select, query event, query actlog,
// query status, query dirspace, enable events, run, and commands routed to another simulated
// server ("SERVER2: command").
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "standin/command_output.h"
#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

struct CommandContext {
  SimServer* server = nullptr;
  SimSeconds now = 0;
  std::string admin;
  int64_t session = 0;
  // Finds another simulated server by name for routed commands; nullptr when unknown.
  std::function<std::unique_ptr<SimServer>(const std::string& name)> find_server;
  int depth = 0;  // nesting of run and routing
};

// A command split into its words: positional arguments and keyword=value parameters.
struct ParsedCommand {
  std::vector<std::string> words;                     // as typed, quotes removed
  std::vector<std::pair<std::string, std::string>> params;  // keyword upper-cased
};
ParsedCommand parse_command(const std::string& text);

CommandOutput execute_command(CommandContext& ctx, const std::string& text);

// Fills the connection's temporary session and process tables for the time of the context.
void prepare_volatile_tables(CommandContext& ctx);

}  // namespace qorv::standin
