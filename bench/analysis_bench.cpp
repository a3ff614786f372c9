// The analysis reports at the size of a 5,000-node server: the process and session analyses of
// 14 days of summary rows (a session per node and day, a process per hour), laid out on recorded
// pages, beside the same rows' slot arithmetic done the way the pages were first written (every
// slot looked at for every row); the storage accounting of 5,000 nodes in three pools beside one
// getfullrecord pass over the same keys (goal: within 2x); and the whole job of both analyses as
// the collector runs it: its selects through the stand-in's administrative client on a simulated
// 5,000-node server with 14 days of summary rows, then the slots, figures and PDF pages. The anchor
// of the job is the clients' own work: the collector's share of the job's wall time outside the
// client processes is printed with its goal (under 10 %), min / median / max over the runs
// (QORV_ANALYSIS_JOB_RUNS, 5 unless told), with the time cairo takes to write the pages, and again
// for the job on pages that are only recorded. QORV_ANALYSIS_JOB_KEEP=folder keeps the job's PDF
// and QORV_ANALYSIS_DUMP=folder every drawing call of the session and process pages and of the
// job's recorded pages, to compare two builds' pages.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/daydb/day_database.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/canvas/recording_canvas.h"
#include "platform/clock.h"
#include "platform/process/process_runner.h"
#include "reporting/analysis/activity_pages.h"
#include "reporting/analysis/activity_slots.h"
#include "reporting/analysis/analysis_report.h"
#include "reporting/storage_accounting.h"

namespace {

using namespace qorv;
using namespace qorv::bench;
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

// A document the engines keep hold of after the page model is done with it, optionally timing
// the writing of each finished page (new_page and finish).
class ForwardedDocument : public platform::PageDocument {
 public:
  ForwardedDocument(std::shared_ptr<platform::PageDocument> d, double* page_seconds)
      : d_(std::move(d)), s_(page_seconds) {}
  platform::Canvas& canvas() override { return d_->canvas(); }
  void new_page() override {
    timed([&] { d_->new_page(); });
  }
  void set_landscape(bool on) override { d_->set_landscape(on); }
  double page_width_mm() const override { return d_->page_width_mm(); }
  double page_height_mm() const override { return d_->page_height_mm(); }
  double left_margin_mm() const override { return d_->left_margin_mm(); }
  int input_dpi() const override { return d_->input_dpi(); }
  bool finish(std::string* err) override {
    bool ok = false;
    timed([&] { ok = d_->finish(err); });
    return ok;
  }

 private:
  template <class F>
  void timed(F&& f) {
    const auto t0 = std::chrono::steady_clock::now();
    f();
    if (s_) *s_ += std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  }
  std::shared_ptr<platform::PageDocument> d_;
  double* s_;
};

class RecordingEngines : public reporting::PageEngines {
 public:
  std::unique_ptr<platform::PageDocument> open_pdf(const std::string&, const platform::PageSetup& setup,
                                                   std::string*) override {
    last = std::make_shared<platform::RecordingDocument>(setup);
    return std::make_unique<ForwardedDocument>(last, nullptr);
  }
  std::shared_ptr<platform::RecordingDocument> last;
};

// Every drawing call of a document, one line each, to compare two builds' pages.
void dump_document(const platform::RecordingDocument& d, const std::string& path) {
  std::ofstream out(path, std::ios::binary);
  for (int p = 0; p < d.page_count(); ++p) {
    out << "page " << p << "\n";
    for (const platform::DrawOp& o : d.page(p).ops()) {
      out << fmt::format("{} {},{},{},{} f{} {}/{}/{}/{:x} pen {:x}/{}/{} brush {:x}/{} [", static_cast<int>(o.kind),
                         o.rect.left, o.rect.top, o.rect.right, o.rect.bottom, o.flags, o.font.name, o.font.size_pt,
                         o.font.bold, o.font.color, o.pen.color, o.pen.width, static_cast<int>(o.pen.style),
                         o.brush.color, o.brush.clear);
      for (const platform::PxPoint& pt : o.points) out << pt.x << ',' << pt.y << ' ';
      out << "] " << o.text << "\n";
    }
  }
}

size_t op_count(const platform::RecordingDocument& d) {
  size_t n = 0;
  for (int p = 0; p < d.page_count(); ++p) n += d.page(p).ops().size();
  return n;
}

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

// QORV_ANALYSIS_DUMP=folder keeps every drawing call of each page benchmark's last run there.
template <class Page>
void run_page(benchmark::State& state, Page page, const char* name) {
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
  if (!engines.last) return;
  state.counters["pages"] = engines.last->page_count();
  state.counters["draw_ops"] = static_cast<double>(op_count(*engines.last));
  if (const char* dump = std::getenv("QORV_ANALYSIS_DUMP"); dump && *dump)
    dump_document(*engines.last, std::string(dump) + "/" + name + ".txt");
}

// The same session analysis drawn on the real PDF engine (the file in the bench's folder).
void BM_SessionAnalysisPdf(benchmark::State& state) {
  Clocked c;
  const AnalysisEnv env = env_of();
  rows();
  for (auto _ : state) {
    reporting::PageModel pm;
    pm.report_dir = c.root;
    pm.printhead = "BENCH : analysis";
    struct Src : reporting::PrintSource {
      const AnalysisEnv* env = nullptr;
      void print(reporting::PageModel& p) override { reporting::sesanal_buildandprint(*env, 0, kDays, "1", p); }
    } src;
    src.env = &env;
    const std::string path = pm.goprint(src);
    if (path.empty()) return state.SkipWithError("no PDF written");
    std::error_code ec;
    state.counters["pdf_mb"] = static_cast<double>(std::filesystem::file_size(path, ec)) / 1048576.0;
    std::filesystem::remove(path, ec);
  }
}
BENCHMARK(BM_SessionAnalysisPdf)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_ProcessAnalysis(benchmark::State& state) {
  run_page(state, [](const AnalysisEnv& env, reporting::PageModel& p) {
    reporting::procanal_buildandprint(env, 0, kDays, "1", p);
  }, "processes");
}
BENCHMARK(BM_ProcessAnalysis)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_SessionAnalysis(benchmark::State& state) {
  run_page(state, [](const AnalysisEnv& env, reporting::PageModel& p) {
    reporting::sesanal_buildandprint(env, 0, kDays, "1", p);
  }, "sessions");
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
  // As the collector's source reads them.
  in.key_list = [&a](std::string_view p, core::KeyRecords& out) { a.db->getkeyrecords(out, p); };
  in.series_into = [&a](std::string_view k, int32_t record, core::trec730& out) {
    return a.db->getfullrecord(k, record, out);
  };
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

// The job through the real client.

namespace fs = std::filesystem;
using clk = std::chrono::steady_clock;

constexpr const char* kPassword = "Bench1pw";
constexpr platform::TDateTime kJobTime = 46372.0 + 6.0 / 24 + 5.0 / 1440;  // 2026-12-16 06:05

// The real PDF engine, with the time cairo takes to write each finished page (and the last one
// at the end) kept apart from the drawing.
class TimedPdfEngines : public reporting::PageEngines {
 public:
  std::unique_ptr<platform::PageDocument> open_pdf(const std::string& path, const platform::PageSetup& setup,
                                                   std::string* err) override {
    std::shared_ptr<platform::PageDocument> d = PageEngines::open_pdf(path, setup, err);
    if (!d) return nullptr;
    return std::make_unique<ForwardedDocument>(std::move(d), &page_writing);
  }
  double page_writing = 0;
};

// One run's figures. The collector's own time is the job's wall time less the wall time it waited
// on a client (in the selects, less its own CPU there: reading and parsing the client's output).
struct JobRun {
  double wall = 0, select_wall = 0, self_cpu = 0, select_cpu = 0, clients_cpu = 0, page_writing = 0;
  double own_wall() const { return wall - (select_wall - select_cpu); }
  double share_of_wall() const { return wall > 0 ? own_wall() / wall * 100 : 0; }
  double share_of_cpu() const { return self_cpu + clients_cpu > 0 ? self_cpu / (self_cpu + clients_cpu) * 100 : 0; }
};

std::string min_med_max(std::vector<double> v, const char* fmtspec) {
  std::sort(v.begin(), v.end());
  if (v.empty()) return "-";
  const std::string f = std::string(fmtspec) + " / " + fmtspec + " / " + fmtspec;
  return fmt::format(fmt::runtime(f), v.front(), v[v.size() / 2], v.back());
}

// QORV_ANALYSIS_JOB_RUNS sets the number of runs (5 unless told).
int job_runs() {
  const char* v = std::getenv("QORV_ANALYSIS_JOB_RUNS");
  const int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : 5;
}

void BM_AnalysisJob_RealClient5000Nodes14Days(benchmark::State& state) {
  for (auto _ : state) {
    platform::FakeClock clock{kJobTime};
    platform::set_clock(&clock, &clock);
    char tmpl[] = "/tmp/qorvanalysis.XXXXXX";
    if (!mkdtemp(tmpl)) return state.SkipWithError("no temporary folder");
    const fs::path root = tmpl, sims = root / "sims", client = root / "client", reports = root / "reports";
    fs::create_directories(client);
    fs::create_directories(reports);
    core::env().datapath = root.string() + "/";
    std::ofstream(root / "trace");
    core::open_logs();
    core::setrec().set(core::default_setrec());  // the command timeout among them
    const std::string qorvsim = build_dir() + "/standin/qorvsim";
    std::fprintf(stderr, "making a %d-node simulated server with %d days of history ...\n", kNodes, kDays);
    if (!run_tool({qorvsim, "--dir", sims.string(), "create", "BIG1", "--nodes", std::to_string(kNodes), "--days",
                   std::to_string(kDays), "--level", "8.1.10", "--port", "1500", "--admin",
                   std::string("ADMIN:") + kPassword}) ||
        !run_tool({qorvsim, "--dir", sims.string(), "set", "BIG1", "analysis_rows=1"}))
      return state.SkipWithError("no stand-in");
    core::tservrec rec = use_one_server(client, "BIG1", 1500, kPassword);
    fs::create_directories(root / "BIG1");
    use_stand_in_clients(build_dir() + "/standin/dsmadmc", client, client_env(sims, client));

    // The collector's own analysis environment, its selects timed.
    JobRun run;
    reporting::AnalysisEnv aenv = reporting::collector_analysis_env();
    const auto select = aenv.query;
    aenv.query = [&](int serv, const std::string& sql, core::WorkTable& g) {
      const auto t0 = clk::now();
      const double c0 = cpu_seconds(RUSAGE_SELF);
      const int n = select(serv, sql, g);
      run.select_cpu += cpu_seconds(RUSAGE_SELF) - c0;
      run.select_wall += std::chrono::duration<double>(clk::now() - t0).count();
      return n;
    };
    const std::vector<std::string> job = {"TITLE=Activity", "REP=2,3", "SERV=BIG1", "DATE1=" + std::to_string(kDays),
                                          "DEST=1", "FORMAT=1"};
    std::string path;
    // Runs the job on engines, prints each run and the runs' figures; the median share.
    // keep_first: the first run's PDF; dump_first: the first run's recorded pages (QORV_ANALYSIS_DUMP).
    auto series = [&](const char* label, reporting::PageEngines& engines, double* page_writing, bool keep_first,
                      const RecordingEngines* dump_first) {
      reporting::AnalysisReport module(aenv, &engines);
      module.report_dir = reports.string() + "/";
      std::vector<JobRun> runs;
      for (int k = 0; k < job_runs(); ++k) {
        run = JobRun{};
        if (page_writing) *page_writing = 0;
        const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
        const auto t0 = clk::now();
        // On a thread of its own, as the report worker runs a job.
        std::thread worker([&] { path = module.buildreport(job); });
        worker.join();
        run.wall = std::chrono::duration<double>(clk::now() - t0).count();
        run.self_cpu = cpu_seconds(RUSAGE_SELF) - self0;
        run.clients_cpu = cpu_seconds(RUSAGE_CHILDREN) - children0;
        run.page_writing = page_writing ? *page_writing : 0;
        runs.push_back(run);
        std::error_code ec;
        const auto pdf_size = path.empty() ? 0 : fs::file_size(path, ec);
        std::printf("analysis job run %d, %s: %s (%.1f MB); wall %.2f s, of it %.2f s in the selects; CPU collector "
                    "%.2f s (%.2f s in the selects), clients %.2f s: collector %.2f s of the wall time outside the "
                    "clients (%.2f s of it cairo writing the pages) = %.1f %% (goal < 10 %%); collector share of the "
                    "CPU %.1f %%\n",
                    k + 1, label, path.empty() ? "NO FILE" : "written", static_cast<double>(pdf_size) / 1048576.0,
                    run.wall, run.select_wall, run.self_cpu, run.select_cpu, run.clients_cpu, run.own_wall(),
                    run.page_writing, run.share_of_wall(), run.share_of_cpu());
        std::fflush(stdout);
        if (path.empty()) break;
        // QORV_ANALYSIS_JOB_KEEP=folder keeps the first run's PDF there, to compare two builds' pages.
        if (const char* keep = std::getenv("QORV_ANALYSIS_JOB_KEEP"); keep && *keep && k == 0 && keep_first)
          fs::copy_file(path, fs::path(keep) / "analysis_job.pdf", fs::copy_options::overwrite_existing, ec);
        if (const char* dump = std::getenv("QORV_ANALYSIS_DUMP"); dump && *dump && k == 0 && dump_first && dump_first->last)
          dump_document(*dump_first->last, std::string(dump) + "/analysis_job.txt");
        fs::remove(path, ec);
      }
      std::vector<double> share, cpu_share, wall, own, pages;
      for (const JobRun& r : runs) {
        share.push_back(r.share_of_wall());
        cpu_share.push_back(r.share_of_cpu());
        wall.push_back(r.wall);
        own.push_back(r.own_wall());
        pages.push_back(r.page_writing);
      }
      std::vector<double> sorted = share;
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted.empty() ? 100 : sorted[sorted.size() / 2];
      std::printf("analysis job (process and session analyses, %d nodes, %d days), %s, %zu runs, min / median / max: "
                  "wall %s s, collector outside the clients %s s (cairo writing the pages %s s), its share of the "
                  "wall time %s %% (goal < 10 %%) %s; share of the CPU %s %%\n",
                  kNodes, kDays, label, runs.size(), min_med_max(wall, "{:.2f}").c_str(),
                  min_med_max(own, "{:.2f}").c_str(), min_med_max(pages, "{:.2f}").c_str(),
                  min_med_max(share, "{:.1f}").c_str(), median < 10 ? "OK" : "OVER",
                  min_med_max(cpu_share, "{:.1f}").c_str());
      std::fflush(stdout);
      return median;
    };
    TimedPdfEngines pdf;
    const double median = series("PDF", pdf, &pdf.page_writing, true, nullptr);
    // The same job on pages that are only recorded (no text laid out, nothing written): how much
    // of the collector's share is the PDF engine's.
    RecordingEngines recorded;
    const double recorded_median = series("pages recorded, not drawn", recorded, nullptr, false, &recorded);
    state.counters["share_of_wall_recorded_pct"] = recorded_median;
    print_figure_line("analysis job without the PDF writer: collector's share of the wall",
                      fmt::format("{:.1f} %", recorded_median), "100 % wall", recorded_median / 100, "< 0.25",
                      recorded_median < 25);
    state.counters["share_of_wall_pct"] = median;

    if (path.empty()) {
      print_trace_tail(root);
    }
    end_one_server_run(root);
    if (path.empty()) state.SkipWithError("the job wrote no file");
  }
}
BENCHMARK(BM_AnalysisJob_RealClient5000Nodes14Days)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) { return qorv::bench::collector_bench_main(argc, argv); }
