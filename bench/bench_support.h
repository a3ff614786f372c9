// What the benchmarks that drive the stand-in share: where the build's programs are, the
// simulated servers' clock, CPU time, running a tool, and the collector's client set up for
// simulated servers.
#pragma once
#include <filesystem>
#include <string>
#include <vector>

#include "core/records/server_record.h"

namespace qorv::bench {

// The build folder (QORV_BUILD_DIR, else two folders above the running benchmark).
std::string build_dir();
// The simulated servers' clock: the collector's, all but standing still.
std::string sim_clock();
// User and system CPU seconds of RUSAGE_SELF or RUSAGE_CHILDREN.
double cpu_seconds(int who);
// Runs a stand-in tool on the simulated clock; false (with its output on stderr) unless it ends with 0.
bool run_tool(const std::vector<std::string>& argv);
// The client environment for the stand-in's servers in sims, with dsm.sys and dsm.opt in client.
std::vector<std::string> client_env(const std::filesystem::path& sims, const std::filesystem::path& client);
// The collector's client calls go to program with env, on the simulated clock, each to its
// server's stanza (the server record's name()).
void use_stand_in_clients(const std::string& program, const std::filesystem::path& client,
                          const std::vector<std::string>& env);
// One simulated server answering on 127.0.0.1:port: the client's option files and server slot 0,
// whose record is returned.
core::tservrec use_one_server(const std::filesystem::path& client, const std::string& name, int port, const std::string& password);

// Prints the last 20,000 characters or so of the collector's trace in root (what kept a run from its server).
void print_trace_tail(const std::filesystem::path& root);
// Undoes use_one_server and use_stand_in_clients, closes the logs, drops the test clock and removes root.
void end_one_server_run(const std::filesystem::path& root);

// One figure against its anchor, measured in the same run: printed on one line that `make bench`
// gathers into its closing table ("FIGURE | what | figure | anchor | ratio | goal | holds").
// The ratio is figure / anchor; it holds when it is at most goal_max.
void print_figure(const std::string& what, double figure, double anchor, const char* unit, double goal_max);
// The same for a figure whose goal is not a ratio of two times (a share, a size): the caller
// gives the ratio, the goal's text and whether it holds.
void print_figure_line(const std::string& what, const std::string& figure, const std::string& anchor, double ratio,
                       const std::string& goal, bool holds);
// Bytes resident in this process (from /proc/self/statm).
double rss_bytes();

// The main of a benchmark of the collector's work: the collector's heap set-up, then the benchmarks.
int collector_bench_main(int argc, char** argv);

}  // namespace qorv::bench
