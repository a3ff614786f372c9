// The vault reports: the page, the register of 36, the mails per address, the resend and the
// printed lists.
#include "vaulting/vault_reports.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/settings_record.h"
#include "platform/canvas/recording_canvas.h"
#include "testsupport/smtp_sink.h"
#include "vaulting/list_print.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

namespace fs = std::filesystem;

// Ends each line with a newline, so a searched text cannot match by accident across the end of one
// line and the start of the next.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& l : v) s += l + "\n";
  return s;
}

// Each case gives a list and the texts its page must and must not hold. In the first case two
// lines start with ">" and one is a row, and the title says 1 volumes, so heading lines stay out
// of the count. An empty checkout list still gets its table head, while an empty checkin list gets
// a sentence and no head at all.
TEST(VaultReportPage, EscapesDataAndCountsVolumeLines) {
  struct Case {
    bool checkout;
    std::vector<std::string> list;
    std::vector<std::string> has, lacks;
  } cases[] = {
      {true,
       {">1x", ">2Remove these <now>", row({"2026-12-16", "A<1>", "slot & 1", "LIB", "LTO", "OK"})},
       {"Vaulting report (checkout) for S&amp;1 at 2026-12-16 (1 volumes)", "<DIV class=parahead>Remove these &lt;now&gt;</DIV>",
        "<td class=tabhead>Checkout time</td><td class=tabhead>Volume</td>",
        R"(<td class=tabwarn1 width="130" valign="top">A&lt;1&gt;</td>)", "slot &amp; 1"},
       {"<now>", "A<1>"}},
      {true, {">1x", ">2none"}, {"(0 volumes)", "<td class=tabhead>Status</td></tr>"}, {"tabwarn1", "no volumes"}},
      {false, {">1x", ">2back"}, {"(0 volumes)", "There are no volumes to checkin today"}, {"tabhead"}},
      {false,
       {">1x", ">2back", row({"A00001", "2026-12-16 06:00", "V1 slot 00001"})},
       {"(1 volumes)", "<td class=tabhead>Release time</td>", "A00001"},
       {"no volumes"}},
  };
  for (const auto& c : cases) {
    // The server name S&1 carries a markup character too, so the title has to be escaped as well
    // as the rows.
    const auto html = report_html(c.checkout, "S&1", "2026-12-16", c.list);
    const std::string text = joined(html);
    for (const auto& h : c.has) EXPECT_NE(text.find(h), std::string::npos) << h << "\n" << text;
    for (const auto& h : c.lacks) EXPECT_EQ(text.find(h), std::string::npos) << h << "\n" << text;
    // The page must be closed in the same way with and without rows: the table's end is the last
    // line but one, also when the list was empty.
    EXPECT_EQ(html.back(), "</body></html>");
    EXPECT_EQ(html[html.size() - 2], "</table>");
  }
}

// A report name is the checkout or checkin prefix, fourteen digits of date and time, and .htm,
// with nothing before or after it.
TEST(VaultReportPage, ReportNamesAreExact) {
  for (const char* good : {"checkout_report_20261216060000.htm", "checkin_report_20261216060000.htm"})
    EXPECT_TRUE(is_vault_report_name(good)) << good;
  // The first name has thirteen digits and the fourth a letter as its fourteenth character; the
  // others fail by extension, by a path before or after the name, or by being no report name at
  // all.
  for (const char* bad : {"checkout_report_2026121606000.htm", "checkout_report_20261216060000.html",
                          "../checkout_report_20261216060000.htm", "checkout_report_2026121606000x.htm",
                          "settings.dat", "checkout_report_20261216060000.htm/x", ""})
    EXPECT_FALSE(is_vault_report_name(bad)) << bad;
}

class VaultRegister : public VaultTest {
 protected:
  // Ends in a slash, as register_report takes the folder and the register's path as separate
  // texts.
  std::string folder() const { return (dir / "v").string() + "/"; }
  std::string reg() const { return folder() + "checkout_report_list.txt"; }
  // Writes a register of n entries, newest first, so the last line is the oldest. With last_name
  // the oldest entry carries that name instead, and no report file is written for it.
  void fill(int n, const std::string& last_name = "") {
    fs::create_directories(dir / "v");
    std::string text;
    for (int i = 0; i < n; ++i) {
      // The ten fixed digits and the four of the counter make the fourteen a report name needs:
      // entry 34 is checkout_report_20261201000034.htm.
      std::string name = fmt::format("checkout_report_2026120100{:04d}.htm", i);
      if (i == n - 1 && !last_name.empty()) name = last_name;
      else write("v/" + name, "r");
      // An entry is the time, "#", the job, the byte A4 and the file name, closed by CR LF.
      text += "2026-12-01 00:00:00#job\xA4" + name + "\r\n";
    }
    write("v/checkout_report_list.txt", text);
  }
  std::vector<std::string> entries() const {
    std::vector<std::string> out;
    std::string t = file("v/checkout_report_list.txt"), line;
    for (char c : t) {
      // An entry counts once its newline is read, so a last line without one would not be
      // returned.
      if (c == '\n') out.push_back(line), line.clear();
      else if (c != '\r') line += c;
    }
    return out;
  }
};

// Starting from 35 entries, the first call fills the register to 36 and drops nothing; the second
// would make 37, so the last line goes, and its file with it.
TEST_F(VaultRegister, KeepsThirtySixAndDeletesOnlyTheOldestReport) {
  fill(35);
  EXPECT_TRUE(register_report(folder(), reg(), "2026-12-16 06:00:00", "Daily", "checkout_report_20261216060000.htm").empty());
  ASSERT_EQ(entries().size(), 36u);
  // The literal is split after \xA4 because a hex escape takes all hex digits that follow, and the
  // c of checkout is one.
  EXPECT_EQ(entries()[0], "2026-12-16 06:00:00#Daily\xA4" "checkout_report_20261216060000.htm");
  const auto gone = register_report(folder(), reg(), "2026-12-16 06:01:00", "Daily", "checkout_report_20261216060100.htm");
  // The returned names are the files deleted. Entry 34 was the last line and so the oldest; the
  // file of entry 33 must survive.
  EXPECT_EQ(gone, std::vector<std::string>{"checkout_report_20261201000034.htm"});
  EXPECT_EQ(entries().size(), 36u);
  EXPECT_FALSE(has("v/checkout_report_20261201000034.htm"));
  EXPECT_TRUE(has("v/checkout_report_20261201000033.htm"));
}

TEST_F(VaultRegister, AnEntryThatNamesAnotherFileDeletesNothing) {
  // Gives 36 real reports, 0 to 35, and a 37th entry that points out of the folder at
  // settings.dat.
  fill(37, "../settings.dat");
  write("settings.dat", "keep");
  // The new entry makes 38, two over the limit, so the last two lines go: ../settings.dat, whose
  // file must stay, and report 35, which is deleted and is the one name returned.
  const auto gone = register_report(folder(), reg(), "now", "a\xA4" "b#c\r\nd", "checkout_report_20261216060000.htm");
  EXPECT_EQ(gone, std::vector<std::string>{"checkout_report_20261201000035.htm"});
  EXPECT_EQ(file("settings.dat"), "keep");
  // The job name held the register's own separators and a line break. A4, "#", CR and LF each
  // become a space, which is why two spaces stand before the d; otherwise the entry would split in
  // the wrong place.
  EXPECT_EQ(entries()[0], "now#a b c  d\xA4" "checkout_report_20261216060000.htm");
}

// Records the pages that would go to the printer; the target keeps them.
class RecordingTarget : public ListPrintTarget {
 public:
  // Set to false, open reports that there is no printer and returns no document.
  bool printer = true;
  // Owns the documents, so a test can read their pages after the printing code has let go of what
  // open gave it. The pointers keep a document at its address while the vector grows, which
  // Forward's reference relies on.
  std::vector<std::unique_ptr<platform::RecordingDocument>> printed;

  // The caller owns and destroys the returned document, so it gets a Forward and the recording
  // itself stays in printed.
  std::unique_ptr<platform::PageDocument> open(bool* no_printer, std::string*) override {
    *no_printer = !printer;
    if (!printer) return nullptr;
    printed.push_back(std::make_unique<platform::RecordingDocument>());
    return std::make_unique<Forward>(*printed.back());
  }
  // Ends the document through Forward, so finish reaches the recorded one.
  bool submit(platform::PageDocument& doc, const std::string&, std::string* err) override { return doc.finish(err); }

 private:
  // Passes each call on to a document it does not own; it must not be used after the target that
  // holds the document is gone.
  struct Forward : platform::PageDocument {
    explicit Forward(platform::PageDocument& d) : d(d) {}
    platform::Canvas& canvas() override { return d.canvas(); }
    void new_page() override { d.new_page(); }
    void set_landscape(bool on) override { d.set_landscape(on); }
    double page_width_mm() const override { return d.page_width_mm(); }
    double page_height_mm() const override { return d.page_height_mm(); }
    double left_margin_mm() const override { return d.left_margin_mm(); }
    int input_dpi() const override { return d.input_dpi(); }
    bool finish(std::string* err) override { return d.finish(err); }
    platform::PageDocument& d;
  };
};

// Runs a real module on slot 0 with a scripted TSM link, a local mail sink and a recording
// printer, so a report can be followed from the call to the mail and the page.
class VaultReportRun : public VaultTest {
 protected:
  // The members are built before this body runs, so the sink's host and port are known here.
  // Settings and print target are in place before the module starts.
  VaultReportRun() {
    core::tsetrec s = core::default_setrec();
    s.sender() = "vault@collector.test";
    s.smtp_host() = sink.host();
    s.smtp_port() = sink.port();
    core::setrec().set(s);
    set_list_print_target(target);
    mod->start(0);
  }
  // Stops the module first, while its mail settings and print target still stand, then resets
  // both, since they are shared by the process and would carry over into the next test.
  ~VaultReportRun() override {
    mod->stop();
    set_list_print_target(nullptr);
    core::setrec().set(core::tsetrec{});
  }
  // Works on a copy of slot 0's record and writes it back, so the change takes effect once f has
  // returned.
  void record(std::function<void(tvaultrec&)> f) {
    tvaultrec r = vault_tables().record(0);
    f(r);
    vault_tables().set_record(0, r);
  }
  std::string vault_trace() const { return file("SRV1/vault/vault_trace.txt"); }
  // The extension is tested as well as the prefix because checkout_report_list.txt starts like a
  // report. The directory gives its names in no fixed order.
  std::vector<std::string> reports(const std::string& prefix) const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "SRV1" / "vault"))
      if (e.path().filename().string().rfind(prefix, 0) == 0 && e.path().extension() == ".htm")
        out.push_back(e.path().filename().string());
    return out;
  }

  // Static, as it is called while the members are still being built. The one refused address lets
  // a test see a failure among good recipients.
  static testing::SmtpSinkOptions refusing() {
    testing::SmtpSinkOptions o;
    o.refuse = {"bad@site.test"};
    return o;
  }
  testing::SmtpSink sink{refusing()};
  std::shared_ptr<RecordingTarget> target = std::make_shared<RecordingTarget>();
  std::shared_ptr<ScriptedTsm> tsm = std::make_shared<ScriptedTsm>();
  // Declared after tsm, since members are built in the order they are declared and the module
  // takes the link.
  std::shared_ptr<VaultModule> mod = std::make_shared<VaultModule>(tsm);
};

// Follows one checkout report through all its outputs: the saved file, the register, the mails
// with their log lines, and the printed page.
TEST_F(VaultReportRun, CheckoutReportIsSavedRegisteredMailedToEachAddressAndPrinted) {
  ASSERT_TRUE(sink.running()) << sink.error();
  record([](tvaultrec& r) {
    r.set_flag(25, 1);
    r.set_flag(24, 1);
    // The refused address stands between two good ones, so the test shows that a failure does not
    // stop the addresses after it. The list is split at commas, with or without a space.
    r.set_str(5, "ops@site.test, bad@site.test,lead@site.test");
  });
  mod->reportcheckout({">1Vaulting status", ">2Remove these (1)", row({"06:00", "A00001", "", "LIB1", "LTO", "OK"})},
                      "Daily#job");
  const auto saved = reports("checkout_report_");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_EQ(saved[0], "checkout_report_20261216060000.htm");
  // The "#" in the job name Daily#job is a separator in the register, so it is stored as a space.
  EXPECT_NE(file("SRV1/vault/checkout_report_list.txt").find("#Daily job\xA4" + saved[0] + "\r\n"), std::string::npos);
  ASSERT_TRUE(sink.wait_for(2));
  const auto mails = sink.messages();
  ASSERT_EQ(mails.size(), 2u);
  // Each address gets a mail of its own, with itself as the one recipient.
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"ops@site.test"});
  EXPECT_EQ(mails[1].rcpt_to, std::vector<std::string>{"lead@site.test"});
  EXPECT_EQ(mails[0].header("Subject"), "Vaulting report (checkout) for SRV1 at 2026-12-16 (1 volumes)");
  EXPECT_NE(mails[0].header("From").find("Qorvane vaulting"), std::string::npos);
  const std::string log = file("maillog.txt");
  EXPECT_NE(log.find("Checkout report for SRV1 was sent successfully to : ops@site.test"), std::string::npos);
  EXPECT_NE(log.find("Checkout report for SRV1 had error sending to : bad@site.test, error="), std::string::npos);
  EXPECT_NE(vault_trace().find("reportcheckout E-mail send exception : "), std::string::npos);
  ASSERT_EQ(target->printed.size(), 1u);
  const auto texts = target->printed[0]->page(0).texts();
  EXPECT_EQ(texts[0], "Vaulting checkout report for SRV1");
  // The row's third cell is empty and still keeps its place between two dashes.
  EXPECT_NE(std::find(texts.begin(), texts.end(), "06:00 - A00001 -  - LIB1 - LTO - OK -  "), texts.end());
  EXPECT_NE(vault_trace().find("Ended reportcheckout"), std::string::npos);
}

TEST_F(VaultReportRun, ResendGoesToTheReportsOwnRecipientsAndOnlyForReportNames) {
  ASSERT_TRUE(sink.running()) << sink.error();
  record([](tvaultrec& r) {
    r.set_str(5, "out@site.test");
    r.set_str(6, "in@site.test");
  });
  write("SRV1/vault/checkin_report_20261215060000.htm", "<html>in</html>\r\n");
  write("SRV1/vault/vault.txt", "log\r\n");
  EXPECT_TRUE(mod->resendreport("checkin_report_20261215060000.htm"));
  // vault.txt exists in the same folder, so it is the name that is turned down and not a missing
  // file. The next call leads by a path to a report that exists and is turned down too.
  EXPECT_FALSE(mod->resendreport("vault.txt"));
  EXPECT_FALSE(mod->resendreport("../vault/checkin_report_20261215060000.htm"));
  EXPECT_FALSE(mod->resendreport("checkout_report_20261215060000.htm"));  // not there
  ASSERT_TRUE(sink.wait_for(1));
  const auto mails = sink.messages();
  // Four calls and one mail: the refused ones must send nothing.
  ASSERT_EQ(mails.size(), 1u);
  EXPECT_EQ(mails[0].rcpt_to, std::vector<std::string>{"in@site.test"});
  EXPECT_EQ(mails[0].header("Subject"), "Vaulting report resent");
  EXPECT_NE(file("maillog.txt").find("Vaulting report for SRV1 resent successfully to : in@site.test"), std::string::npos);
}

// With no document from open, printing ends early: the trace says why and the closing "Ended" line
// is not written.
TEST_F(VaultReportRun, WithoutAPrinterOnlyTheTraceLine) {
  target->printer = false;
  mod->printvaultlog();
  EXPECT_TRUE(target->printed.empty());
  EXPECT_NE(vault_trace().find("printanylist exiting because no printer is present"), std::string::npos);
  EXPECT_EQ(vault_trace().find("Ended printanylist"), std::string::npos);
}

TEST(VaultListLayout, ColumnsStayOnThePageAndPagesBreakBeforeTheBottom) {
  platform::RecordingDocument doc;
  std::vector<std::string> list;
  for (int i = 0; i < 200; ++i)
    list.push_back(row({"2026-12-16 06:00:00.000000", fmt::format("A{:05d}", i), "LIB", "LTO", "OK", "Vault slot 1"}));
  layout_list(doc, "T", "16 Dec 2026", list, true);
  // The room between the side margins in dots: millimetres times dots per inch, divided by 25.4.
  // The height below takes off one margin, for the bottom edge.
  const int w = static_cast<int>((doc.page_width_mm() - 2 * doc.left_margin_mm()) * doc.input_dpi() / 25.4);
  const int h = static_cast<int>((doc.page_height_mm() - doc.left_margin_mm()) * doc.input_dpi() / 25.4);
  ASSERT_GT(doc.page_count(), 1);
  int cells = 0;
  for (int p = 0; p < doc.page_count(); ++p) {
    const auto& ops = doc.page(p).ops();
    // The page number is the third thing drawn on each page, so a change in the order of the
    // heading breaks this line.
    EXPECT_EQ(ops[2].text, "Page : " + std::to_string(p + 1));
    for (const auto& op : ops) {
      // Table cells are the plain_text operations here; the other kinds are passed over, which the
      // count at the end depends on.
      if (op.kind != platform::DrawOp::plain_text) continue;
      ++cells;
      EXPECT_LT(op.rect.left, w - 50) << op.text;
      EXPECT_LE(op.rect.bottom, h) << op.text;
      // The full time stamp is too long for its column and must be shortened before it is drawn.
      EXPECT_NE(op.text, "2026-12-16 06:00:00.000000");
      EXPECT_EQ(op.text.find('\x06'), std::string::npos);
    }
  }
  // 200 rows of 6 cells make 1200, so a row lost or drawn twice at a page break shows up here.
  EXPECT_EQ(cells, 200 * 6);
}

TEST(VaultListLayout, ALongCellIsCutToItsColumn) {
  platform::RecordingDocument doc;
  const std::string status = "Checked out, but left inside the library. You must remove it manually.";
  layout_list(doc, "T", "16 Dec 2026", {row({"09:50:41", "A00012L7", "Copy pool (COPYPOOL_OFFSITE_LONG)", status, "x"})}, true);
  std::vector<platform::DrawOp> cells;
  for (const auto& op : doc.page(0).ops())
    if (op.kind == platform::DrawOp::plain_text && op.rect.top > 40) cells.push_back(op);
  ASSERT_EQ(cells.size(), 5u);
  // Measures each text as the canvas would draw it; it must end before the next cell starts. The
  // last cell has no neighbour and is left out.
  for (size_t k = 0; k + 1 < cells.size(); ++k)
    EXPECT_LT(cells[k].rect.left + doc.canvas().text_width(cells[k].text), cells[k + 1].rect.left) << cells[k].text;
  // rfind from position 0 tests for a prefix: what is printed must be the beginning of the status.
  EXPECT_EQ(status.rfind(cells[3].text, 0), 0u);  // cut from its end
  EXPECT_EQ(cells[4].text, "x");
}

}  // namespace
}  // namespace qorv::vaulting
