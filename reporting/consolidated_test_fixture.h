// Test fixture of the consolidated report's tests: the reporting fixture's data folder, clock and
// logs, servers registered in chosen slots with their folders, and a consolidated report whose
// queries are answered per slot from a table.
#pragma once
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/records/report_definition.h"
#include "reporting/answer_rows.h"
#include "reporting/consolidated_report.h"
#include "reporting/reporting_test_fixture.h"

namespace qorv::reporting {

class ConsolidatedTest : public ReportTest {
 protected:
  ConsolidatedTest() {
    core::servarr().replace(core::tservtable{});
    core::dreprecc().set(core::tdreparray{});
    report = std::make_unique<ConsolidatedReport>();
    report->unit.query = [this](int slot, const std::string& q, core::WorkTable& g) {
      sent.emplace_back(slot, q);
      if (on_query) on_query();
      g.clear();
      auto it = slot_answers.find({slot, q});
      if (it == slot_answers.end()) return 0;
      return core::strlisttogrid(it->second, g);
    };
  }
  ~ConsolidatedTest() override {
    report.reset();
    core::dreprecc().set(core::tdreparray{});
  }
  // A server in slot s with its folder; level as tsmvers.
  void server(int s, const std::string& name, int level = 810, bool fault = false, bool choice = false) {
    core::servarr().update([&](core::tservtable& t) {
      core::tservrec& r = t[static_cast<size_t>(s)];
      r.inuse = 1;
      r.name() = name;
      r.tsmvers = level;
      r.temp = fault ? 1 : 0;
      r.perm = choice ? 1 : 0;
    });
    std::filesystem::create_directories(dir / name);
  }
  // Consolidated definition i, enabled, for the sections and slots.
  void consolidated(int i, const std::vector<int>& sections, const std::vector<int>& slots, std::string recipients = "",
                    std::string name = "") {
    core::tdreparray a = core::dreprecc().get();
    core::tdreprec& d = a[static_cast<size_t>(i)];
    d = core::tdreprec{};
    d.enabled = 1;
    d.name = name.empty() ? "Cons" + std::to_string(i) : name;
    d.recipients = std::move(recipients);
    for (int s : sections) d.sections[static_cast<size_t>(s)] = 1;
    for (int s : slots) d.servers[static_cast<size_t>(s)] = 1;
    core::dreprecc().set(a);
  }
  void answer(int slot, const std::string& q, const std::vector<std::string>& tab_rows) {
    slot_answers[{slot, q}] = tabbed(tab_rows);
  }
  // The queries sent to slot.
  std::vector<std::string> sent_to(int slot) const {
    std::vector<std::string> out;
    for (const auto& [s, q] : sent)
      if (s == slot) out.push_back(q);
    return out;
  }
  bool was_sent(int slot, const std::string& q) const {
    for (const auto& [s, x] : sent)
      if (s == slot && x == q) return true;
    return false;
  }
  // Collects item k on slot s with the settings and server table as they are now and returns
  // its section as the report writes it for the given slots.
  std::string item_section(int k, int s, const std::vector<int>& shown = {}) {
    ConsolidatedReport& r = *report;
    r.unit.settings = snap.settings;
    r.unit.servers = core::servarr().snapshot();
    r.unit.serverdirs[static_cast<size_t>(s)] = (dir / r.unit.servname(s)).string() + "/";
    r.items[static_cast<size_t>(k)]->collectdata(s);
    std::vector<int> slots = shown.empty() ? std::vector<int>{s} : shown;
    r.unit.repservers.fill(false);
    for (int x : slots) r.unit.repservers[static_cast<size_t>(x)] = true;
    std::vector<std::string> lines;
    r.writeitem(k, lines, slots);
    return joined(lines);
  }

  std::unique_ptr<ConsolidatedReport> report;
  std::map<std::pair<int, std::string>, std::vector<std::string>> slot_answers;
  std::vector<std::pair<int, std::string>> sent;
  std::function<void()> on_query;
};

}  // namespace qorv::reporting
