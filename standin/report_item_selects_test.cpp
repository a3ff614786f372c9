// The consolidated report's own variants of the daily report's selects, copied from the
// collector: on servers of level 5.5, 6.3 and 8.1 with the report's findings each runs and gives
// rows of its columns; the other servers' select leaves the server itself out.
#include <gtest/gtest.h>

#include "standin/generator.h"
#include "standin/report_findings.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"
#include "standin/storage_findings.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

// Creates one server database per level at a fixed moment and sends it four selects through
// execute_command, checking the return code, that rows come back and how many cells each row has.
// The same moment serves as creation time and as the context's now, so the time windows in the
// selects are measured from the point the data was made for. A last check reruns the servers
// select and compares names.
const SimSeconds kItemsNow = civil_to_seconds(2026, 12, 16, 6, 0, 0);

// columns is the number of expressions in the select list of text, and each returned row must have
// that many cells.
struct ItemProbe {
  const char* text;
  size_t columns;
};

// The test picks the servers select by its index 2, so keep that place when adding or moving
// entries.
const ItemProbe kItemSelects[] = {
    {"select node_name,domain_name,contact from nodes where not node_name in (select node_name from associations)", 3},
    {"select f.node_name,filespace_name,contact,locked,last_repl_comp from filespaces f,nodes n where n.node_name=f.node_name and last_repl_comp is not null and (bk_replrule_state='ENABLED' or ar_replrule_state='ENABLED' or sp_replrule_state='ENABLED') and repl_mode<>'RECEIVE' and repl_state<>'NONE' and last_repl_comp<(current_timestamp-3 day)", 5},
    {"select server_name,description,hl_address,lastacc_time from servers where lastacc_time<(current_timestamp-1 hour) and not server_name in(select server_name from status)", 4},
    {"select entity,schedule_name,start_time,end_time,minute(end_time-start_time),entity,entity,bytes,successful,hour(end_time-start_time) from summary where end_time>(current_timestamp-1 day) and ((upper(activity) like 'NAS BACKUP%') or (upper(activity) like 'NAS SNAPMIRROR%'))", 10},
};

// Joins the rows of the table blocks into one list and skips blocks of plain lines, which hold no
// cells to count.
std::vector<std::vector<std::string>> item_rows(const CommandOutput& out) {
  std::vector<std::vector<std::string>> r;
  for (const auto& b : out.blocks)
    if (b.kind != OutputBlock::Kind::Lines) r.insert(r.end(), b.rows.begin(), b.rows.end());
  return r;
}

TEST(ReportItemSelects, EachVariantFindsRowsOfItsShapeOnEveryLevel) {
  qorv::testing::TempDir dir;
  for (const char* level : {"5.5.0", "6.3.5", "8.1.10"}) {
    GenOptions o;
    o.nodes = 12;
    o.level = level;
    o.report_findings = true;
    // The first digit of the level gives ITEM5, ITEM6 and ITEM8, which keeps the database files
    // apart in the shared directory.
    o.name = "ITEM" + std::string(1, level[0]);
    auto s = create_server((dir.path() / (o.name + ".db")).string(), o, kItemsNow);
    add_storage_findings(*s, kItemsNow);
    CommandContext ctx;
    ctx.server = s.get();
    ctx.now = kItemsNow;
    ctx.admin = "ADMIN";
    for (const ItemProbe& p : kItemSelects) {
      const CommandOutput out = execute_command(ctx, p.text);
      ASSERT_EQ(out.rc, 0) << level << ": " << p.text;
      const auto rows = item_rows(out);
      ASSERT_FALSE(rows.empty()) << level << ": " << p.text;
      for (const auto& row : rows) ASSERT_EQ(row.size(), p.columns) << level << ": " << p.text;
    }
    const auto others = item_rows(execute_command(ctx, kItemSelects[2].text));
    // The findings add a servers row under the server's own name, old enough to pass the one-hour
    // test, so only the status subquery can keep it out.
    for (const auto& r : others) EXPECT_NE(r[0], o.name) << level;
  }
}

}  // namespace
}  // namespace qorv::standin
