// The way from a worker or connection thread onto the service's main loop, for work that must
// run there (the housekeeping on a client's request). The service module registers the loop.
#pragma once
#include <functional>

namespace qorv::core {

using MainLoopPoster = std::function<bool(std::function<void()>)>;

// Runs fn on the main loop later; false (fn dropped) when no loop is registered or it is stopping.
bool post_to_main_loop(std::function<void()> fn);
// Registers the loop's poster (the service module at create; empty at its end).
void set_main_loop_poster(MainLoopPoster poster);

}  // namespace qorv::core
