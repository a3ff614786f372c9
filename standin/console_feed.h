// The console message stream of a simulated server: every activity-log message that happened
// since the feed started, in order, with ANR2017I only while that console event is enabled.
// Both the console-mode client (pipe path) and the server daemon (relay path) read it.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "standin/sim_time.h"

namespace qorv::standin {

class SimServer;

class ConsoleFeed {
 public:
  // Starts after the newest message the server holds now.
  explicit ConsoleFeed(SimServer& server);
  // The messages up to `now` not yet given, in log order (the server's history is rolled forward
  // first; a busy database gives nothing this time and the rest next time). A message stamped
  // after `now` is given once its time has come. With `silent` they are passed over and nothing
  // is given.
  std::vector<std::string> poll(SimSeconds now, bool silent = false);

 private:
  struct Held {
    std::string stamp;
    int64_t msgno = 0;
    std::string text;
  };
  SimServer& server_;
  int64_t last_ = 0;
  std::vector<Held> held_;  // read, stamped after the time of the poll that read them
};

// How long a console waits between two looks at the server: one clock second, but at least
// 50 real milliseconds under a fast test clock.
int64_t console_poll_ms();

}  // namespace qorv::standin
