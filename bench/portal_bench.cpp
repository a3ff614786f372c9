// The portals' docmd1 against a bare protocol exchange: a fake collector on loopback answers a
// 5,000-row reply; docmd1 (request fields, exchange, rows into a work table) is timed against a
// plain program of the same work (the same exchange, the reply cut into cell views; checked cell
// for cell), goal at most 1.3x; the bare exchange alone is printed beside it. Then the memory a 20 MB rows
// reply takes once parsed, against its size (goal under 3x).
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <fmt/format.h>
#include <malloc.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/row_text.h"
#include "core/text/work_table.h"
#include "core/wire/protocol_client.h"
#include "core/wire/wire_format.h"
#include "platform/net/tcp_server.h"
#include "portals/portal_client.h"
#include "portals/portal_run.h"

namespace {

using namespace qorv;

// Rows shaped like a node select: name, domain, platform, level, a date, three numbers.
std::string rows_reply(size_t min_bytes) {
  std::string out;
  for (int i = 0; out.size() < min_bytes; ++i) {
    out += "NODE_" + std::to_string(100000 + i) + "\x07STANDARD\x07WinNT\x07" "8.1.10.0\x07" "2026-12-16 05:59:00.000000\x07";
    out += std::to_string(i * 37 % 100000) + "\x07" + std::to_string(i % 7) + "\x07YES\x07\x06";
  }
  return out;
}

std::string five_thousand_rows() {
  std::string out;
  for (int i = 0; i < 5000; ++i) {
    out += "NODE_" + std::to_string(100000 + i) + "\x07STANDARD\x07WinNT\x07" "8.1.10.0\x07" "2026-12-16 05:59:00.000000\x07";
    out += std::to_string(i * 37 % 100000) + "\x07" + std::to_string(i % 7) + "\x07YES\x07\x06";
  }
  return out;
}

struct Fake {
  platform::TcpServer server;
  uint16_t port = 0;
  std::string reply = five_thousand_rows();
  Fake() {
    std::string err;
    server.activate({{"127.0.0.1", 0, false}},
                    [this](platform::Connection& c) {
                      char hb[12];
                      if (!c.read_exact(hb, 12, 5000)) return;
                      core::tsockhead h = core::tsockhead::from_bytes(std::string_view(hb, 12));
                      std::string p(static_cast<size_t>(h.len), '\0');
                      if (!c.read_exact(p.data(), p.size(), 5000)) return;
                      const std::string out = core::frame(h, reply);
                      c.write_all(out.data(), out.size());
                    },
                    &err);
    port = server.bound().at(0).port;
  }
};

Fake& fake() {
  static Fake f;
  return f;
}

void BM_bare_exchange(benchmark::State& state) {
  core::ClientOptions o;
  o.port = fake().port;
  core::ProtocolClient c(o);
  for (auto _ : state) {
    core::ClientReply r = c.request("S\x07\x07select node_name from nodes\x07\x07\x07\x07\x07", 63, 7);
    benchmark::DoNotOptimize(r.payload.data());
  }
}
BENCHMARK(BM_bare_exchange)->Unit(benchmark::kMillisecond);

void BM_docmd1_rows(benchmark::State& state) {
  portals::PortalClient c(portals::PortalKind::Admin, portals::CollectorTarget{"127.0.0.1", fake().port}, nullptr);
  portals::RequestCredentials cred{"SRV1", "ADMIN", "PW"};
  for (auto _ : state) {
    core::WorkTable g;
    auto r = c.docmd1("S", "select node_name from nodes", "", "", "", &g, &cred);
    if (r.result != 5000) state.SkipWithError("not 5000 rows");
    // A view: cell() would make a string of every cell at its first use, which is the page's
    // choice and not docmd1's work.
    benchmark::DoNotOptimize(g.cell_view(0, 4999).data());
  }
}
BENCHMARK(BM_docmd1_rows)->Unit(benchmark::kMillisecond);

// The plain program of docmd1's work: the same exchange, then the reply cut into a table of
// cell views (a cell ends at each separator, a row at each row end).
struct PlainTable {
  std::string text;
  std::vector<std::string_view> cells;
  std::vector<size_t> row_starts;  // index of each row's first cell
  int rows() const { return static_cast<int>(row_starts.size()); }
  std::string_view cell(int col, int row) const { return cells[row_starts[static_cast<size_t>(row)] + static_cast<size_t>(col)]; }
};

void plain_rows(std::string text, PlainTable& t) {
  t.text = std::move(text);
  t.cells.clear();
  t.row_starts.clear();
  const char* p = t.text.data();
  size_t start = 0;
  bool row_open = false;
  for (size_t i = 0; i < t.text.size(); ++i) {
    if (p[i] == core::delimit) {
      if (!row_open) t.row_starts.push_back(t.cells.size()), row_open = true;
      t.cells.emplace_back(p + start, i - start);
      start = i + 1;
    } else if (p[i] == core::rowdelimit) {
      row_open = false;
      start = i + 1;
    }
  }
}

void BM_plain_docmd1(benchmark::State& state) {
  core::ClientOptions o;
  o.port = fake().port;
  core::ProtocolClient c(o);
  PlainTable t;
  for (auto _ : state) {
    core::ClientReply r = c.request("S\x07\x07select node_name from nodes\x07\x07\x07\x07\x07", 63, 7);
    plain_rows(std::move(r.payload), t);
    if (t.rows() != 5000) state.SkipWithError("not 5000 rows");
    benchmark::DoNotOptimize(t.cell(0, 4999).data());
  }
}
BENCHMARK(BM_plain_docmd1)->Unit(benchmark::kMillisecond);

// The plain table holds what docmd1's table holds, cell for cell.
bool plain_matches_docmd1() {
  portals::PortalClient c(portals::PortalKind::Admin, portals::CollectorTarget{"127.0.0.1", fake().port}, nullptr);
  portals::RequestCredentials cred{"SRV1", "ADMIN", "PW"};
  core::WorkTable g;
  c.docmd1("S", "select node_name from nodes", "", "", "", &g, &cred);
  PlainTable t;
  plain_rows(fake().reply, t);
  if (g.row_count() != t.rows()) return false;
  for (int r = 0; r < t.rows(); ++r)
    for (int col = 0; col < g.col_count(); ++col)
      if (g.cell_view(col, r) != t.cell(col, r)) return false;
  return true;
}

// docmd1, its plain program and the bare exchange timed in turn, 40 calls each a round, over 31
// rounds; the medians compared (one after the other, a loaded loopback moved each by 2-4x).
void print_interleaved() {
  if (!plain_matches_docmd1()) {
    std::printf("the plain table differs from docmd1's: no figure\n");
    return;
  }
  portals::PortalClient pc(portals::PortalKind::Admin, portals::CollectorTarget{"127.0.0.1", fake().port}, nullptr);
  portals::RequestCredentials cred{"SRV1", "ADMIN", "PW"};
  core::ClientOptions o;
  o.port = fake().port;
  core::ProtocolClient bare(o);
  PlainTable t;
  const auto docmd1 = [&] {
    core::WorkTable g;
    pc.docmd1("S", "select node_name from nodes", "", "", "", &g, &cred);
    benchmark::DoNotOptimize(g.cell_view(0, 4999).data());
  };
  const auto plain = [&] {
    core::ClientReply r = bare.request("S\x07\x07select node_name from nodes\x07\x07\x07\x07\x07", 63, 7);
    plain_rows(std::move(r.payload), t);
    benchmark::DoNotOptimize(t.cell(0, 4999).data());
  };
  const auto exchange = [&] {
    core::ClientReply r = bare.request("S\x07\x07select node_name from nodes\x07\x07\x07\x07\x07", 63, 7);
    benchmark::DoNotOptimize(r.payload.data());
  };
  std::vector<double> d, pl, ex;
  const auto round_ms = [](const auto& f) {
    const auto t0 = std::chrono::steady_clock::now();
    for (int i = 0; i < 40; ++i) f();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count() / 40;
  };
  for (int r = 0; r < 31; ++r) {
    d.push_back(round_ms(docmd1));
    pl.push_back(round_ms(plain));
    ex.push_back(round_ms(exchange));
  }
  const auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  };
  std::printf("docmd1 of 5,000 rows, medians of 31 rounds: docmd1 %.3f ms, plain exchange and table %.3f ms, bare "
              "exchange %.3f ms\n",
              median(d), median(pl), median(ex));
  bench::print_figure("portal docmd1 of 5,000 rows / plain exchange and table (wall)", median(d), median(pl), "ms", 1.3);
}

void BM_parse_rows(benchmark::State& state) {
  const std::string reply = five_thousand_rows();
  for (auto _ : state) {
    core::WorkTable g;
    portals::parse_rows_reply(reply, g);
    benchmark::DoNotOptimize(g.cell_view(0, 4999).data());
  }
}
BENCHMARK(BM_parse_rows)->Unit(benchmark::kMillisecond);

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (r.run_type == Run::RT_Iteration) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void print_ratio() const {
    auto a = times_.find("BM_docmd1_rows"), b = times_.find("BM_bare_exchange");
    if (a != times_.end() && b != times_.end() && b->second > 0)
      std::printf("docmd1 of 5,000 rows: %.2fx the bare exchange\n", a->second / b->second);
  }

 private:
  std::map<std::string, double> times_;
};

void print_memory() {
  const std::string reply = rows_reply(20u * 1000 * 1000);
  const size_t before = mallinfo2().uordblks;
  {
    core::WorkTable g;
    portals::parse_rows_reply(reply, g);
    const size_t used = mallinfo2().uordblks - before;
    const double ratio = static_cast<double>(used) / static_cast<double>(reply.size());
    std::printf("a %.1f MB rows reply (%d rows) parsed: %.1f MB, %.2fx its size (goal < 3) %s\n", reply.size() / 1e6,
                g.row_count(), used / 1e6, ratio, ratio < 3 ? "OK" : "OVER");
    bench::print_figure_line("portal 20 MB rows reply parsed: heap / its size", fmt::format("{:.1f} MB", used / 1e6),
                             fmt::format("{:.1f} MB", reply.size() / 1e6), ratio, "< 3", ratio < 3);
  }
}

}  // namespace

int main(int argc, char** argv) {
  portals::set_up_portal_heap();  // as the portal programs run
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio();
  print_interleaved();
  print_memory();
  benchmark::Shutdown();
  return 0;
}
