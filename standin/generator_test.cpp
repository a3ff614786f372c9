// Tests of the generator: a server rolled forward holds the same history as one made at the later
// time, a clock set back drops what lies in its future, and the seed decides everything.
#include "standin/generator.h"

#include <gtest/gtest.h>

#include "standin/sim_server.h"
#include "standin/sql_util.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

const SimSeconds kGenStart = civil_to_seconds(2026, 12, 16, 6, 0, 0);

std::string digest(SimServer& s, SimSeconds from, SimSeconds to) {
  std::string f = sql_timestamp(from), t = sql_timestamp(to), out;
  const std::string queries[] = {
      "SELECT count(*), coalesce(sum(bytes),0) FROM summary WHERE end_time > ? AND end_time <= ?",
      "SELECT count(*), group_concat(status) FROM (SELECT status FROM events WHERE scheduled_start > ? AND "
      "scheduled_start <= ? ORDER BY scheduled_start, node_name, schedule_name)",
      "SELECT count(*), count(DISTINCT message) FROM actlog WHERE msgno <> 2017 AND date_time > ? AND date_time <= ?",
      "SELECT count(*), coalesce(sum(bytes),0) FROM summary_extended WHERE end_time > ? AND end_time <= ?",
  };
  for (const auto& q : queries) {
    Statement st(s.db(), q);
    st.bind(1, f);
    st.bind(2, t);
    st.step();
    out += st.text(0) + "/" + st.text(1) + ";";
  }
  return out;
}

GenOptions small(uint64_t seed) {
  GenOptions o;
  o.nodes = 25;
  o.seed = seed;
  return o;
}

TEST(Generator, RollingForwardEqualsMakingAfresh) {
  qorv::testing::TempDir dir;
  SimSeconds t1 = kGenStart + 26 * 3600 + 17 * 60;
  auto rolled = create_server((dir / "A.db").string(), small(5), kGenStart);
  advance(*rolled, kGenStart + 7 * 3600);  // in steps, as sessions come
  advance(*rolled, kGenStart + 7 * 3600 + 30);  // under a minute: nothing to do
  advance(*rolled, t1);
  auto fresh = create_server((dir / "B.db").string(), small(5), t1);
  std::string a = digest(*rolled, t1 - 20 * kDay, t1), b = digest(*fresh, t1 - 20 * kDay, t1);
  EXPECT_EQ(a, b);
  EXPECT_NE(a.rfind("0/", 0), 0u) << "no history at all: " << a;
  // Nothing lies in the future of the server's time.
  EXPECT_EQ(digest(*rolled, t1, t1 + 5 * kDay), "0/0;0/;0/0;0/0;");
}

TEST(Generator, ClockSetBackDropsTheFutureAndSeedDecides) {
  qorv::testing::TempDir dir;
  auto s = create_server((dir / "A.db").string(), small(9), kGenStart + 2 * kDay);
  advance(*s, kGenStart);
  EXPECT_EQ(digest(*s, kGenStart, kGenStart + 5 * kDay), "0/0;0/;0/0;0/0;");
  auto same = create_server((dir / "B.db").string(), small(9), kGenStart);
  EXPECT_EQ(digest(*s, kGenStart - 20 * kDay, kGenStart), digest(*same, kGenStart - 20 * kDay, kGenStart));
  auto other = create_server((dir / "C.db").string(), small(10), kGenStart);
  EXPECT_NE(digest(*other, kGenStart - 20 * kDay, kGenStart), digest(*same, kGenStart - 20 * kDay, kGenStart));
}

TEST(Generator, RefusesBadOptions) {
  qorv::testing::TempDir dir;
  GenOptions o;
  o.level = "eight";
  EXPECT_THROW(create_server((dir / "A.db").string(), o, kGenStart), std::runtime_error);
  o.level = "8.1.10";
  o.date_format = "YY/MM/DD";
  EXPECT_THROW(create_server((dir / "A.db").string(), o, kGenStart), std::runtime_error);
}

}  // namespace
}  // namespace qorv::standin
