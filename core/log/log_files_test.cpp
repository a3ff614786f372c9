/*
 * Runs reads, trims and trace resets against real files in the fixture's temporary folder, with
 * the fake clock supplying the stamps. The trim tests mostly write a file first, open the logs on
 * it, trim, and then append a line or read back to show that the log is in use again. Expected
 * lines built with line() carry the start time; those built with line1() carry the time one second
 * later, after the pause in resettrace.
 */
#include "core/log/log_files.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log/log_test_fixture.h"
#include "core/log/trace_header.h"

namespace qorv::core {
namespace {

using LogFilesTest = LogTest;

// Both ends are included; with one-digit numbers each line is 8 bytes, so 1 to 3 gives 24.
std::string numbered_lines(int from, int to) {
  std::string s;
  for (int i = from; i <= to; ++i) s += "line " + std::to_string(i) + "\r\n";
  return s;
}

TEST_F(LogFilesTest, TrimKeepsTheLastLinesAndTheLogGoesOnAppending) {
  testing::write_all(dir / "errorlog.txt", "line 1\r\nline 2\nline 3\r\nline 4\r\nline 5");
  ASSERT_TRUE(open_logs());
  trim_log(LogFile::error, 3, 1000);
  trace("after", true);
  EXPECT_EQ(file("errorlog.txt"), "line 3\r\nline 4\r\nline 5\r\n" + line("after"));
}

TEST_F(LogFilesTest, TrimLeavesAShortLogAsItIs) {
  testing::write_all(dir / "maillog.txt", numbered_lines(1, 3));
  ASSERT_TRUE(open_logs());
  // Three lines are not more than three, so the file is not rewritten.
  trim_log(LogFile::mail, 3, 1000);
  maillog("after");
  EXPECT_EQ(file("maillog.txt"), numbered_lines(1, 3) + line("after"));
}

TEST_F(LogFilesTest, TrimDeletesALogAboveTheByteLimitAndStartsItEmpty) {
  testing::write_all(dir / "maillog.txt", numbered_lines(1, 3));  // 24 bytes
  ASSERT_TRUE(open_logs());
  // 24 bytes exceed 23, so the file is deleted before the line limit of 1 is looked at; reopening
  // for append creates it empty.
  trim_log(LogFile::mail, 1, 23);
  EXPECT_EQ(file("maillog.txt"), "");
  maillog("after");
  EXPECT_EQ(file("maillog.txt"), line("after"));
}

// 10,485,760 bytes is trimmed to the last 1,000 lines; one byte more and the log is deleted.
TEST_F(LogFilesTest, ErrorLogByteLimitIsInclusive) {
  // 1022 characters plus CR LF make 1024 bytes, and 10240 such lines make exactly 10,485,760.
  const std::string body(1022, 'x');
  std::string exact;
  exact.reserve(kLogDeleteBytes);
  for (int i = 0; i < 10240; ++i) exact += body + "\r\n";
  ASSERT_EQ(static_cast<int64_t>(exact.size()), kLogDeleteBytes);

  testing::write_all(dir / "errorlog.txt", exact);
  ASSERT_TRUE(open_logs());
  trim_error_log();
  EXPECT_EQ(std::filesystem::file_size(dir / "errorlog.txt"), 1000u * 1024u);

  // Closed first, so that the longer file is written while no log holds it open.
  close_logs();
  testing::write_all(dir / "errorlog.txt", "y" + exact);
  ASSERT_TRUE(open_logs());
  trim_error_log();
  EXPECT_EQ(file("errorlog.txt"), "");
}

TEST_F(LogFilesTest, MailLogKeepsFiveThousandLines) {
  testing::write_all(dir / "maillog.txt", numbered_lines(1, 5001));
  ASSERT_TRUE(open_logs());
  trim_mail_log();
  EXPECT_EQ(file("maillog.txt"), numbered_lines(2, 5001));
}

TEST_F(LogFilesTest, ALogThatCannotBeTrimmedIsStillReopened) {
  ASSERT_TRUE(open_logs());
  // A folder in the log's place cannot be read: trimming fails, the log is left alone.
  std::filesystem::remove(dir / "errorlog.txt");
  std::filesystem::create_directory(dir / "errorlog.txt");
  EXPECT_THROW(trim_error_log(), std::runtime_error);
  // Opening a folder for append fails as well, so the log stays closed. Its path is kept, which is
  // what lets the next trim get past the "never opened" check.
  EXPECT_FALSE(log_is_open(LogFile::error));
  std::filesystem::remove(dir / "errorlog.txt");
  // The next trim opens it again.
  trim_error_log();
  EXPECT_TRUE(log_is_open(LogFile::error));
}

TEST_F(LogFilesTest, TraceFileResetsOnlyAboveItsLimit) {
  env().versiontext = "6.3.0.23";
  open_with_tracing();
  trace("kept");
  std::filesystem::resize_file(dir / "qorv_trace.txt", kTraceResetBytes);
  trim_trace_file();
  // The comparison is strict: at exactly the limit the file keeps its size, and the clock shows no
  // pause because resettrace did not run.
  EXPECT_EQ(log_size(LogFile::trace), kTraceResetBytes);
  EXPECT_EQ(clock->slept_ms(), 0);

  std::filesystem::resize_file(dir / "qorv_trace.txt", kTraceResetBytes + 1);
  trim_trace_file();
  EXPECT_EQ(clock->slept_ms(), 1000);
  EXPECT_TRUE(tracing());
  const std::string text = file("qorv_trace.txt");
  const std::string rule(44, '-');
  // Only the beginning is compared, as further header lines follow the second rule.
  EXPECT_EQ(text.rfind(line1(rule) + line1("Starting trace after size file reset") + line1(rule), 0), 0u);
}

TEST_F(LogFilesTest, ResetTraceWritesItsHeaderInOrder) {
  env().versiontext = "6.3.0.23";
  env().build_date = 46370.5;  // 2026-12-14 12:00
  open_with_tracing();
  trace("before");
  resettrace(true);
  const std::string rule(44, '-');
  // Comparing the whole file also shows that "before" is gone.
  EXPECT_EQ(file("qorv_trace.txt"),
            line1(rule) + line1("Starting trace after manual file reset") + line1(rule) +
                line1("Collector version : 6.3.0.23") + line1("Build date : 2026-12-14 12:00:00") +
                line1(platform_bits_text()));
  EXPECT_EQ(clock->slept_ms(), 1000);
}

TEST_F(LogFilesTest, ResetTraceWithTracingOffEmptiesTheFileAndStaysSilent) {
  ASSERT_TRUE(open_logs());
  set_tracing(true);
  trace("before");
  // Tracing is switched off before the reset, so no header is written and the file ends up empty.
  set_tracing(false);
  resettrace(false);
  EXPECT_FALSE(tracing());
  EXPECT_EQ(file("qorv_trace.txt"), "");
  set_tracing(true);
  trace("after");  // the emptied file is the open one
  EXPECT_EQ(file("qorv_trace.txt"), line1("after"));
}

TEST_F(LogFilesTest, ResetTraceFailureGoesToTheErrorLog) {
  open_with_tracing();
  std::filesystem::remove(dir / "qorv_trace.txt");
  // A folder at the trace path makes the reset fail. Tracing must stay on, and the message goes to
  // the error log, stamped after the one-second pause; only its start is compared because the rest
  // is the error's own text.
  std::filesystem::create_directory(dir / "qorv_trace.txt");
  resettrace(true);
  EXPECT_TRUE(tracing());
  EXPECT_EQ(file("errorlog.txt").rfind("2026-12-16 06:00:01  resettrace exception : ", 0), 0u);
}

TEST_F(LogFilesTest, ReadsSeeEveryLineWrittenSoFar) {
  EXPECT_FALSE(read_log(LogFile::mail));
  EXPECT_EQ(log_size(LogFile::mail), -1);
  ASSERT_TRUE(open_logs());
  maillog("one");
  // The read flushes and leaves the log open, so the second line can be appended and read the same
  // way.
  EXPECT_EQ(read_log(LogFile::mail), line("one"));
  EXPECT_EQ(log_size(LogFile::mail), static_cast<int64_t>(line("one").size()));
  maillog("two");
  EXPECT_EQ(read_log(LogFile::mail), line("one") + line("two"));
}

TEST_F(LogFilesTest, StartHeaderNamesInstanceAndPaths) {
  env().instance = 2;
  env().apppath = "/opt/qorvane/";
  open_with_tracing();
  trace_start_header("/var/lib/qorvane/");
  const std::string rule(35, '-');
  // The start-up header involves no pause, hence line() rather than line1(); the data path is the
  // folder the fixture put into env().
  EXPECT_EQ(file("qorv_trace.txt"), line(rule) + line("Starting trace from initial startup") + line(rule) +
                                        line("Instance : 2") + line("Installation path : /opt/qorvane/") +
                                        line("Data path : " + dir.str()) +
                                        line("Common appdata path : /var/lib/qorvane/"));
}

}  // namespace
}  // namespace qorv::core
