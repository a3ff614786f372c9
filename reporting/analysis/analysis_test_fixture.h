// Test fixture of the analysis reports: the page tests' log folder, fake clock and recording
// engines, and simulated servers that answer the analyses' selects from canned rows.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "core/base/row_text.h"
#include "reporting/analysis/analysis_env.h"
#include "reporting/pages/pages_test_fixture.h"

namespace qorv::reporting {

struct CannedServers {
  std::vector<std::string> names = {"SRVA", "SRVB"};
  // select text part -> rows; the first whose part the select holds answers it.
  std::vector<std::pair<std::string, std::vector<std::vector<std::string>>>> answers;
  std::vector<std::string> asked;
  std::vector<std::string> nodes;  // the node list of every selector
  std::map<int, std::string> dirs;
  std::optional<core::tmin15rec> store;
  std::function<AccountingSource(int)> accounting = [](int) { return AccountingSource{}; };

  void answer(std::string part, std::vector<std::vector<std::string>> rows) {
    answers.emplace_back(std::move(part), std::move(rows));
  }

  AnalysisEnv env() {
    AnalysisEnv e;
    e.query = [this](int, const std::string& sql, core::WorkTable& g) {
      asked.push_back(sql);
      for (const auto& [part, rows] : answers) {
        if (sql.find(part) == std::string::npos) continue;
        g.set_col_count(rows.empty() ? 1 : static_cast<int>(rows[0].size()));
        g.set_row_count(static_cast<int>(rows.size()));
        for (size_t r = 0; r < rows.size(); ++r)
          for (size_t c = 0; c < rows[r].size(); ++c) g.set_cell(static_cast<int>(c), static_cast<int>(r), rows[r][c]);
        return static_cast<int>(rows.size());
      }
      return 0;
    };
    e.servname = [this](int s) { return s >= 0 && s < static_cast<int>(names.size()) ? names[s] : std::string(); };
    e.serverindex = [this](const std::string& n) {
      for (size_t i = 0; i < names.size(); ++i)
        if (strcasecmp(names[i].c_str(), n.c_str()) == 0) return static_cast<int>(i);
      return -1;
    };
    e.servdir = [this](int s) -> std::optional<std::string> {
      auto it = dirs.find(s);
      if (it == dirs.end()) return std::nullopt;
      return it->second;
    };
    e.nodelist = [this](int, const std::string&, bool) { return nodes; };
    e.min15 = [this](int) { return store; };
    e.accounting = [this](int s) { return accounting(s); };
    e.now = [] { return platform::now(); };
    return e;
  }
};

class AnalysisTest : public PagesTest {
 protected:
  // The texts drawn on every page of the last document.
  std::vector<std::string> texts() {
    std::vector<std::string> all;
    auto& d = engines.doc();
    for (int p = 0; p < d.page_count(); ++p)
      for (const std::string& t : d.page(p).texts()) all.push_back(t);
    return all;
  }
  bool drawn(const std::string& text) {
    for (const std::string& t : texts())
      if (t == text) return true;
    return false;
  }
  // The filled rectangles of one colour on all pages.
  int boxes(platform::WinColor colour, platform::DrawOp::Kind kind = platform::DrawOp::rectangle) {
    int n = 0;
    auto& d = engines.doc();
    for (int p = 0; p < d.page_count(); ++p)
      for (const auto& op : d.page(p).ops())
        if (op.kind == kind && op.brush.color == colour && !op.brush.clear) ++n;
    return n;
  }

  CannedServers servers;
};

}  // namespace qorv::reporting
