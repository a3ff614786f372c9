// The analysis reports at the size of a 5,000-node server: the process and session analyses of
// 14 days of summary rows (a session per node and day, a process per hour), laid out on recorded
// pages, beside the same rows' slot arithmetic done the way the pages were first written (every
// slot looked at for every row); and the storage accounting of 5,000 nodes in three pools beside
// one getfullrecord pass over the same keys (goal: within 2x).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/daydb/day_database.h"
#include "platform/canvas/recording_canvas.h"
#include "platform/clock.h"
#include "reporting/analysis/activity_pages.h"
#include "reporting/analysis/activity_slots.h"
#include "reporting/storage_accounting.h"

namespace {

using namespace qorv;
using reporting::AnalysisEnv;

constexpr int kNodes = 5000;
constexpr int kDays = 14;
const platform::TDateTime kNow = 46372.25;  // 2026-12-16 06:00

std::string ts(platform::TDateTime t) {
  const platform::DateParts p = platform::decode(t);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}:{:02}.000000", p.year, p.month, p.day, p.hour, p.minute, p.second);
}

// The summary rows of the session select (node order) and of the process select.
struct Rows {
  std::vector<std::vector<std::string>> sessions, processes;
  Rows() {
    for (int n = 0; n < kNodes; ++n)
      for (int d = kDays; d >= 1; --d) {
        const platform::TDateTime s = kNow - d + (n % 240) / 1440.0 + 0.7;
        sessions.push_back({ts(s), ts(s + (20 + n % 90) / 1440.0), fmt::format("NODE{:05}", n), "120", "60",
                            std::to_string(1048576LL * (50 + n % 900)), "1", "DAILY", "1", "1", "0", "YES",
                            std::to_string(1 + n % 4)});
      }
    for (int h = 0; h < 24 * kDays; ++h) {
      const platform::TDateTime s = kNow - kDays + h / 24.0;
      processes.push_back({ts(s), ts(s + 0.03), h % 3 ? "MIGRATION" : "BACKUP STORAGE POOL", "DISKPOOL", "1", "YES",
                           std::to_string(1048576LL * 9000), "1", "1", "0", "300"});
    }
  }
};
const Rows& rows() {
  static const Rows r;
  return r;
}

int fill(const std::vector<std::vector<std::string>>& src, core::WorkTable& g) {
  g.set_col_count(static_cast<int>(src[0].size()));
  g.set_row_count(static_cast<int>(src.size()));
  for (size_t r = 0; r < src.size(); ++r)
    for (size_t c = 0; c < src[r].size(); ++c) g.set_cell(static_cast<int>(c), static_cast<int>(r), src[r][c]);
  return static_cast<int>(src.size());
}

AnalysisEnv env_of() {
  AnalysisEnv e;
  e.query = [](int, const std::string& sql, core::WorkTable& g) {
    return fill(sql.find("processes>0") != std::string::npos ? rows().sessions : rows().processes, g);
  };
  e.servname = [](int) { return std::string("BENCH"); };
  e.now = [] { return kNow; };
  return e;
}

class RecordingEngines : public reporting::PageEngines {
 public:
  std::unique_ptr<platform::PageDocument> open_pdf(const std::string&, const platform::PageSetup& setup,
                                                   std::string*) override {
    return std::make_unique<platform::RecordingDocument>(setup);
  }
};

struct Clocked {
  platform::FakeClock clock{kNow};
  std::string root;
  Clocked() {
    char tmpl[] = "/tmp/qorv_analysis_bench_XXXXXX";
    root = std::string(mkdtemp(tmpl)) + "/";
    core::env().datapath = root;
    platform::set_clock(&clock, &clock);
  }
  ~Clocked() {
    platform::set_clock(nullptr, nullptr);
    std::filesystem::remove_all(root);
  }
};

template <class Page>
void run_page(benchmark::State& state, Page page) {
  Clocked c;
  const AnalysisEnv env = env_of();
  rows();
  RecordingEngines engines;
  for (auto _ : state) {
    reporting::PageModel pm(&engines);
    pm.report_dir = c.root;
    pm.printhead = "BENCH : analysis";
    struct Src : reporting::PrintSource {
      std::function<void(reporting::PageModel&)> f;
      void print(reporting::PageModel& p) override { f(p); }
    } src;
    src.f = [&](reporting::PageModel& p) { page(env, p); };
    benchmark::DoNotOptimize(pm.goprint(src));
  }
}

void BM_ProcessAnalysis(benchmark::State& state) {
  run_page(state, [](const AnalysisEnv& env, reporting::PageModel& p) {
    reporting::procanal_buildandprint(env, 0, kDays, "1", p);
  });
}
BENCHMARK(BM_ProcessAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SessionAnalysis(benchmark::State& state) {
  run_page(state, [](const AnalysisEnv& env, reporting::PageModel& p) {
    reporting::sesanal_buildandprint(env, 0, kDays, "1", p);
  });
}
BENCHMARK(BM_SessionAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3);

// The sessions' quarter-hour and hour slots: only the slots each spans, and (anchor) every slot.
std::vector<std::pair<platform::TDateTime, platform::TDateTime>> spans() {
  std::vector<std::pair<platform::TDateTime, platform::TDateTime>> v;
  for (int n = 0; n < kNodes; ++n)
    for (int d = kDays; d >= 1; --d) {
      const platform::TDateTime s = kNow - d + (n % 240) / 1440.0 + 0.7;
      v.emplace_back(s, s + (20 + n % 90) / 1440.0);
    }
  return v;
}

void BM_SessionSlotsSpanned(benchmark::State& state) {
  const auto v = spans();
  const platform::TDateTime first = kNow - kDays - 1;
  const int quarters = 4 * 24 * (kDays + 1) + 1;
  for (auto _ : state) benchmark::DoNotOptimize(reporting::quarter_sessions(first, quarters, v));
}
BENCHMARK(BM_SessionSlotsSpanned)->Unit(benchmark::kMillisecond);

void BM_SessionSlotsEverySlot(benchmark::State& state) {
  const auto v = spans();
  const platform::TDateTime first = kNow - kDays - 1;
  const int quarters = 4 * 24 * (kDays + 1) + 1;
  for (auto _ : state) {
    std::vector<int64_t> n(static_cast<size_t>(quarters), 0);
    for (const auto& [s, e] : v)
      for (int i = 0; i < quarters; ++i) {
        const double a = first + i * reporting::kQuarterSlot;
        double part = 0;
        if (reporting::slot_case(s, e, a, a + reporting::kQuarterSlot, part) != reporting::SlotCase::None) ++n[i];
      }
    benchmark::DoNotOptimize(n);
  }
}
BENCHMARK(BM_SessionSlotsEverySlot)->Unit(benchmark::kMillisecond);

// A database of 5,000 nodes' occupancy in three pools over this month's first days.
struct AccountingDb : Clocked {
  std::unique_ptr<core::tdatabase> db;
  std::vector<std::string> keys;
  AccountingDb() {
    std::filesystem::create_directory(root + "BENCH");
    db = std::make_unique<core::tdatabase>(0, "BENCH");
    db->load();
    for (int day = 1; day <= 10; ++day) {
      clock.set(platform::encode_date(2026, 12, day) + 0.5);
      db->startupdate();
      for (int n = 0; n < kNodes; ++n)
        for (const char* pool : {"DISKPOOL", "TAPEPOOL", "COPYPOOL"})
          db->addvalue(fmt::format("NS_NODE{:05}#{}", n, pool), 10 + (n + day) % 50);
      db->endupdate();
    }
    clock.set(kNow);
    db->getkeys(keys, "NS_", false);
  }
};
AccountingDb& accounting_db() {
  static AccountingDb* a = new AccountingDb;
  return *a;
}

void BM_Accounting(benchmark::State& state) {
  AccountingDb& a = accounting_db();
  reporting::AccountingSource in;
  in.query = [](const std::string&, core::WorkTable& g) {
    return fill({{"DISKPOOL", "PRIMARY"}, {"TAPEPOOL", "PRIMARY"}, {"COPYPOOL", "COPY"}}, g);
  };
  in.nodes = [](const std::string&) {
    std::vector<std::pair<std::string, std::string>> v;
    for (int n = 0; n < kNodes; ++n) v.emplace_back(fmt::format("NODE{:05}", n), "STANDARD");
    return v;
  };
  in.keys = [&a](const std::string& p) {
    std::vector<std::string> k;
    a.db->getkeys(k, p, false);
    return k;
  };
  in.record = [&a](const std::string& k) { return a.db->getfullrecord(k); };
  in.prices = {100, 150, 50};
  in.now = kNow;
  for (auto _ : state) benchmark::DoNotOptimize(reporting::account_nodes(in, "A,x", "0"));
}
BENCHMARK(BM_Accounting)->Unit(benchmark::kMillisecond);

void BM_AccountingAnchorFullRecords(benchmark::State& state) {
  AccountingDb& a = accounting_db();
  for (auto _ : state) {
    int64_t sum = 0;
    for (const std::string& k : a.keys) sum += a.db->getfullrecord(k).dat[0];
    benchmark::DoNotOptimize(sum);
  }
}
BENCHMARK(BM_AccountingAnchorFullRecords)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
