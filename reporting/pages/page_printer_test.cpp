// The printer target against CUPS: without a destination, and with a print server of the
// test's own (its own folders and socket, one queue whose backend writes the job to a file).
// Each test needs a process of its own (as ctest runs them): CUPS keeps the server it first
// talked to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <filesystem>

#include "reporting/pages/pages_test_fixture.h"
#include "testsupport/private_cups.h"

namespace qorv::reporting {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class PrinterTest : public core::LogTest {
 protected:
  PrinterTest() {
    open_with_tracing();
    setenv("HOME", dir.path().c_str(), 1);
    pm.buildtarget = kTargetPrinter;
    pm.printhead = "srv1 : Printed report";
  }
  ~PrinterTest() override { unsetenv("CUPS_SERVER"); }

  PageModel pm;
};

TEST_F(PrinterTest, WithoutADestinationProgressZeroIsLoggedAndNothingPrinted) {
  setenv("CUPS_SERVER", (dir / "no-server.sock").c_str(), 1);
  FnSource src([](PageModel& p) { ADD_FAILURE() << "drawn without a printer"; });
  EXPECT_EQ(pm.goprint(src), "");
  EXPECT_NE(file("errorlog.txt").find("117 Goprint exception progress=0 (Printer): no default printer"),
            std::string::npos)
      << file("errorlog.txt");
}

TEST_F(PrinterTest, PrivatePrintServerReceivesTheReportAsPdf) {
  if (!fs::exists("/usr/sbin/cupsd") || !have_tool("qpdf") || !have_tool("pdftotext")) GTEST_SKIP() << "no CUPS";
  testing::PrivateCups cups(dir.path());  // the folder the backend (user lp) writes below must be open to it
  ASSERT_TRUE(cups.running()) << cups.log();
  setenv("CUPS_SERVER", cups.socket().c_str(), 1);
  FnSource src([](PageModel& p) {
    p.printmilli(10, "Printed line one", 'N');
    p.getnewpage();
    p.printmilli(10, "Printed on page two", 'B');
  });
  EXPECT_EQ(pm.goprint(src), "");
  EXPECT_EQ(file("errorlog.txt").find("Goprint exception"), std::string::npos) << file("errorlog.txt");
  EXPECT_NE(file("qorv_trace.txt").find("117 Goprint printer : qorvtest"), std::string::npos);
  std::string title;
  const std::string doc = cups.take_job(30s, &title);
  ASSERT_FALSE(doc.empty()) << cups.log();
  const fs::path printed = dir / "printed.pdf";
  testing::write_all(printed, doc);
  int rc = -1;
  std::string check = run_tool("qpdf --check '" + printed.string() + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << check;
  std::string text = run_tool("pdftotext -layout '" + printed.string() + "' -");
  for (const char* s : {"srv1 : Printed report", "Page : 1", "Page : 2", "Printed line one", "Printed on page two"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  // The job's title, as the backend was given it.
  EXPECT_EQ(title, "Qorvane report");
}

}  // namespace
}  // namespace qorv::reporting
