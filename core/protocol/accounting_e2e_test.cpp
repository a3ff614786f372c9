// Storage accounting through the real collector (H/B): a node's stored occupancy of a month in
// one primary pool of a simulated server, priced by the settings, answered as its line.
#include <gtest/gtest.h>

#include "core/daydb/day_database.h"
#include "core/protocol/collector_e2e_fixture.h"
#include "platform/clock.h"

namespace qorv::core {
namespace {

using testenv::e2e::RunningCollector;

TEST(AccountingEndToEnd, NodeLineOfTheMonthPricedThroughHB) {
  RunningCollector c;
  testenv::e2e::CollectorSetup s;
  s.servers = {{"SRVACC", 1642}};
  s.settings = [](tsetrec& st) {
    st.price(0) = 100;
    st.price(1) = 150;
    st.price(2) = 50;
  };
  // November (the collector's days are written as their collection would): 10, 20 and 30 GB in the server's primary DISKPOOL, 7 GB in a pool it lacks.
  s.files = [](const std::filesystem::path& data) {
    const std::string saved = env().datapath;
    env().datapath = data.string() + "/";
    platform::ScopedFakeClock clock(platform::encode_date(2026, 11, 11) + 0.5);
    tdatabase db(0, "SRVACC");
    EXPECT_TRUE(db.load());
    for (int d = 0; d < 3; ++d) {
      clock->set(platform::encode_date(2026, 11, 11 + d) + 0.5);
      db.startupdate();
      db.addvalue("NS_NODEX#DISKPOOL", 10 * (d + 1));
      db.addvalue("NS_NODEX#GONEPOOL", 7);
      db.endupdate();
    }
    db.destroy();
    env().datapath = saved;
  };
  std::string err;
  ASSERT_TRUE(c.start(s, &err)) << err;
  const ClientReply r = RunningCollector::ask({"H", "SRVACC", "B", "S,NODEX", "1"});
  EXPECT_EQ(r.retcode(), 0);
  auto traced = [&c] {
    std::string out;
    const std::string t = c.file("qorv_trace.txt");
    for (size_t at = t.find("buildaccountingdata"); at != std::string::npos; at = t.find("buildaccountingdata", at + 1))
      out += t.substr(t.rfind('\n', at) + 1, t.find('\n', at) - t.rfind('\n', at));
    return out;
  };
  EXPECT_EQ(r.payload, "NODEX\a\a0\a0.00\a0\a0.00\a20\a30.00\a30\a45.00\a0\a0.00\a0\a0.00\a30.00\a45.00\a\x06") << traced();
  // This month holds none of it.
  EXPECT_EQ(RunningCollector::ask({"H", "SRVACC", "B", "S,NODEX", "0"}).payload,
            "NODEX\a\a0\a0.00\a0\a0.00\a0\a0.00\a0\a0.00\a0\a0.00\a0\a0.00\a0.00\a0.00\a\x06");
}

}  // namespace
}  // namespace qorv::core
