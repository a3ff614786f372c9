// The console feed over the activity log.
#include "standin/console_feed.h"

#include <exception>

#include "platform/clock.h"
#include "standin/generator.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

ConsoleFeed::ConsoleFeed(SimServer& server) : server_(server) {
  Statement st(server_.db(), "SELECT coalesce(max(rowid), 0) FROM actlog");
  if (st.step()) last_ = st.integer(0);
}

std::vector<std::string> ConsoleFeed::poll(SimSeconds now, bool silent) {
  std::vector<std::string> out;
  try {
    advance(server_, now);
    const bool anr2017 = server_.meta_int("console_anr2017") != 0;
    const std::string at = sql_timestamp(now);
    // A line stamped after `now` (its writer's clock runs ahead) is kept until its time has come,
    // so none is passed over and none holds the others back.
    std::vector<Held> still;
    for (Held& h : held_) {
      if (h.stamp > at) still.push_back(std::move(h));
      else if (!silent && (h.msgno != 2017 || anr2017)) out.push_back(std::move(h.text));
    }
    held_ = std::move(still);
    Statement st(server_.db(), "SELECT rowid, msgno, message, date_time FROM actlog WHERE rowid > ? ORDER BY rowid");
    st.bind(1, last_);
    while (st.step()) {
      last_ = st.integer(0);
      if (st.text(3) > at) {
        held_.push_back({st.text(3), st.integer(1), st.text(2)});
        continue;
      }
      if (silent || (st.integer(1) == 2017 && !anr2017)) continue;
      out.push_back(st.text(2));
    }
  } catch (const std::exception&) {
    // Busy: what was read stays given, the rest comes next time.
  }
  return out;
}

int64_t console_poll_ms() {
  const double speed = platform::sys_clock().speed();
  const auto floor = static_cast<int64_t>(50 * (speed > 1 ? speed : 1));
  return floor > 1000 ? floor : 1000;
}

}  // namespace qorv::standin
