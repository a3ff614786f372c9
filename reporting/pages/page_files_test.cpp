// The real targets, read back by the common tools where they are installed.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <regex>

#include "reporting/pages/pages_test_fixture.h"
#include "reporting/pages/sample_pages.h"
#include "testsupport/font_cache_leaks.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;

// Prints through a default-constructed page model into the test's own directory. Tracing is opened
// before any printing, since one test looks for a message in the trace file. The print head set
// here serves both as the title on the pages and as the source of the output file's name.
class PageFilesTest : public core::LogTest {
 protected:
  PageFilesTest() {
    open_with_tracing();
    pm.report_dir = dir.str();
    pm.printhead = "srv1 : Analysis sample";
    // The pages are left beside the build for a look.
    look = testing::build_dir() / "report-pages-look";
    fs::create_directories(look);
  }
  // Gives -1 when pdfinfo reports no page count, so a failed run cannot match a real number of
  // pages.
  int pdf_pages(const std::string& pdf) {
    std::smatch m;
    std::string info = run_tool("pdfinfo '" + pdf + "'");
    std::regex re("Pages: +([0-9]+)");
    return std::regex_search(info, m, re) ? std::stoi(m[1]) : -1;
  }
  PageModel pm;
  fs::path look;
};

TEST_F(PageFilesTest, PdfOfSeveralA4PagesWithHeaderAndPageNumbers) {
  if (!have_tool("qpdf") || !have_tool("pdfinfo") || !have_tool("pdftotext")) GTEST_SKIP() << "no PDF tools";
  SamplePages src;
  std::string path = pm.goprint(src);
  // The name is built from the print head, without its blanks and with the colon turned into an
  // underscore, followed by date and time.
  ASSERT_EQ(path, dir.str() + "srv1_Analysissample_16Dec26_060000.pdf");
  int rc = -1;
  std::string check = run_tool("qpdf --check '" + path + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << check;
  // With a page range pdfinfo lists the size of each page separately, which lets the sizes be
  // counted against the pages. The upper limit of 99 may lie beyond the last page.
  std::string info = run_tool("pdfinfo -f 1 -l 99 '" + path + "'");
  int pages = pdf_pages(path);
  EXPECT_GE(pages, 3);
  EXPECT_EQ(pages, pm.page());
  // A4 is 210 x 297 mm, or about 595.28 x 841.89 points; the pattern leaves the last decimals
  // open.
  std::regex a4("Page +[0-9]+ size: +595\\.2[0-9]* x 841\\.8[0-9]* pts \\(A4\\)");
  EXPECT_EQ(std::distance(std::sregex_iterator(info.begin(), info.end(), a4), std::sregex_iterator()), pages) << info;
  std::string text = run_tool("pdftotext -layout '" + path + "' -");
  for (int p = 1; p <= pages; ++p) EXPECT_NE(text.find("Page : " + std::to_string(p)), std::string::npos) << p;
  // Counts every occurrence of the title, as a plain search would not notice a page without one or
  // with two.
  size_t titles = 0;
  for (size_t at = text.find("srv1 : Analysis sample"); at != std::string::npos;
       at = text.find("srv1 : Analysis sample", at + 1))
    ++titles;
  EXPECT_EQ(titles, static_cast<size_t>(pages));
  for (const char* s : {"16 Dec 2026", "printmilli at 5 mm", "Dotted leader....", "Storage pool usage", "BACKUPPOOL",
                        "Activity - entity", "NODE29", "Monday"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  fs::copy_file(path, look / "sample.pdf", fs::copy_options::overwrite_existing);
  if (have_tool("pdftoppm")) run_tool("pdftoppm -r 60 -png '" + path + "' '" + (look / "pdf-page").string() + "'");
}

TEST_F(PageFilesTest, LandscapePdfPagesAreTurned) {
  if (!have_tool("pdfinfo")) GTEST_SKIP() << "no pdfinfo";
  pm.setoption(0, 1);
  TablePages src(2);
  std::string path = pm.goprint(src);
  ASSERT_FALSE(path.empty());
  std::string info = run_tool("pdfinfo '" + path + "'");
  EXPECT_TRUE(std::regex_search(info, std::regex("Page size: +841\\.8[0-9]* x 595\\.2[0-9]* pts \\(A4\\)"))) << info;
  EXPECT_EQ(pdf_pages(path), 2);
  // The same model is used again, so the landscape option still holds for the RTF. Its sizes are
  // in twips, 1440 to the inch: 16838 x 11906 is A4 with width and height exchanged.
  pm.buildtarget = kTargetRtf;
  std::string rtf = testing::read_all(pm.goprint(src));
  EXPECT_NE(rtf.find("\\landscape\\paperw16838\\paperh11906\\margl283"), std::string::npos);
  EXPECT_NE(rtf.find("\\lndscpsxn\\pgwsxn16838\\pghsxn11906"), std::string::npos);
}

// The words of each page of a PDF with their top left corners in points, as pdftotext finds them.
struct Word {
  std::string text;
  double x = 0, y = 0;
};
// Reads the word boxes from pdftotext in document order. The pattern matches either the start of a
// page or a word; only a word fills the groups, so an unmatched first group opens a new page, and
// each word goes to the page opened last. Pages without words stay in the result as empty lists,
// which keeps the indexes equal to the page order.
std::vector<std::vector<Word>> pdf_words(const std::string& pdf) {
  const std::string html = run_tool("pdftotext -bbox '" + pdf + "' -");
  std::vector<std::vector<Word>> pages;
  static const std::regex page_or_word(R"re(<page |<word xMin="([0-9.]+)" yMin="([0-9.]+)"[^>]*>([^<]*)</word>)re");
  for (auto it = std::sregex_iterator(html.begin(), html.end(), page_or_word); it != std::sregex_iterator(); ++it) {
    if (!(*it)[1].matched) {
      pages.emplace_back();
    } else if (!pages.empty()) {
      pages.back().push_back({(*it)[3].str(), std::stod((*it)[1].str()), std::stod((*it)[2].str())});
    }
  }
  return pages;
}

TEST_F(PageFilesTest, RtfOpensInLibreOfficeWithItsTextsAndThePdfsPages) {
  if (!have_tool("soffice") || !have_tool("pdfinfo") || !have_tool("pdftoppm")) GTEST_SKIP() << "no LibreOffice";
  SamplePages src;
  // Both targets print the same source, so the PDF can serve as the reference for the RTF's
  // layout.
  const std::string pdf = pm.goprint(src);
  pm.buildtarget = kTargetRtf;
  const std::string path = pm.goprint(src);
  ASSERT_EQ(path, dir.str() + "srv1_Analysissample_16Dec26_060000.rtf");
  std::string rtf = testing::read_all(path);
  EXPECT_EQ(rtf.rfind("{\\rtf1\\ansi", 0), 0u);
  EXPECT_NE(rtf.find("\\paperw11906\\paperh16838\\margl283"), std::string::npos);
  // Texts, rules and boxes are placed as such; only the charts are pictures, and the file
  // stays within a few times the PDF.
  EXPECT_NE(rtf.find("\\pvpg\\phpg\\posx"), std::string::npos);
  EXPECT_NE(rtf.find("{\\shp{\\*\\shpinst"), std::string::npos);
  EXPECT_LT(rtf.size(), 4 * fs::file_size(pdf)) << rtf.size() << " against " << fs::file_size(pdf);

  fs::path out = dir / "converted";
  fs::create_directories(out);
  int rc = -1;
  // Home directory and profile lie in the test directory, which keeps the conversion apart from
  // the user's own LibreOffice settings. The timeout ends a conversion that hangs after 180
  // seconds.
  const std::string soffice = "HOME='" + dir.path().string() + "' timeout 180 soffice -env:UserInstallation=file://" +
                              (dir / "lo-profile").string() + " --headless ";
  const std::string into = " --outdir '" + out.string() + "' ";
  std::string log = run_tool(soffice + "--convert-to pdf" + into + "'" + path + "' 2>&1", &rc);
  // The converter keeps the base name and changes the extension. This would be the name of the
  // reference PDF too, hence the separate output directory.
  fs::path back = out / "srv1_Analysissample_16Dec26_060000.pdf";
  ASSERT_TRUE(fs::exists(back)) << log;
  EXPECT_EQ(pdf_pages(back.string()), pm.page());
  std::string info = run_tool("pdfinfo '" + back.string() + "'");
  EXPECT_NE(info.find("(A4)"), std::string::npos) << info;
  // Its texts are texts: found in the reader's own PDF of it.
  const std::string text = run_tool("pdftotext -layout '" + back.string() + "' -");
  for (const char* t : {"srv1 : Analysis sample", "Page : 3", "printmilli at 5 mm", "centred on 100 mm", "Dotted leader...",
                        "A multi-line cell whose words wrap", "Activity - entity", "BACKUP - NODE59 with a long name that wraps",
                        "74.074.020"})
    EXPECT_NE(text.find(t), std::string::npos) << t;
  // The pages are laid out as the PDF's: every word the reader shows lies where the PDF has the
  // same word, within 1.5 mm. (The charts' words are in their pictures.)
  const auto want = pdf_words(pdf), got = pdf_words(back.string());
  // The loop below uses one page index for both lists, so the test has to stop here if their
  // lengths differ.
  ASSERT_EQ(got.size(), want.size());
  size_t words = 0, placed = 0;
  for (size_t p = 0; p < got.size(); ++p) {
    // The comparison runs from the converted file to the PDF and not the other way round: the
    // charts' words exist as text only in the PDF and would find no partner.
    for (const Word& w : got[p]) {
      ++words;
      // The tolerance of 4.3 points is 4.3 / 72 * 25.4 = 1.52 mm, applied to x and y separately.
      // Any word on the page with a fitting text and position will do, so repeated words need no
      // pairing.
      const bool near = std::any_of(want[p].begin(), want[p].end(), [&](const Word& o) {
        // A clipped text shows whole characters only: a prefix of the PDF's.
        return o.text.rfind(w.text, 0) == 0 && std::abs(o.x - w.x) < 4.3 && std::abs(o.y - w.y) < 4.3;
      });
      // The difference is the number of words missed so far, which limits the messages to the
      // first ten; the final comparison still covers them all.
      if (near) ++placed;
      else if (words - placed <= 10) ADD_FAILURE() << "page " << p + 1 << ": \"" << w.text << "\" at " << w.x << "," << w.y << " is not where the PDF has it";
    }
  }
  // Without a minimum, a conversion that yielded no words would pass the next check with 0 equal
  // to 0.
  EXPECT_GT(words, 500u);
  EXPECT_EQ(placed, words);
  fs::copy_file(path, look / "sample.rtf", fs::copy_options::overwrite_existing);
  fs::copy_file(back, look / "rtf-converted.pdf", fs::copy_options::overwrite_existing);
  run_tool("pdftoppm -r 60 -png '" + back.string() + "' '" + (look / "rtf-page").string() + "'");
}

TEST_F(PageFilesTest, XlsxSheetsCellsAndWidthsReadBackByOpenpyxl) {
  // The distribution's Python, where its openpyxl package is installed.
  std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";
  int rc = -1;
  // Only the exit code matters: a failed import means the package cannot be used, and the test is
  // skipped.
  run_tool(python + " -c 'import openpyxl' 2>/dev/null", &rc);
  if (rc != 0) GTEST_SKIP() << "no openpyxl";
  pm.buildtarget = kTargetXlsx;
  SamplePages src;
  std::string path = pm.goprint(src);
  ASSERT_EQ(path, dir.str() + "srv1_Analysissample_16Dec26_060000.xlsx");
  // The script prints a line for each sheet with title, paper size and the width of column A cut
  // to a whole number, then the cells of the first three rows with position, Python type, value,
  // alignment and left border. The expectations below are pieces of these lines.
  std::string script =
      "import openpyxl,sys\n"

      "wb=openpyxl.load_workbook(sys.argv[1])\n"
      "for ws in wb.worksheets:\n"
      "  print('sheet', ws.title, ws.page_setup.paperSize, int(ws.column_dimensions['A'].width))\n"
      "  for row in ws.iter_rows(min_row=1,max_row=3):\n"
      "    for c in row:\n"
      "      print(' ', c.coordinate, type(c.value).__name__, c.value, c.alignment.horizontal, c.border.left.style)\n";
  testing::write_all(dir / "read.py", script);
  std::string out = run_tool(python + " '" + (dir / "read.py").string() + "' '" + path + "' 2>&1", &rc);
  ASSERT_EQ(rc, 0) << out;
  // The same name twice, each sheet valid: [ ] : made "_", the second made unique.
  EXPECT_NE(out.find("sheet srv1 _ Node _accounting_ 9 30"), std::string::npos) << out;
  // Paper size 9 is A4 in the workbook format, and 30 is the width of column A.
  EXPECT_NE(out.find("sheet srv1 _ Node _accounting_ (2) 9 30"), std::string::npos) << out;
  EXPECT_NE(out.find("A1 str Node left thin"), std::string::npos) << out;
  // The type names show that numbers were stored as numbers; a cell holding the text "1000" would
  // print str instead of int.
  EXPECT_NE(out.find("B2 int 1000 center thin"), std::string::npos) << out;
  EXPECT_NE(out.find("C2 float 1.5 right thin"), std::string::npos) << out;
  EXPECT_NE(file("qorv_trace.txt").find("Printutil needing sheetname for sheet : 1"), std::string::npos);
}

}  // namespace
}  // namespace qorv::reporting
