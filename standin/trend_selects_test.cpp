// The trend reports' object selects, copied from the collector, against a simulated server: each
// lists the objects it names, a job value in quotes finds that object only, and one with a quote
// of its own (doubled) is nothing found rather than a broken select.
#include <gtest/gtest.h>

#include "standin/generator.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

const SimSeconds kTrendNow = civil_to_seconds(2026, 12, 16, 6, 0, 0);

// A job value between single quotes, its own quotes doubled, as the collector writes it.
std::string quoted(const std::string& v) {
  std::string q = "'";
  for (char c : v) {
    if (c == '\'') q += '\'';
    q += c;
  }
  return q + "'";
}

std::vector<std::vector<std::string>> trend_rows(const CommandOutput& out) {
  std::vector<std::vector<std::string>> r;
  for (const auto& b : out.blocks)
    if (b.kind != OutputBlock::Kind::Lines) r.insert(r.end(), b.rows.begin(), b.rows.end());
  return r;
}

TEST(TrendSelects, ObjectListsAndQuotedNames) {
  qorv::testing::TempDir dir;
  GenOptions o;
  o.nodes = 8;
  o.name = "TREND1";
  auto s = create_server((dir.path() / "TREND1.db").string(), o, kTrendNow);
  CommandContext ctx;
  ctx.server = s.get();
  ctx.now = kTrendNow;
  ctx.admin = "ADMIN";
  auto run = [&](const std::string& sql) {
    const CommandOutput out = execute_command(ctx, sql);
    EXPECT_TRUE(out.rc == 0 || out.rc == 11) << sql << " rc " << out.rc;
    return trend_rows(out);
  };
  struct Probe {
    std::string all, one_prefix;  // the select of all objects, and of one named after it
    size_t columns;
  };
  const Probe probes[] = {
      {"select domain_name from domains", "select domain_name from domains where domain_name=", 1},
      {"select stgpool_name from stgpools", "select stgpool_name from stgpools where stgpool_name=", 1},
      {"select library_name from libraries", "select library_name from libraries where library_name=", 1},
  };
  for (const auto& p : probes) {
    const auto all = run(p.all);
    ASSERT_FALSE(all.empty()) << p.all;
    const auto one = run(p.one_prefix + quoted(all.back()[0]));
    ASSERT_EQ(one.size(), 1u) << p.one_prefix;
    EXPECT_EQ(one[0][0], all.back()[0]);
    EXPECT_TRUE(run(p.one_prefix + quoted("O'Brien")).empty()) << p.one_prefix;
  }
  const auto sched = run("select domain_name,schedule_name from client_schedules");
  ASSERT_FALSE(sched.empty());
  ASSERT_EQ(sched[0].size(), 2u);
  const auto one = run("select domain_name,schedule_name from client_schedules where domain_name=" +
                       quoted(sched[0][0]) + " and schedule_name=" + quoted(sched[0][1]));
  ASSERT_EQ(one.size(), 1u);
  EXPECT_TRUE(run("select domain_name,schedule_name from client_schedules where domain_name='ALL' and schedule_name=''")
                  .empty());
  const auto files = run("select devclass_name from devclasses where devtype='FILE'");
  ASSERT_FALSE(files.empty());
  // The node selectors' file-space selects: all nodes, and named ones, in node name order.
  const auto fs = run("select node_name,filespace_name from filespaces order by node_name,filespace_name");
  ASSERT_FALSE(fs.empty());
  for (size_t i = 1; i < fs.size(); ++i) EXPECT_LE(fs[i - 1][0], fs[i][0]);
  const auto named = run(
      "select n.node_name,f.filespace_name from nodes n,filespaces f where n.node_name=f.node_name and n.node_name in (" +
      quoted(fs[0][0]) + ") order by n.node_name,filespace_name");
  ASSERT_FALSE(named.empty());
  for (const auto& r : named) EXPECT_EQ(r[0], fs[0][0]);
}

}  // namespace
}  // namespace qorv::standin
