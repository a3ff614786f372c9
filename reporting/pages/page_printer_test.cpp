// The printer target against CUPS: without a destination, and with a print server of the
// test's own (its own folders and socket, one queue whose backend writes the job to a file).
// Each test needs a process of its own (as ctest runs them): CUPS keeps the server it first
// talked to.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <csignal>
#include <filesystem>
#include <thread>

#include "reporting/pages/pages_test_fixture.h"
#include "testsupport/child_process.h"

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
  ~PrinterTest() override {
    unsetenv("CUPS_SERVER");
    if (cupsd.running()) {
      cupsd.signal(SIGTERM);
      cupsd.wait_exit(5s);
    }
  }
  // Starts the print server; false when it did not come up.
  bool start_cupsd() {
    fs::path d = dir.path();
    for (const char* sub : {"etc", "spool/tmp", "cache", "state", "log", "bin/backend", "out"})
      fs::create_directories(d / sub);
    fs::permissions(d / "out", fs::perms::all);
    fs::permissions(d, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                           fs::perms::others_read | fs::perms::others_exec);
    for (const char* sub : {"filter", "daemon", "notifier"}) fs::create_directory_symlink(fs::path("/usr/lib/cups") / sub, d / "bin" / sub);
    testing::write_all(d / "bin/backend/tofile",
                       "#!/bin/sh\n"
                       "if [ $# -eq 0 ]; then echo 'file tofile \"Unknown\" \"Job to a file\"'; exit 0; fi\n"
                       "out=\"${DEVICE_URI#tofile:}\"\n"
                       "printf '%s' \"$3\" > \"$out.title\"\n"
                       "if [ $# -ge 6 ]; then cat \"$6\" > \"$out.part\"; else cat > \"$out.part\"; fi\n"
                       "mv \"$out.part\" \"$out\"\n");
    fs::permissions(d / "bin/backend/tofile", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                                  fs::perms::others_read | fs::perms::others_exec);
    socket = (d / "cups.sock").string();
    testing::write_all(d / "etc/cupsd.conf", "LogLevel info\nListen " + socket +
                                                 "\nBrowsing No\nWebInterface No\nDefaultAuthType None\n"
                                                 "<Location />\n  Order allow,deny\n  Allow all\n</Location>\n"
                                                 "<Policy default>\n  <Limit All>\n    Order deny,allow\n  </Limit>\n"
                                                 "</Policy>\n");
    testing::write_all(d / "etc/cups-files.conf",
                       "ServerRoot " + (d / "etc").string() + "\nRequestRoot " + (d / "spool").string() +
                           "\nTempDir " + (d / "spool/tmp").string() + "\nCacheDir " + (d / "cache").string() +
                           "\nStateDir " + (d / "state").string() + "\nServerBin " + (d / "bin").string() +
                           "\nDataDir /usr/share/cups\nErrorLog " + (d / "log/error_log").string() +
                           "\nAccessLog " + (d / "log/access_log").string() + "\nPageLog " +
                           (d / "log/page_log").string() + "\n");
    testing::write_all(d / "etc/printers.conf", "<DefaultPrinter qorvtest>\nInfo test queue\nDeviceURI tofile:" +
                                                    (d / "out/printed.pdf").string() +
                                                    "\nState Idle\nAccepting Yes\nShared No\n</DefaultPrinter>\n");
    if (!cupsd.start({"/usr/sbin/cupsd", "-f", "-c", (d / "etc/cupsd.conf").string(), "-s",
                      (d / "etc/cups-files.conf").string()},
                     {}, d / "cupsd.out"))
      return false;
    for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(100ms);
    setenv("CUPS_SERVER", socket.c_str(), 1);
    return fs::exists(socket);
  }

  PageModel pm;
  testing::ChildProcess cupsd;
  std::string socket;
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
  ASSERT_TRUE(start_cupsd()) << testing::read_all(dir / "cupsd.out");
  FnSource src([](PageModel& p) {
    p.printmilli(10, "Printed line one", 'N');
    p.getnewpage();
    p.printmilli(10, "Printed on page two", 'B');
  });
  EXPECT_EQ(pm.goprint(src), "");
  EXPECT_EQ(file("errorlog.txt").find("Goprint exception"), std::string::npos) << file("errorlog.txt");
  EXPECT_NE(file("qorv_trace.txt").find("117 Goprint printer : qorvtest"), std::string::npos);
  fs::path printed = dir / "out/printed.pdf";
  for (int i = 0; i < 300 && !fs::exists(printed); ++i) std::this_thread::sleep_for(100ms);
  ASSERT_TRUE(fs::exists(printed)) << testing::read_all(dir / "log/error_log");
  int rc = -1;
  std::string check = run_tool("qpdf --check '" + printed.string() + "' 2>&1", &rc);
  EXPECT_EQ(rc, 0) << check;
  std::string text = run_tool("pdftotext -layout '" + printed.string() + "' -");
  for (const char* s : {"srv1 : Printed report", "Page : 1", "Page : 2", "Printed line one", "Printed on page two"})
    EXPECT_NE(text.find(s), std::string::npos) << s;
  // The job's title, as the backend was given it.
  EXPECT_EQ(testing::read_all(dir / "out/printed.pdf.title"), "Qorvane report");
}

}  // namespace
}  // namespace qorv::reporting
