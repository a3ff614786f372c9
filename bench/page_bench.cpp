// A table document of 200 pages through the page model to PDF, against the same texts drawn
// straight on the PDF canvas (cairo and pango with nothing of the page model between), in one
// run; and the resident memory as the documents grow (PDF and RTF), which must stay flat
// because pages go out as they end.
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "platform/canvas/page_document.h"
#include "reporting/pages/page_model.h"
#include "reporting/pages/sample_pages.h"

namespace {

namespace fs = std::filesystem;
using namespace qorv;

fs::path bench_dir() {
  static fs::path d = [] {
    fs::path p = fs::temp_directory_path() / fmt::format("qorv-page-bench-{}", ::getpid());
    fs::create_directories(p);
    return p;
  }();
  return d;
}

// The same lines TablePages lays out, at the positions the page model gives them.
void bare_pages(const std::string& path, int pages) {
  std::string err;
  auto doc = platform::open_pdf_document(path, {}, &err);
  platform::Canvas& c0 = doc->canvas();
  int lines = 0;
  auto mx = [](double mm) { return static_cast<int>(std::nearbyint(mm * 96 / 25.4)); };
  for (int page = 1; page <= pages; ++page) {
    if (page > 1) doc->new_page();
    platform::Canvas& c = doc->canvas();
    c.set_font(platform::make_font(8, true));
    c.text_out(300, 13, "Benchmark table");
    c.set_font(platform::make_font(8, false));
    c.text_out(11, 13, "16 Dec 2026");
    std::string pg = fmt::format("Page : {}", page);
    c.text_out(763 - c.text_width(pg), 13, pg);
    c.line(11, 26, 763, 26);
    for (int y = 39; y + 13 <= 1122; y += 13) {
      c.text_out(mx(5), y, fmt::format("NODE{:05}", lines));
      c.text_out(mx(60) - c.text_width("BACKUP") / 2, y, "BACKUP");
      std::string n = std::to_string(lines * 4096);
      c.text_out(mx(110) - c.text_width(n), y, n);
      c.draw_text({mx(120), y, mx(160), y + 13}, "2026-12-16 06:00:00", platform::kTextClip);
      c.draw_text({mx(160), y, mx(200), y + 130}, "Completed", platform::kTextCenter | platform::kTextClip);
      ++lines;
    }
  }
  (void)c0;
  doc->finish(&err);
}

std::string model_pages(int target, int pages) {
  reporting::PageModel pm;
  pm.buildtarget = target;
  pm.report_dir = bench_dir().string() + "/";
  pm.printhead = "Benchmark table";
  reporting::TablePages src(pages);
  return pm.goprint(src);
}

void BM_PageModelPdf200(benchmark::State& state) {
  for (auto _ : state) {
    std::string p = model_pages(reporting::kTargetPdf, 200);
    if (p.empty()) state.SkipWithError("no PDF");
    fs::remove(p);
  }
}

void BM_BareCanvasPdf200(benchmark::State& state) {
  std::string path = (bench_dir() / "bare.pdf").string();
  for (auto _ : state) {
    bare_pages(path, 200);
    fs::remove(path);
  }
}

long max_rss_kb() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss;
}

// Peak memory after a short document and after one several times as long.
void BM_MemoryAsPagesGrow(benchmark::State& state) {
  int target = static_cast<int>(state.range(0));
  int small = target == reporting::kTargetRtf ? 10 : 50;
  for (auto _ : state) {
    fs::remove(model_pages(target, small));
    long after_small = max_rss_kb();
    fs::remove(model_pages(target, small * 4));
    long after_large = max_rss_kb();
    state.counters["rss_small_kb"] = static_cast<double>(after_small);
    state.counters["rss_large_kb"] = static_cast<double>(after_large);
    state.counters["growth_kb"] = static_cast<double>(after_large - after_small);
  }
}

BENCHMARK(BM_BareCanvasPdf200)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_PageModelPdf200)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(5);
BENCHMARK(BM_MemoryAsPagesGrow)->Arg(reporting::kTargetPdf)->Arg(reporting::kTargetRtf)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(bench_dir(), ec);
  return 0;
}
