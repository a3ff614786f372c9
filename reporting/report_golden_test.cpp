// Whole saved reports of the real builder against simulated servers of levels 5.5, 6.3 and 8.1
// with a finding in every section, on the test clock, compared with the files in testdata/. The
// stand-in answers in this process; its output is laid out as the client prints it and walked
// by the collector's own output reader. QORV_UPDATE_GOLDEN=1 writes the files anew.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "core/channel/output_walk.h"
#include "core/text/row_text.h"
#include "reporting/report_builder.h"
#include "reporting/report_save.h"
#include "reporting/reporting_test_fixture.h"
#include "standin/command_output.h"
#include "standin/generator.h"
#include "standin/server_commands.h"
#include "standin/sim_server.h"
#include "standin/storage_findings.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

struct GoldenServer {
  const char* level;
  int tsmvers;
  const char* file;
};

class ReportGolden : public ReportTest, public ::testing::WithParamInterface<GoldenServer> {
 protected:
  // The stand-in's answer to one select or command, as localquery gives it: the rows of the
  // tab-separated output, none for a no-match or an error.
  int ask(standin::SimServer& s, const std::string& q, core::WorkTable& g) {
    standin::CommandContext ctx;
    ctx.server = &s;
    ctx.now = now;
    ctx.admin = "ADMIN";
    const standin::CommandOutput out = standin::execute_command(ctx, q);
    g.clear();
    if (out.rc != 0) return 0;
    const std::string text = standin::render_output(out, '\t');
    std::vector<std::string> rows;
    core::walk_output(core::split_client_lines(text), 0, true, core::kBatchWalk, rows);
    return core::strlisttogrid(rows, g);
  }
  const standin::SimSeconds now = standin::civil_to_seconds(2026, 12, 15, 6, 5, 0);
};

TEST_P(ReportGolden, TheWholeReportIsTheStoredOne) {
  const GoldenServer& p = GetParam();
  standin::GenOptions o;
  o.name = "SRV1";
  o.nodes = 12;
  o.level = p.level;
  o.report_findings = true;
  auto server = standin::create_server((dir / "SRV1.db").string(), o, now);
  standin::add_storage_findings(*server, now);
  ASSERT_EQ(server->level().tsmvers(), p.tsmvers);
  snap.server.tsmvers = p.tsmvers;
  snap.settings.report_node_notes() = 1;
  testing::write_all(dir / "SRV1" / "nc_LAPTOP-07.txt", "Sales laptop, call <Anna> first\r\n$2026-12-01 10:00:00  ADMIN\r\n");
  c->query = [&](int, const std::string& q, core::WorkTable& g) { return ask(*server, q, g); };
  ASSERT_TRUE(builddailyrep(*c, 0));
  const std::string got = file("SRV1/" + report_file_name(kTestNow));
  ASSERT_FALSE(got.empty());
  const fs::path golden = testing::source_dir() / "reporting" / "testdata" / p.file;
  const char* update = std::getenv("QORV_UPDATE_GOLDEN");
  if (update && std::string(update) == "1") {
    fs::create_directories(golden.parent_path());
    testing::write_all(golden, got);
    GTEST_SKIP() << "written " << golden;
  }
  ASSERT_TRUE(fs::exists(golden)) << golden << " is missing: run with QORV_UPDATE_GOLDEN=1";
  EXPECT_EQ(got, testing::read_all(golden)) << "differs from " << golden;
}

INSTANTIATE_TEST_SUITE_P(Levels, ReportGolden,
                         ::testing::Values(GoldenServer{"5.5.0", 550, "daily_report_550.htm"},
                                           GoldenServer{"6.3.4", 634, "daily_report_634.htm"},
                                           GoldenServer{"8.1.10", 820, "daily_report_820.htm"}),
                         [](const auto& info) { return std::to_string(info.param.tsmvers); });

}  // namespace
}  // namespace qorv::reporting
