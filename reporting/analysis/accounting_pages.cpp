/*
 * Turns the storage accounting of a server into report pages: one function gives a line per node,
 * the other a short block or a single sheet row per server. Both get their lines and sums from
 * account() and then split on the build target, filling spreadsheet cells and returning early, or
 * drawing text on the page. Amounts stay whole numbers, with costs in hundredths, until they are
 * written out. Drawn text uses the local decimal separator, spreadsheet cells a fixed point. A
 * summary sheet for several servers depends on the caller passing the same SummarySheet each time
 * and asking for the heading on the first call.
 */
#include "reporting/analysis/accounting_pages.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/log/trace.h"
#include "platform/text/format_settings.h"
#include "reporting/storage_accounting.h"

namespace qorv::reporting {

namespace {

using platform::Canvas;
using platform::CellAlign;
using platform::CellType;

// Three blocks of four, one for each pool type, then the two total costs. The order has to match
// the value cells of a line, and the point in each text is where a header is split when it does
// not fit.
constexpr const char* kValueHeaders[14] = {"Avg.GB", "Avg.cost", "Max.GB", "Max.cost", "Avg.GB",   "Avg.cost", "Max.GB",
                                           "Max.cost", "Avg.GB", "Avg.cost", "Max.GB", "Max.cost", "Avg.cost", "Max.cost"};

struct Lines {
  std::vector<AccountingLine> lines;
  AccountingTotals sums;
};

// The sums are built from the very lines that are returned, so the summary texts and the table
// cannot disagree.
Lines account(const AnalysisEnv& env, int serv, const std::string& psel, const std::string& pmon) {
  Lines l;
  l.lines = account_nodes(env.accounting(serv), psel, pmon);
  for (const AccountingLine& a : l.lines) l.sums.add(a);
  return l;
}

// The summary texts of one pool type: (mean cost, maximum cost, mean GB, maximum GB).
struct TypeTexts {
  // type_texts fills these by position, and all four are strings, so a changed order would compile
  // and put costs where GB belong.
  std::string mean_cost, max_cost, mean_gb, max_gb;
};
TypeTexts type_texts(const AccountingTotals& s, int t, char dec) {
  return {money_text(s.mean_cost[t], dec), money_text(s.max_cost[t], dec), gb_text(s.mean_gb[t], dec),
          gb_text(s.max_gb[t], dec)};
}

// A cost cell as a number with two decimals, a GB cell as a whole number.
void cost_cell(PageModel& myp, int row, int col, int64_t hundredths) {
  // The point is fixed, whatever the local separator, because the cell is typed as a number and
  // not as text.
  myp.xlstextout(row, col, money_text(hundredths, '.'), CellAlign::center, CellType::money);
}
void gb_cell(PageModel& myp, int row, int col, int64_t gb) {
  myp.xlstextout(row, col, std::to_string(gb), CellAlign::center, CellType::integer);
}

}  // namespace

std::string accounting_period(platform::TDateTime now, const std::string& pmon) {
  // The month is counted from now by the offset in pmon, the same pmon that account() uses to
  // select the figures.
  return platform::format_datetime("mmmm yyyy", accounting_month(now, parse_month_offset(pmon)).first,
                                   platform::format_settings());
}

void buildandprint10(const AnalysisEnv& env, int serv, const std::string& psel, const std::string& pmon,
                     PageModel& myp) {
  core::trace("buildandprint10 started");
  const char dec = platform::format_settings().decimal_separator;
  const Lines acc = account(env, serv, psel, pmon);
  const AccountingTotals& s = acc.sums;
  const TypeTexts a = type_texts(s, 0, dec), p = type_texts(s, 1, dec), c = type_texts(s, 2, dec);
  const std::string texts[5] = {
      "Period : " + accounting_period(env.now(), pmon),
      fmt::format("Active data pools, avg. cost={}  max. cost={} avg. GB={}  max. GB={}", a.mean_cost, a.max_cost,
                  a.mean_gb, a.max_gb),
      fmt::format("Primary pools, avg. cost={}  max. cost={} avg. GB={}  max. GB={}", p.mean_cost, p.max_cost, p.mean_gb,
                  p.max_gb),
      fmt::format("Copy data pools, avg. cost={}  max. cost={} avg. GB={}  max. GB={}", c.mean_cost, c.max_cost,
                  c.mean_gb, c.max_gb),
      fmt::format("Total, avg. cost={}  max. cost={}", money_text(s.total_mean_cost, dec),
                  money_text(s.total_max_cost, dec))};

  if (myp.buildtarget == kTargetXlsx) {
    myp.xlssetcolumnwidth(0, 30);
    myp.xlssetcolumnwidth(1, 30);
    for (int r = 0; r < 5; ++r) myp.xlstextout(r, 0, texts[r], CellAlign::left, CellType::text);
    // Each pool type takes four columns after node and domain, so the groups start at 2, 6 and 10,
    // and the totals at 14.
    const std::pair<int, const char*> groups[] = {
        {2, "Active data pools"}, {6, "Primary pools"}, {10, "Copy pools"}, {14, "Total"}};
    for (auto [col, text] : groups) myp.xlstextout(5, col, text, CellAlign::left, CellType::text);
    for (int k = 0; k < 14; ++k) myp.xlstextout(6, k + 2, kValueHeaders[k], CellAlign::center, CellType::text);
    // Rows 0 to 4 hold the summary texts, 5 the group names and 6 the column headers.
    int row = 7;
    for (const AccountingLine& l : acc.lines) {
      myp.xlstextout(row, 0, l.node, CellAlign::left, CellType::text);
      myp.xlstextout(row, 1, l.domain, CellAlign::left, CellType::text);
      // For the last type, t = 2, the four cells land in columns 10 to 13, right before the totals
      // in 14 and 15.
      for (int t = 0; t < kPoolTypes; ++t) {
        gb_cell(myp, row, 2 + 4 * t, l.mean_gb[t]);
        cost_cell(myp, row, 3 + 4 * t, l.mean_cost[t]);
        gb_cell(myp, row, 4 + 4 * t, l.max_gb[t]);
        cost_cell(myp, row, 5 + 4 * t, l.max_cost[t]);
      }
      cost_cell(myp, row, 14, l.total_mean_cost);
      cost_cell(myp, row, 15, l.total_max_cost);
      ++row;
    }
    core::trace("buildandprint10 ended");
    return;
  }

  for (int i = 0; i < 4; ++i) {
    myp.printmillic(texts[i], 'N');
    myp.getnewline(1);
  }
  myp.printmillic(texts[4], 'B');
  myp.getnewline(2);

  // The table: the widest "<node> - <domain>" then 14 value columns, each text centred in its
  // column. When a header or a value is wider than its column, the headers wrap after their
  // "." and the table's font steps down to 8 points (further, to 6, while values still do not
  // fit); the line height stays the page's.
  const int job_size = myp.fontsize();
  std::vector<std::vector<std::string>> cells;
  cells.reserve(acc.lines.size());
  for (const AccountingLine& l : acc.lines) cells.push_back(l.cells(dec));
  int size = job_size, w = 0, cw = 1;
  bool wrap = false;
  // Measures the whole table at one size and tries again smaller if needed. From 12 points it goes
  // to 8, then 7, then 6. Above 8 only unwrapped headers are good enough to stop; from 8 down
  // wrapped ones will do. At 6 it stops whether or not the values fit, so the loop always ends.
  for (;;) {
    myp.setoption(1, size);
    myp.normfont();
    w = 0;
    // Measured anew in each round, as the names shrink with the font and leave more room for the
    // values.
    for (const AccountingLine& l : acc.lines) w = std::max(w, myp.gettextwidth(l.node + " - " + l.domain));
    w += 3;
    // With a page width of 277 and a widest name of 64, w is 67 and each column gets (277 - 67) /
    // 14 = 15. The lower bound of 1 keeps the width positive when the names take up the whole
    // page.
    cw = std::max(1, (myp.getwidth() - w) / 14);
    // Pixels, with a millimetre between neighbours.
    const int room = myp.millix(cw) - myp.millix(1);
    Canvas& c = myp.canvas();
    int widest_value = 0, widest_header = 0, widest_part = 0;
    // The first two cells of a line are the node and domain, which are measured above as one text,
    // so the values start at 2.
    for (const auto& row : cells)
      for (size_t k = 2; k < row.size(); ++k) widest_value = std::max(widest_value, c.text_width(row[k]));
    for (const char* h : kValueHeaders) {
      const std::string_view t(h);
      const size_t dot = t.find('.');
      widest_header = std::max(widest_header, c.text_width(t));
      // "Avg.cost" is measured as "Avg." and "cost". A header without a point would give an empty
      // first part and the whole text as the second, since npos + 1 is 0.
      widest_part = std::max({widest_part, c.text_width(t.substr(0, dot + 1)), c.text_width(t.substr(dot + 1))});
    }
    const bool fits = widest_value <= room && widest_header <= room;
    const bool fits_wrapped = widest_value <= room && widest_part <= room;
    // Set in every round, so after the loop it holds for the size finally chosen.
    wrap = widest_header > room;
    if (fits || size <= 6 || (size <= 8 && fits_wrapped)) break;
    size = size > 8 ? 8 : size - 1;
  }
  if (size != job_size || wrap)
    core::trace(fmt::format("buildandprint10 table at {} pt{}", size, wrap ? ", headers on two lines" : ""));
  // Left edge of value column k, counted from 1. With w = 67 and cw = 15, column 1 starts at 67
  // and column 14 at 262, ending at the page width of 277.
  auto x = [&](int k) { return (k - 1) * cw + w; };
  auto mid = [&](int k) { return x(k) + cw / 2.0; };
  const std::pair<int, const char*> groups[] = {
      {1, "Active data pools"}, {5, "Primary pools"}, {9, "Copy pools"}, {13, "Total"}};
  for (auto [k, text] : groups) {
    // A pool group spans four columns and the total only two: with the same numbers, 67 to 127 for
    // the first and 247 to 277 for the last. The rule below is a unit shorter at both ends, which
    // leaves a gap between neighbouring groups.
    const int from = x(k), to = (k == 13 ? x(14) : x(k + 3)) + cw;
    myp.printmillia((from + to) / 2.0, text, 'B');
    myp.printmilliunderline(from + 1, to - 1);
  }
  myp.getnewline(1);
  // The headers are drawn without a background: it would cover the group rules above them.
  const platform::Brush keep_brush = myp.canvas().brush();
  myp.canvas().set_brush({platform::kWhite, true});
  if (wrap) {
    for (int k = 1; k <= 14; ++k) {
      const std::string_view t(kValueHeaders[k - 1]);
      myp.printmillia(mid(k), t.substr(0, t.find('.') + 1), 'N');
    }
    myp.getnewline(1);
    for (int k = 1; k <= 14; ++k) {
      const std::string_view t(kValueHeaders[k - 1]);
      myp.printmillia(mid(k), t.substr(t.find('.') + 1), 'N');
    }
  } else {
    for (int k = 1; k <= 14; ++k) myp.printmillia(mid(k), kValueHeaders[k - 1], 'N');
  }
  // Put back before the rows, so that the white brush serves the headers only.
  myp.canvas().set_brush(keep_brush);
  myp.getnewline(2);
  int n = 0;
  for (size_t i = 0; i < acc.lines.size(); ++i) {
    const AccountingLine& l = acc.lines[i];
    // Every second row is shaded, starting with the second one. The shade is drawn before the
    // texts, which would otherwise lie under it.
    if (n % 2 == 1) myp.grayrect(1);
    myp.printmilli(0, l.node + " - " + l.domain, 'N');
    // Value column 1 is cell 2 of the line, hence k + 1.
    for (int k = 1; k <= 14; ++k) myp.printmillia(mid(k), cells[i][static_cast<size_t>(k + 1)], 'N');
    myp.getnewline(1);
    ++n;
  }
  // The loop above may have left a smaller font set, and what is printed next on this page expects
  // the job's size.
  myp.setoption(1, job_size);
  myp.normfont();
  core::trace("buildandprint10 ended");
}

void buildandprint11(const AnalysisEnv& env, int serv, const std::string& pmon, PageModel& myp, SummarySheet& sheet,
                     bool heading) {
  core::trace("buildandprint11 started");
  const char dec = platform::format_settings().decimal_separator;
  // The pool selection is fixed here, while buildandprint10 takes it from its caller.
  const Lines acc = account(env, serv, "A,dummy", pmon);
  const AccountingTotals& s = acc.sums;
  const std::string period = "Period : " + accounting_period(env.now(), pmon);
  const std::string name = env.servname(serv);

  if (myp.buildtarget == kTargetXlsx) {
    // Starts a sheet: it resets the row counter and writes rows 0 to 2. Later calls without the
    // heading add their server below, the first server in row 3, the second in row 4.
    if (heading) {
      sheet.row = 0;
      myp.xlssetcolumnwidth(0, 30);
      myp.xlstextout(0, 0, period, CellAlign::left, CellType::text);
      const std::pair<int, const char*> groups[] = {
          {1, "Active data pools"}, {5, "Primay data pools"}, {9, "Copy data pools"}};
      for (auto [col, text] : groups) myp.xlstextout(1, col, text, CellAlign::left, CellType::text);
      myp.xlstextout(2, 0, "Server", CellAlign::center, CellType::text);
      const char* heads[4] = {"Avg. GB", "Avg. cost", "Max. GB", "Max. cost"};
      for (int k = 0; k < 12; ++k) myp.xlstextout(2, k + 1, heads[k % 4], CellAlign::center, CellType::text);
      sheet.row = 3;
    }
    const int row = sheet.row++;
    myp.xlstextout(row, 0, name, CellAlign::center, CellType::text);
    for (int t = 0; t < kPoolTypes; ++t) {
      // Only the server name stands before the values, so the groups start at column 1, one
      // earlier than in buildandprint10, and no total columns follow.
      gb_cell(myp, row, 1 + 4 * t, s.mean_gb[t]);
      cost_cell(myp, row, 2 + 4 * t, s.mean_cost[t]);
      gb_cell(myp, row, 3 + 4 * t, s.max_gb[t]);
      cost_cell(myp, row, 4 + 4 * t, s.max_cost[t]);
    }
    core::trace("buildandprint11 ended");
    return;
  }

  // On the drawn path neither heading nor sheet is used; each server's block repeats the period
  // and stands on its own.
  const TypeTexts a = type_texts(s, 0, dec), p = type_texts(s, 1, dec), c = type_texts(s, 2, dec);
  const std::string texts[6] = {
      period,
      "Server : " + name,
      fmt::format("Active data pools, avg. cost={}, max. cost={} avg. GB={}, max. GB={}", a.mean_cost, a.max_cost,
                  a.mean_gb, a.max_gb),
      fmt::format("Primary pools, avg. cost={}, max. cost={} avg. GB={}, max. GB={}", p.mean_cost, p.max_cost,
                  p.mean_gb, p.max_gb),
      fmt::format("Copy data pools, avg. cost={}, max. cost={} avg. GB={}, max. GB={}", c.mean_cost, c.max_cost,
                  c.mean_gb, c.max_gb),
      fmt::format("Total, avg. cost={}, max. cost={}", money_text(s.total_mean_cost, dec),
                  money_text(s.total_max_cost, dec))};
  for (int i = 0; i < 6; ++i) {
    myp.printmillic(texts[i], i == 5 ? 'B' : 'N');
    myp.getnewline(1);
  }
  // Closes the block with a line of dashes that sets it off from whatever is printed next, such as
  // the block of another server.
  myp.printmillic(std::string(90, '-'), 'B');
  myp.getnewline(1);
  core::trace("buildandprint11 ended");
}

}  // namespace qorv::reporting
