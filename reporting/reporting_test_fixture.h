// Test fixture of the reporting tests: a temporary data folder with the logs open and tracing on,
// the fake clock at 2026-12-15 06:05, server SRV1 in slot 0 with its folder, a report context
// whose queries are answered from a table and whose snapshot is the fixture's own.
#pragma once
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/row_text.h"
#include "platform/clock.h"
#include "reporting/report_context.h"
#include "testsupport/smtp_sink.h"
#include "testsupport/temp_dir.h"

namespace qorv::reporting {

inline constexpr const char* kSender = "qorvane@collector.test";
inline constexpr platform::TDateTime kTestNow = 46371.0 + (6 * 60 + 5) / 1440.0;  // 2026-12-15 06:05

// A section's lines as one text, a line each.
inline std::string joined(const std::vector<std::string>& lines) {
  std::string s;
  for (auto& l : lines) s += l + "\n";
  return s;
}

class ReportTest : public ::testing::Test {
 protected:
  ReportTest() : saved_env(core::env()), saved_entries(core::entries()) {
    core::env().datapath = dir.str();
    testing::write_all(dir / "trace", "");
    core::open_logs();
    snap.settings = core::default_setrec();
    snap.settings.helo_name() = "collector.test";
    snap.settings.sender() = kSender;
    snap.server.inuse = 1;
    snap.server.name() = "SRV1";
    snap.server.tsmvers = 810;
    core::tservtable t{};
    t[0] = snap.server;
    core::servarr().replace(t);
    std::filesystem::create_directories(dir / "SRV1");
    c = std::make_unique<RepContext>();
    c->query = [this](int slot, const std::string& q, core::WorkTable& g) {
      queries.push_back(q);
      g.clear();
      if (auto f = failing.find(q); f != failing.end()) {
        g.set_tag(f->second);
        return 0;
      }
      auto it = answers.find(q);
      if (it == answers.end()) return 0;
      return core::strlisttogrid(it->second, g);
    };
    c->snapshot = [this](int) { return snap; };
  }
  ~ReportTest() override {
    c.reset();
    core::close_logs();
    core::set_tracing(false);
    core::clear_audit_list();
    core::setrec().set(core::tsetrec{});
    core::servarr().replace(core::tservtable{});
    core::entries() = saved_entries;
    core::env() = saved_env;
  }
  // Enables definition i for the given sections, with the recipients.
  void define(int i, std::vector<int> sections, std::string recipients = "", std::string name = "") {
    core::tdreprec& d = snap.defs[static_cast<size_t>(i)];
    d.enabled = 1;
    d.name = name.empty() ? "Def" + std::to_string(i) : name;
    d.recipients = std::move(recipients);
    for (int s : sections) d.sections[static_cast<size_t>(s)] = 1;
  }
  // An owner group holding the nodes, option 3 as given.
  void group(const std::string& name, const std::string& addresses, std::vector<std::string> nodes, bool daily = true) {
    const int g = static_cast<int>(snap.groups.size());
    snap.groups.push_back({"0", name, addresses, "", daily ? "0010" : "0000"});
    for (auto& n : nodes) snap.node_groups.push_back({n, g});
    snap.known.push_back(1);
  }
  // Row text of one client event row: domain, schedule, node, scheduled, actual, completed,
  // status, result.
  static std::string event(const std::string& sched, const std::string& node, const std::string& status,
                           const std::string& actual = "2026-12-15 01:00:10", const std::string& rc = "0",
                           const std::string& scheduled = "2026-12-15 01:00:00") {
    return core::row_line({"STANDARD", sched, node, scheduled, actual, actual.empty() ? "" : "2026-12-15 01:20:00",
                           status, rc});
  }
  std::string file(const std::string& name) const {
    return std::filesystem::exists(dir / name) ? testing::read_all(dir / name) : std::string();
  }
  std::string tracefile() const { return file("qorv_trace.txt"); }
  std::string maillogfile() const { return file("maillog.txt"); }
  // Starts a sink and points the snapshot's settings at it.
  testing::SmtpSink& start_sink(testing::SmtpSinkOptions opt = {}) {
    sink = std::make_unique<testing::SmtpSink>(std::move(opt));
    EXPECT_TRUE(sink->running()) << sink->error();
    snap.settings.smtp_host() = sink->host();
    snap.settings.smtp_port() = sink->port();
    core::setrec().set(snap.settings);
    return *sink;
  }

  core::ServiceEnv saved_env;
  core::SubsystemEntries saved_entries;
  testing::TempDir dir;
  platform::ScopedFakeClock clock{kTestNow};
  RunSnapshot snap;
  std::map<std::string, std::vector<std::string>> answers;
  std::map<std::string, int> failing;  // queries that fail, with their reply code
  std::vector<std::string> queries;
  std::unique_ptr<RepContext> c;
  std::unique_ptr<testing::SmtpSink> sink;
};

}  // namespace qorv::reporting
