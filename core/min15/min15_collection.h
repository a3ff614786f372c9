// The 15-minute collection (`tmin15thread`): at minutes 0, 15, 30 and 45 one sample of each
// online server (node sessions, log and archive-log use, disk-like pools) goes into its store,
// which is saved after every sample; `logmax` and the server's `lastacc` are kept on the way.
#pragma once
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace qorv::core {

// The selects, by server level (version x 100 + release x 10 + level); nullptr where the
// level has none (outside 300..990).
const char* min15_log_select(int level);
const char* min15_pool_select(int level);
constexpr const char* kMin15SessionSelect = "select count(*) from sessions where session_type='Node'";

// Name table upkeep over entries 0..99 with the pool names of the returned rows, in order:
// a name held twice keeps its first entry, names that no row returns are cleared, and each row
// (at most the first 100) takes the last entry holding its name, else the last empty one.
// Gives each row's entry, -1 for a row that found none (or has no name).
std::vector<int> upkeep_pool_names(std::array<std::string, 101>& names, const std::vector<std::string>& rows);

// Starts the collection thread for the scheduler's hour and minute (the scheduler has set
// runflags 4; the thread clears it at its end); false when no thread was started.
bool start_min15_collection(int hour, int minute);
// The thread's work on the calling thread; clears runflags 4 at the end.
void run_min15_collection(int hour, int minute);
// True while a collection runs (or its thread is about to).
bool min15_collection_alive();
// Waits at most real_ms real milliseconds for a running collection to end; true when none runs.
bool wait_min15_collection(int64_t real_ms);
// Stop: a running collection ends after the server in hand; waits at most real_ms real
// milliseconds for it. True when none runs. Later starts run normally again.
bool stop_min15_collection(int64_t real_ms);

}  // namespace qorv::core
