// Whole reports of the real builder against simulated servers of levels 5.5, 6.3 and 8.1 with
// a finding for every storage, device, activity and message section, on the test clock, compared
// byte for byte with the reviewed pages in reporting/testdata. QORV_UPDATE_GOLDEN=1 writes the
// pages anew (review the diff before committing them).
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "reporting/report_builder.h"
#include "reporting/report_save.h"
#include "reporting/reporting_test_fixture.h"
#include "standin/generator.h"
#include "standin/report_findings.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

class StorageGolden : public ReportTest {
 protected:
  // The server's answer to a select or command as the collector's grid holds it.
  static int answer(standin::SimServer& s, standin::SimSeconds now, const std::string& text, core::WorkTable& g) {
    standin::CommandContext ctx;
    ctx.server = &s;
    ctx.now = now;
    ctx.admin = "ADMIN";
    g.clear();
    const standin::CommandOutput out = standin::execute_command(ctx, text);
    if (out.rc != 0) return 0;
    int r = 0, cols = 0;
    for (const auto& b : out.blocks) {
      if (b.kind == standin::OutputBlock::Kind::Lines) continue;
      for (const auto& row : b.rows) {
        for (size_t col = 0; col < row.size(); ++col) g.set_cell(static_cast<int>(col), r, row[col]);
        cols = std::max(cols, static_cast<int>(row.size()));
        ++r;
      }
    }
    g.set_row_count(r);
    g.set_col_count(cols);
    return r;
  }
};

TEST_F(StorageGolden, ReportsOfThreeLevelsMatchTheirReviewedPages) {
  const standin::SimSeconds now = standin::civil_to_seconds(2026, 12, 15, 6, 5, 0);
  const bool update = std::getenv("QORV_UPDATE_GOLDEN") && std::string(std::getenv("QORV_UPDATE_GOLDEN")) == "1";
  for (const char* level : {"5.5.0", "6.3.5", "8.1.10"}) {
    SCOPED_TRACE(level);
    standin::GenOptions o;
    o.name = "SRV1";
    o.nodes = 8;
    o.days = 2;
    const fs::path db = dir / ("sim" + std::string(level) + ".db");
    o.level = level;
    auto s = standin::create_server(db.string(), o, now);
    standin::add_report_findings(*s, now);
    snap.server.tsmvers = s->level().tsmvers();
    snap.settings.bol[55] = 1;
    c->query = [&](int, const std::string& q, core::WorkTable& g) { return answer(*s, now, q, g); };
    ASSERT_TRUE(builddailyrep(*c, 0));
    const fs::path saved = dir / "SRV1" / report_file_name(kTestNow);
    ASSERT_TRUE(fs::exists(saved));
    const std::string page = testing::read_all(saved);
    const fs::path golden = testing::source_dir() / "reporting" / "testdata" /
                            ("storage_sections_" + std::to_string(s->level().tsmvers()) + ".htm");
    if (update) testing::write_all(golden, page);
    ASSERT_TRUE(fs::exists(golden)) << golden << " is missing: run with QORV_UPDATE_GOLDEN=1";
    EXPECT_TRUE(page == testing::read_all(golden)) << "the report differs from " << golden
                                                   << "; QORV_UPDATE_GOLDEN=1 writes it anew";
    fs::remove(saved);
  }
}

}  // namespace
}  // namespace qorv::reporting
