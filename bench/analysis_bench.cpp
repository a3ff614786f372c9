// The analysis reports at the size of a 5,000-node server: the process and session analyses of
// 14 days of summary rows (a session per node and day, a process per hour), laid out on recorded
// pages, beside the same rows' slot arithmetic done the way the pages were first written (every
// slot looked at for every row); the storage accounting of 5,000 nodes in three pools beside one
// getfullrecord pass over the same keys (goal: within 2x); and the whole job of both analyses as
// the collector runs it: its selects through the stand-in's administrative client on a simulated
// 5,000-node server with 14 days of summary rows, then the slots, figures and PDF pages. The anchor
// of the job is the clients' own work: the collector's share of the job's wall time outside the
// client processes is printed for information (the clients are not the same work, so it has no goal), min / median / max over the runs
// (QORV_ANALYSIS_JOB_RUNS, 5 unless told), with the time cairo takes to write the pages, and again
// for the job on pages that are only recorded. The PDF engine's time in the job (its canvas's calls
// and the page writing) is set against a plain cairo and pango program that replays the same
// drawing calls, kept from one more run of the job, onto a PDF (checked equal to the engine's but
// for the creation date before timing), goal at most 1.2x. QORV_ANALYSIS_JOB_KEEP=folder keeps the job's PDF
// and QORV_ANALYSIS_DUMP=folder every drawing call of the session and process pages and of the
// job's recorded pages, to compare two builds' pages.
#include <benchmark/benchmark.h>

#include "bench/bench_support.h"

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cmath>
#include <iterator>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <cairo-pdf.h>
#include <cairo.h>
#include <fmt/format.h>
#include <pango/pangocairo.h>

#include "core/base/service_env.h"
#include "core/channel/client_invocation.h"
#include "core/daydb/day_database.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/canvas/cairo_canvas.h"
#include "platform/canvas/recording_canvas.h"
#include "platform/text/cp1252.h"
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

// A document the engines keep hold of after the page model is done with it.
class ForwardedDocument : public platform::PageDocument {
 public:
  explicit ForwardedDocument(std::shared_ptr<platform::PageDocument> d) : d_(std::move(d)) {}
  platform::Canvas& canvas() override { return d_->canvas(); }
  void new_page() override { d_->new_page(); }
  void set_landscape(bool on) override { d_->set_landscape(on); }
  double page_width_mm() const override { return d_->page_width_mm(); }
  double page_height_mm() const override { return d_->page_height_mm(); }
  double left_margin_mm() const override { return d_->left_margin_mm(); }
  int input_dpi() const override { return d_->input_dpi(); }
  bool finish(std::string* err) override { return d_->finish(err); }

 private:
  std::shared_ptr<platform::PageDocument> d_;
};

class RecordingEngines : public reporting::PageEngines {
 public:
  std::unique_ptr<platform::PageDocument> open_pdf(const std::string&, const platform::PageSetup& setup,
                                                   std::string*) override {
    last = std::make_shared<platform::RecordingDocument>(setup);
    return std::make_unique<ForwardedDocument>(last);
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

constexpr const char* kPassword = "Bench1pw";
constexpr platform::TDateTime kJobTime = 46372.0 + 6.0 / 24 + 5.0 / 1440;  // 2026-12-16 06:05

// The drawing calls the job makes on the PDF engine's canvas, page by page, as they reached it
// (laid out with the engine's own text measures), and each page's orientation.
struct DrawCall {
  enum Kind { plain_text, turned_text, boxed_text, line, polyline, rectangle, round_rect, fill_rect };
  Kind kind = plain_text;
  platform::PxRect r;  // text: (x, y); line: (x1, y1, x2, y2)
  int ew = 0, eh = 0;  // round_rect's ellipse
  unsigned flags = 0;
  std::string text;
  std::vector<platform::PxPoint> points;
  platform::Font font;
  platform::Pen pen;
  platform::Brush brush;
};
struct DrawnPage {
  bool landscape = false;
  std::vector<DrawCall> calls;
};
struct DrawnDocument {
  std::string path;  // the PDF our engine wrote
  platform::PageSetup setup;
  std::vector<DrawnPage> pages;
};

using clk = std::chrono::steady_clock;

// The engine's canvas behind one that times every call on it (the wrapper's own copying of the
// pen, brush and font outside the time) and, when asked, keeps the drawing calls.
class EngineCanvas final : public platform::Canvas {
 public:
  EngineCanvas(platform::Canvas& c, double* seconds, DrawnDocument* keep)
      : Canvas(c.dpi()), c_(c), s_(seconds), keep_(keep) {}

 private:
  template <class F>
  auto timed(F&& f) {
    c_.set_font(font());
    c_.set_pen(pen());
    c_.set_brush(brush());
    const auto t0 = clk::now();
    auto v = f();
    *s_ += std::chrono::duration<double>(clk::now() - t0).count();
    return v;
  }
  DrawCall& kept(DrawCall::Kind k, platform::PxRect r) {
    static DrawCall none;
    if (!keep_) return none = DrawCall{};
    DrawCall& c = keep_->pages.back().calls.emplace_back();
    c.kind = k;
    c.r = r;
    c.font = font();
    c.pen = pen();
    c.brush = brush();
    return c;
  }

 public:
  int text_width(std::string_view t) override {
    return timed([&] { return c_.text_width(t); });
  }
  int text_height(std::string_view t) override {
    return timed([&] { return c_.text_height(t); });
  }
  platform::TextExtent measure(std::string_view t, int width, bool wrap) override {
    return timed([&] { return c_.measure(t, width, wrap); });
  }
  void text_out(int x, int y, std::string_view t) override {
    kept(DrawCall::plain_text, {x, y, 0, 0}).text = t;
    timed([&] { return c_.text_out(x, y, t), 0; });
  }
  void text_out_270(int x, int y, std::string_view t) override {
    kept(DrawCall::turned_text, {x, y, 0, 0}).text = t;
    timed([&] { return c_.text_out_270(x, y, t), 0; });
  }
  void draw_text(const platform::PxRect& r, std::string_view t, unsigned flags) override {
    DrawCall& k = kept(DrawCall::boxed_text, r);
    k.text = t;
    k.flags = flags;
    timed([&] { return c_.draw_text(r, t, flags), 0; });
  }
  void line(int x1, int y1, int x2, int y2) override {
    kept(DrawCall::line, {x1, y1, x2, y2});
    timed([&] { return c_.line(x1, y1, x2, y2), 0; });
  }
  void polyline(const std::vector<platform::PxPoint>& points) override {
    kept(DrawCall::polyline, {}).points = points;
    timed([&] { return c_.polyline(points), 0; });
  }
  void rectangle(const platform::PxRect& r) override {
    kept(DrawCall::rectangle, r);
    timed([&] { return c_.rectangle(r), 0; });
  }
  void round_rect(const platform::PxRect& r, int ew, int eh) override {
    DrawCall& k = kept(DrawCall::round_rect, r);
    k.ew = ew;
    k.eh = eh;
    timed([&] { return c_.round_rect(r, ew, eh), 0; });
  }
  void fill_rect(const platform::PxRect& r) override {
    kept(DrawCall::fill_rect, r);
    timed([&] { return c_.fill_rect(r), 0; });
  }
  void begin_figure() override { c_.begin_figure(); }
  void end_figure() override { c_.end_figure(); }

 private:
  platform::Canvas& c_;
  double* s_;
  DrawnDocument* keep_;
};

// The engine's document with the time it takes to write each finished page (and the last one at
// the end) and its canvas's time; when asked, the drawing calls.
class EngineDocument final : public platform::PageDocument {
 public:
  EngineDocument(std::unique_ptr<platform::PageDocument> d, double* page_writing, double* engine, DrawnDocument* keep)
      : d_(std::move(d)), canvas_(d_->canvas(), engine, keep), page_writing_(page_writing), engine_(engine),
        keep_(keep) {
    if (keep_) keep_->pages.push_back({d_->page_width_mm() > d_->page_height_mm(), {}});
  }
  platform::Canvas& canvas() override { return canvas_; }
  void new_page() override {
    timed([&] { d_->new_page(); });
    if (keep_) keep_->pages.push_back({d_->page_width_mm() > d_->page_height_mm(), {}});
  }
  void set_landscape(bool on) override {
    // The engine takes a new size only for a page not yet drawn on.
    const auto* cairo = dynamic_cast<const platform::CairoCanvas*>(&d_->canvas());
    if (keep_ && cairo && !cairo->drawn()) keep_->pages.back().landscape = on;
    d_->set_landscape(on);
  }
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
    const auto t0 = clk::now();
    f();
    const double s = std::chrono::duration<double>(clk::now() - t0).count();
    *page_writing_ += s;
    *engine_ += s;
  }
  std::unique_ptr<platform::PageDocument> d_;
  EngineCanvas canvas_;
  double* page_writing_;
  double* engine_;
  DrawnDocument* keep_;
};

// The real PDF engine, with the time cairo takes to write each finished page (and the last one
// at the end) kept apart from the drawing, and the time of all the engine's work (its canvas's
// calls and the page writing); with `keep`, every document's drawing calls.
class TimedPdfEngines : public reporting::PageEngines {
 public:
  std::unique_ptr<platform::PageDocument> open_pdf(const std::string& path, const platform::PageSetup& setup,
                                                   std::string* err) override {
    std::unique_ptr<platform::PageDocument> d = PageEngines::open_pdf(path, setup, err);
    if (!d) return nullptr;
    DrawnDocument* k = nullptr;
    if (keep) {
      k = &keep->emplace_back();
      k->path = path;
      k->setup = setup;
    }
    return std::make_unique<EngineDocument>(std::move(d), &page_writing, &engine, k);
  }
  double page_writing = 0, engine = 0;
  std::vector<DrawnDocument>* keep = nullptr;
};

// The anchor of the PDF engine: the simplest program that draws the same calls with cairo and
// pango itself onto a PDF surface of the same pages. Each text is laid out once as it is drawn,
// on one layout of a context set up as the engine's (unhinted metrics: the text lies where it
// was measured); pens, brushes and the pixel-to-point scale as the engine's.
void replay_pdf(const DrawnDocument& doc, const std::string& path) {
  constexpr double kPointsPerMm = 72.0 / 25.4;
  const platform::PageSetup& st = doc.setup;
  auto width_mm = [&](bool landscape) { return landscape ? st.height_mm : st.width_mm; };
  auto height_mm = [&](bool landscape) { return landscape ? st.width_mm : st.height_mm; };
  cairo_surface_t* surface = cairo_pdf_surface_create(path.c_str(), width_mm(st.landscape) * kPointsPerMm,
                                                      height_mm(st.landscape) * kPointsPerMm);
  cairo_pdf_surface_set_metadata(surface, CAIRO_PDF_METADATA_CREATOR, "Qorvane");
  cairo_t* cr = cairo_create(surface);
  PangoContext* context = pango_cairo_create_context(cr);
  cairo_font_options_t* fo = cairo_font_options_create();
  cairo_font_options_set_hint_metrics(fo, CAIRO_HINT_METRICS_OFF);
  cairo_font_options_set_hint_style(fo, CAIRO_HINT_STYLE_NONE);
  pango_cairo_context_set_font_options(context, fo);
  cairo_font_options_destroy(fo);
  PangoLayout* layout = pango_layout_new(context);

  auto colour = [&](platform::WinColor c) {
    cairo_set_source_rgb(cr, (c & 0xFF) / 255.0, ((c >> 8) & 0xFF) / 255.0, ((c >> 16) & 0xFF) / 255.0);
  };
  auto stroke = [&](const platform::Pen& p) {
    const double w = platform::Canvas::pen_pixels(p);
    colour(p.color);
    cairo_set_line_width(cr, w);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
    if (p.style == platform::PenStyle::dash) {
      const double d[] = {std::max(3.0 * w, 6.0), std::max(w, 2.0)};
      cairo_set_dash(cr, d, 2, 0);
    } else if (p.style == platform::PenStyle::dot) {
      const double d[] = {std::max(w, 1.0), std::max(w, 2.0)};
      cairo_set_dash(cr, d, 2, 0);
    } else {
      cairo_set_dash(cr, nullptr, 0, 0);
    }
    cairo_stroke(cr);
  };
  // The text laid out in its font, on one line (width < 0) or wrapped; its pixel size.
  auto lay_out = [&](const DrawCall& c, int width, int align, int& w, int& h) {
    pango_cairo_update_layout(cr, layout);  // the context follows the transformation (a turned text's)
    PangoFontDescription* desc = pango_font_description_new();
    pango_font_description_set_family(desc, c.font.name == "Arial" || c.font.name.empty() ? "Liberation Sans"
                                                                                          : c.font.name.c_str());
    pango_font_description_set_weight(desc, c.font.bold ? PANGO_WEIGHT_BOLD : PANGO_WEIGHT_NORMAL);
    pango_font_description_set_absolute_size(desc, std::nearbyint(c.font.size_pt * st.dpi / 72.0) * PANGO_SCALE);
    pango_layout_set_font_description(layout, desc);
    pango_font_description_free(desc);
    const std::string utf8 = platform::cp1252_to_utf8(c.text);
    pango_layout_set_text(layout, utf8.data(), static_cast<int>(utf8.size()));
    pango_layout_set_width(layout, width < 0 ? -1 : width * PANGO_SCALE);
    if (width >= 0) pango_layout_set_wrap(layout, PANGO_WRAP_WORD);
    pango_layout_set_alignment(layout, align == 1 ? PANGO_ALIGN_CENTER : align == 2 ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT);
    pango_layout_get_pixel_size(layout, &w, &h);
  };
  auto show = [&](const DrawCall& c, double x, double y) {
    colour(c.font.color);
    cairo_move_to(cr, x, y);
    pango_cairo_show_layout(cr, layout);
  };
  for (size_t p = 0; p < doc.pages.size(); ++p) {
    const DrawnPage& page = doc.pages[p];
    if (p > 0) cairo_show_page(cr);
    cairo_pdf_surface_set_size(surface, width_mm(page.landscape) * kPointsPerMm, height_mm(page.landscape) * kPointsPerMm);
    cairo_identity_matrix(cr);
    cairo_scale(cr, 72.0 / st.dpi, 72.0 / st.dpi);
    cairo_translate(cr, st.left_margin_mm * st.dpi / 25.4, 0);
    for (const DrawCall& c : page.calls) {
      const platform::PxRect& r = c.r;
      const double o = platform::Canvas::pen_pixels(c.pen) % 2 ? 0.5 : 0.0;
      int w = 0, h = 0;
      switch (c.kind) {
        case DrawCall::plain_text:
          lay_out(c, -1, 0, w, h);
          if (!c.brush.clear) {
            colour(c.brush.color);
            cairo_rectangle(cr, r.left, r.top, w, h);
            cairo_fill(cr);
          }
          show(c, r.left, r.top);
          break;
        case DrawCall::turned_text:
          cairo_save(cr);
          cairo_translate(cr, r.left, r.top);
          cairo_rotate(cr, M_PI / 2);
          lay_out(c, -1, 0, w, h);
          if (!c.brush.clear) {
            colour(c.brush.color);
            cairo_rectangle(cr, 0, 0, w, h);
            cairo_fill(cr);
          }
          show(c, 0, 0);
          cairo_restore(cr);
          break;
        case DrawCall::boxed_text: {
          const int align = (c.flags & platform::kTextCenter) ? 1 : (c.flags & platform::kTextRight) ? 2 : 0;
          const bool wrap = (c.flags & platform::kTextWordBreak) != 0;
          lay_out(c, wrap ? std::max(r.width(), 1) : -1, align, w, h);
          const int x = wrap || align == 0 ? r.left : align == 1 ? r.left + (r.width() - w) / 2 : r.right - w;
          cairo_save(cr);
          if (c.flags & platform::kTextClip) {
            cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
            cairo_clip(cr);
          }
          if (!c.brush.clear) {
            colour(c.brush.color);
            cairo_rectangle(cr, wrap ? r.left : x, r.top, wrap ? r.width() : w, h);
            cairo_fill(cr);
          }
          show(c, x, r.top);
          cairo_restore(cr);
          break;
        }
        case DrawCall::line:
          cairo_new_path(cr);
          cairo_move_to(cr, r.left + o, r.top + o);
          cairo_line_to(cr, r.right + o, r.bottom + o);
          stroke(c.pen);
          break;
        case DrawCall::polyline:
          if (c.points.size() < 2) break;
          cairo_new_path(cr);
          cairo_move_to(cr, c.points[0].x + o, c.points[0].y + o);
          for (size_t i = 1; i < c.points.size(); ++i) cairo_line_to(cr, c.points[i].x + o, c.points[i].y + o);
          cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
          stroke(c.pen);
          break;
        case DrawCall::fill_rect:
        case DrawCall::rectangle: {
          if (r.width() <= 0 || r.height() <= 0) break;
          if (!c.brush.clear) {
            colour(c.brush.color);
            cairo_new_path(cr);
            cairo_rectangle(cr, r.left, r.top, r.width(), r.height());
            cairo_fill(cr);
          }
          if (c.kind == DrawCall::fill_rect) break;
          const double pw = platform::Canvas::pen_pixels(c.pen);
          cairo_new_path(cr);
          cairo_rectangle(cr, r.left + pw / 2, r.top + pw / 2, std::max(r.width() - pw, 0.0), std::max(r.height() - pw, 0.0));
          stroke(c.pen);
          break;
        }
        case DrawCall::round_rect: {
          if (r.width() <= 0 || r.height() <= 0) break;
          const double pw = platform::Canvas::pen_pixels(c.pen);
          const double left = r.left + pw / 2, top = r.top + pw / 2;
          const double width = std::max(r.width() - pw, 0.0), height = std::max(r.height() - pw, 0.0);
          const double rad = std::min({c.ew / 2.0, c.eh / 2.0, width / 2, height / 2});
          cairo_new_path(cr);
          if (rad <= 0) {
            cairo_rectangle(cr, left, top, width, height);
          } else {
            cairo_arc(cr, left + width - rad, top + rad, rad, -M_PI / 2, 0);
            cairo_arc(cr, left + width - rad, top + height - rad, rad, 0, M_PI / 2);
            cairo_arc(cr, left + rad, top + height - rad, rad, M_PI / 2, M_PI);
            cairo_arc(cr, left + rad, top + rad, rad, M_PI, 3 * M_PI / 2);
            cairo_close_path(cr);
          }
          if (!c.brush.clear) {
            colour(c.brush.color);
            cairo_fill_preserve(cr);
          }
          stroke(c.pen);
          break;
        }
      }
    }
  }
  g_object_unref(layout);
  g_object_unref(context);
  cairo_destroy(cr);
  cairo_surface_finish(surface);
  const cairo_status_t status = cairo_surface_status(surface);
  cairo_surface_destroy(surface);
  if (status != CAIRO_STATUS_SUCCESS) {
    std::fprintf(stderr, "the plain replay could not write %s: %s\n", path.c_str(), cairo_status_to_string(status));
    std::abort();
  }
}

// A PDF's bytes without its creation date, which is the time it was written.
std::string pdf_without_date(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const size_t at = s.find("/CreationDate");
  if (at != std::string::npos) s.erase(at, s.find('\n', at) - at);
  return s;
}

// One run's figures. The collector's own time is the job's wall time less the wall time it waited
// on a client (in the selects, less its own CPU there: reading and parsing the client's output).
struct JobRun {
  double wall = 0, select_wall = 0, self_cpu = 0, select_cpu = 0, clients_cpu = 0, page_writing = 0, engine = 0;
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
    std::vector<double> engine_runs;  // the last series' PDF engine times
    // Runs the job on engines, prints each run and the runs' figures; the median share.
    // keep_first: the first run's PDF; dump_first: the first run's recorded pages (QORV_ANALYSIS_DUMP).
    // engine: the PDF engine's time (its canvas's calls and the page writing), kept per run.
    // after_run: what to do after each run (the PDF engine's anchor, side by side with it).
    auto series = [&](const char* label, reporting::PageEngines& engines, double* page_writing, double* engine,
                      bool keep_first, const RecordingEngines* dump_first, const std::function<void()>& after_run) {
      reporting::AnalysisReport module(aenv, &engines);
      module.report_dir = reports.string() + "/";
      std::vector<JobRun> runs;
      for (int k = 0; k < job_runs(); ++k) {
        run = JobRun{};
        if (page_writing) *page_writing = 0;
        if (engine) *engine = 0;
        const double self0 = cpu_seconds(RUSAGE_SELF), children0 = cpu_seconds(RUSAGE_CHILDREN);
        const auto t0 = clk::now();
        // On a thread of its own, as the report worker runs a job.
        std::thread worker([&] { path = module.buildreport(job); });
        worker.join();
        run.wall = std::chrono::duration<double>(clk::now() - t0).count();
        run.self_cpu = cpu_seconds(RUSAGE_SELF) - self0;
        run.clients_cpu = cpu_seconds(RUSAGE_CHILDREN) - children0;
        run.page_writing = page_writing ? *page_writing : 0;
        run.engine = engine ? *engine : 0;
        runs.push_back(run);
        std::error_code ec;
        const auto pdf_size = path.empty() ? 0 : fs::file_size(path, ec);
        std::printf("analysis job run %d, %s: %s (%.1f MB); wall %.2f s, of it %.2f s in the selects; CPU collector "
                    "%.2f s (%.2f s in the selects), clients %.2f s: collector %.2f s of the wall time outside the "
                    "clients (%.2f s of it cairo writing the pages) = %.1f %%; collector share of the "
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
        if (after_run) after_run();
      }
      std::vector<double> share, cpu_share, wall, own, pages;
      engine_runs.clear();
      for (const JobRun& r : runs) {
        share.push_back(r.share_of_wall());
        cpu_share.push_back(r.share_of_cpu());
        wall.push_back(r.wall);
        own.push_back(r.own_wall());
        pages.push_back(r.page_writing);
        engine_runs.push_back(r.engine);
      }
      std::vector<double> sorted = share;
      std::sort(sorted.begin(), sorted.end());
      const double median = sorted.empty() ? 100 : sorted[sorted.size() / 2];
      std::printf("analysis job (process and session analyses, %d nodes, %d days), %s, %zu runs, min / median / max: "
                  "wall %s s, collector outside the clients %s s (cairo writing the pages %s s), its share of the "
                  "wall time %s %%; share of the CPU %s %%\n",
                  kNodes, kDays, label, runs.size(), min_med_max(wall, "{:.2f}").c_str(),
                  min_med_max(own, "{:.2f}").c_str(), min_med_max(pages, "{:.2f}").c_str(),
                  min_med_max(share, "{:.1f}").c_str(),
                  min_med_max(cpu_share, "{:.1f}").c_str());
      std::fflush(stdout);
      return median;
    };
    // The PDF engine's anchor: a plain replay of the same drawing calls. One run of the job keeps
    // them (and its PDF), the replay's PDF is checked against that one, then a replay is timed
    // after each run of the PDF series, on a thread of its own as the job draws (pango's fonts are
    // the thread's).
    std::vector<DrawnDocument> drawn;
    {
      TimedPdfEngines keeping;
      keeping.keep = &drawn;
      reporting::AnalysisReport module(aenv, &keeping);
      module.report_dir = reports.string() + "/";
      std::thread worker([&] { path = module.buildreport(job); });
      worker.join();
    }
    const std::string plain_pdf = (root / "plain.pdf").string();
    size_t calls = 0, pages = 0;
    for (const DrawnDocument& d : drawn) {
      pages += d.pages.size();
      for (const DrawnPage& p : d.pages) calls += p.calls.size();
      replay_pdf(d, plain_pdf);
      const std::string ours = pdf_without_date(d.path), theirs = pdf_without_date(plain_pdf);
      if (ours != theirs) {
        size_t at = 0;
        while (at < ours.size() && at < theirs.size() && ours[at] == theirs[at]) ++at;
        std::fprintf(stderr, "the plain replay's PDF differs from the engine's (%s) at byte %zu of %zu / %zu\n",
                     d.path.c_str(), at, ours.size(), theirs.size());
        std::abort();
      }
      std::error_code ec;
      fs::remove(d.path, ec);
    }
    std::vector<double> replay_times;
    auto replay = [&] {
      const auto t0 = clk::now();
      std::thread worker([&] {
        for (const DrawnDocument& d : drawn) replay_pdf(d, plain_pdf);
      });
      worker.join();
      replay_times.push_back(std::chrono::duration<double>(clk::now() - t0).count());
      std::error_code ec;
      fs::remove(plain_pdf, ec);
    };

    TimedPdfEngines pdf;
    const double median = series("PDF", pdf, &pdf.page_writing, &pdf.engine, true, nullptr,
                                 drawn.empty() ? std::function<void()>() : std::function<void()>(replay));
    const std::vector<double> engine_times = engine_runs;
    if (!drawn.empty()) {
      auto median_of = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
      };
      std::printf("analysis job's PDF engine (%zu documents, %zu pages, %zu drawing calls, PDFs equal but for the "
                  "date), min / median / max: engine %s s, plain cairo and pango replay %s s\n",
                  drawn.size(), pages, calls, min_med_max(engine_times, "{:.3f}").c_str(),
                  min_med_max(replay_times, "{:.3f}").c_str());
      print_figure("analysis job: PDF engine / plain cairo and pango replay of its calls (median)",
                   median_of(engine_times), median_of(replay_times), "s", 1.2);
    }
    // The same job on pages that are only recorded (no text laid out, nothing written): how much
    // of the collector's share is the PDF engine's.
    RecordingEngines recorded;
    const double recorded_median = series("pages recorded, not drawn", recorded, nullptr, nullptr, false, &recorded, {});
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
