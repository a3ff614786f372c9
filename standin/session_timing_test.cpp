// The session timing switch: off it adds nothing; on, the LINUX node gets its night archive past
// midnight, two archives that overlap and the backup of more than a day, renewed (not piled up)
// at each roll and never in the server's future.
#include "standin/session_timing.h"

#include <gtest/gtest.h>

#include "standin/generator.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

const SimSeconds kTimingStart = civil_to_seconds(2026, 12, 16, 9, 0, 0);

std::vector<std::string> timing_rows(SimServer& s) {
  std::vector<std::string> out;
  Statement st(s.db(),
               "SELECT entity, activity, start_time, end_time, examined > 0, idle, mediaw FROM summary "
               "WHERE address = 'session-timing' ORDER BY start_time");
  while (st.step())
    out.push_back(st.text(0) + " " + st.text(1) + " " + st.text(2) + " " + st.text(3) + " " + st.text(4) + " " +
                  st.text(5) + " " + st.text(6));
  return out;
}

TEST(SessionTiming, TheSwitchAddsTheTimedSessionsOfTheLinuxNode) {
  qorv::testing::TempDir dir;
  GenOptions o;
  o.nodes = 25;
  auto s = create_server((dir / "A.db").string(), o, kTimingStart);
  EXPECT_TRUE(timing_rows(*s).empty());
  s->set_meta(kSessionTimingKey, "1");
  advance(*s, kTimingStart + 3600);
  const std::vector<std::string> rows = timing_rows(*s);
  const std::string node = session_timing_node(*s);
  ASSERT_FALSE(rows.empty());
  SCOPED_TRACE(rows.front());
  ASSERT_FALSE(node.empty());
  Statement dom(s->db(), "SELECT domain_name FROM nodes WHERE node_name = '" + node + "'");
  ASSERT_TRUE(dom.step());
  EXPECT_EQ(dom.text(0), "LINUX");
  // 30 nights, 30 pairs, three long backups.
  EXPECT_EQ(rows.size(), 30u + 60u + 3u);
  auto has = [&](const std::string& row) { return std::find(rows.begin(), rows.end(), row) != rows.end(); };
  EXPECT_TRUE(has(node + " ARCHIVE 2026-12-15 23:00:00 2026-12-16 01:00:00 1 300 120"));
  EXPECT_TRUE(has(node + " ARCHIVE 2026-12-16 02:00:00 2026-12-16 02:45:00 1 60 0"));
  EXPECT_TRUE(has(node + " ARCHIVE 2026-12-16 02:30:00 2026-12-16 03:10:00 1 0 300"));
  EXPECT_TRUE(has(node + " BACKUP 2026-12-11 12:00:00 2026-12-12 14:00:00 1 3600 900"));
  // A later roll renews them; nothing ends after the server's time.
  advance(*s, kTimingStart + kDay);
  const std::vector<std::string> later = timing_rows(*s);
  EXPECT_EQ(later.size(), rows.size());
  Statement future(s->db(), "SELECT count(*) FROM summary WHERE address = 'session-timing' AND end_time > ?");
  future.bind(1, sql_timestamp(kTimingStart + kDay));
  ASSERT_TRUE(future.step());
  EXPECT_EQ(future.text(0), "0");
}

}  // namespace
}  // namespace qorv::standin
