/*
 * Drives the trace, error and mail logs through their public calls and compares the files on disk
 * byte for byte with the expected stamped lines. The first tests cover opening, closing, the
 * tracing switch, file modes, line breaks and locking; the later ones cover lines held in memory
 * by a batch and the events that push them out. Expected lines carry a fixed stamp because the
 * clock moves only when a test moves it. The files are read directly, without a flush, so held
 * lines stay invisible until something writes them.
 */
#include "core/log/trace.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "core/log/log_files.h"
#include "core/log/log_test_fixture.h"
#include "platform/text/format_settings.h"
#include "testsupport/child_process.h"

namespace qorv::core {
namespace {

using TraceTest = LogTest;

// The two flags act independently: an error line reaches the error log even with tracing off.
TEST_F(TraceTest, TracingAndAlsoerrorDecideWhichFilesGetTheLine) {
  struct Case {
    bool tracing, alsoerror, in_trace, in_error;
  };
  const Case cases[] = {
      {true, false, true, false},
      {true, true, true, true},
      {false, true, false, true},
      {false, false, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << "tracing=" << c.tracing << " alsoerror=" << c.alsoerror);
    // The error log is opened for appending, so the line of the previous case would still be in
    // it. The trace starts empty at each open.
    std::filesystem::remove(dir / "errorlog.txt");
    ASSERT_TRUE(open_logs());
    // Has to follow open_logs(), which sets the flag from the marker files.
    set_tracing(c.tracing);
    trace("001 hello", c.alsoerror);
    close_logs();
    EXPECT_EQ(file("qorv_trace.txt"), c.in_trace ? line("001 hello") : "");
    EXPECT_EQ(file("errorlog.txt"), c.in_error ? line("001 hello") : "");
  }
}

// Neither call creates a file on demand: with no file open, the line is dropped even though
// tracing is on.
TEST_F(TraceTest, WithNoLogOpenNothingIsWrittenAnywhere) {
  set_tracing(true);
  trace("lost", true);
  maillog("lost");
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
}

TEST_F(TraceTest, OpenEmptiesTheTraceAndAppendsToErrorAndMailLogs) {
  testing::write_all(dir / "qorv_trace.txt", "old trace\r\n");
  testing::write_all(dir / "errorlog.txt", "old error\r\n");
  ASSERT_TRUE(open_logs());
  EXPECT_FALSE(tracing());  // no marker file
  trace("new error", true);
  maillog("mail sent");
  close_logs();
  EXPECT_EQ(file("qorv_trace.txt"), "");
  EXPECT_EQ(file("qorv_trace.old.txt"), "old trace\r\n");  // the previous run's trace is kept
  EXPECT_EQ(file("errorlog.txt"), "old error\r\n" + line("new error"));
  EXPECT_EQ(file("maillog.txt"), line("mail sent"));  // created when missing

  // The next start keeps only the run before it.
  testing::write_all(dir / "qorv_trace.txt", "second run\r\n");
  // Opening renames "second run" over the kept "old trace", so just one earlier run remains.
  ASSERT_TRUE(open_logs());
  close_logs();
  EXPECT_EQ(file("qorv_trace.old.txt"), "second run\r\n");
}

TEST_F(TraceTest, ErrorLinesAlsoGoToTheEchoWhileItIsSet) {
  std::FILE* echo = std::tmpfile();
  ASSERT_NE(echo, nullptr);
  ASSERT_TRUE(open_logs());
  set_error_echo(echo);
  // Tracing is off here and this is no error, so the line reaches neither the trace nor the echo.
  trace("only traced");
  trace("port failed \xE9", true);  // Windows-1252 inside, UTF-8 outside
  close_logs();
  // The echo is written before trace() looks at the files, so a closed error log does not stop it.
  trace("no error log open", true);
  // Ended before the stream is closed below; a later error line would otherwise write to a closed
  // stream.
  set_error_echo(nullptr);
  trace("after the start", true);
  std::rewind(echo);
  char buf[256] = {};
  size_t n = std::fread(buf, 1, sizeof buf - 1, echo);
  std::fclose(echo);
  // The echo has a prefix, no stamp and a plain line feed. The byte E9 becomes C3 A9 here and
  // stays E9 in the error log.
  EXPECT_EQ(std::string(buf, n), "qorvmgr_serv: port failed \xC3\xA9\nqorvmgr_serv: no error log open\n");
  EXPECT_EQ(file("errorlog.txt"), line("port failed \xE9"));
}

// Other local users read none of the logs: new ones are made 0600 and older ones made so.
TEST_F(TraceTest, LogsAreForTheCollectorsUserOnly) {
  testing::write_all(dir / "errorlog.txt", "old error\r\n");
  // The mode given to open() applies only to a file it creates, so this older file tests the
  // separate mode change.
  std::filesystem::permissions(dir / "errorlog.txt", std::filesystem::perms(0644));
  ASSERT_TRUE(open_logs());
  trace("x", true);
  maillog("y");
  // Trimmed before the modes are read, so the mail log has to be private after a trim as well.
  trim_log(LogFile::mail, 0, 1000);
  for (const char* name : {"qorv_trace.txt", "errorlog.txt", "maillog.txt"}) {
    EXPECT_EQ(std::filesystem::status(dir / name).permissions(), std::filesystem::perms(0600)) << name;
  }
}

TEST_F(TraceTest, EachCallIsOneLine) {
  ASSERT_TRUE(open_logs());
  set_tracing(true);
  trace("001 a\r\n01/01/2026  00:00:00  forged\nb", true);
  maillog("to x\r\nforged");
  close_logs();
  // Each CR and each LF becomes one blank, so CR LF leaves two blanks and a lone LF leaves one.
  EXPECT_EQ(file("qorv_trace.txt"), line("001 a  01/01/2026  00:00:00  forged b"));
  EXPECT_EQ(file("errorlog.txt"), line("001 a  01/01/2026  00:00:00  forged b"));
  EXPECT_EQ(file("maillog.txt"), line("to x  forged"));
}

TEST_F(TraceTest, EitherMarkerFileSwitchesTracingOnAtOpen) {
  for (const char* marker : {"trace", "trace.txt"}) {
    SCOPED_TRACE(marker);
    testing::write_all(dir / marker, "");
    ASSERT_TRUE(open_logs());
    EXPECT_TRUE(tracing());
    close_logs();
    // Removed so that the next pass depends on its own marker alone.
    std::filesystem::remove(dir / marker);
  }
}

TEST_F(TraceTest, SwitchingTracingKeepsTheMarkerFileForTheNextStart) {
  ASSERT_TRUE(open_logs());
  switch_tracing(true);
  EXPECT_TRUE(tracing());
  EXPECT_TRUE(std::filesystem::exists(dir / "trace.txt"));
  switch_tracing(false);
  EXPECT_FALSE(tracing());
  EXPECT_FALSE(std::filesystem::exists(dir / "trace.txt"));
  trace("not written");
  close_logs();
  // The switch traces this line before it clears the flag; in the other order the line would be
  // lost.
  EXPECT_EQ(file("qorv_trace.txt"), line("Stopping trace manually"));
}

TEST_F(TraceTest, TheStopClosesErrorAndMailLogsBeforeItsLastTraceLine) {
  open_with_tracing();
  close_error_and_mail_logs();
  // Asks for both files, but the error log is already closed, so only the trace receives it.
  trace(">>> servicestop end", true);
  maillog("lost");
  close_trace_file();
  trace("after the end");
  EXPECT_EQ(file("qorv_trace.txt"), line(">>> servicestop end"));
  EXPECT_EQ(file("errorlog.txt"), "");
  EXPECT_EQ(file("maillog.txt"), "");
}

TEST_F(TraceTest, LocksAreReentrantForTheThreadThatHoldsThem) {
  open_with_tracing();
  {
    // With locks that are not recursive, the calls below would block on the thread's own locks.
    std::lock_guard<std::recursive_mutex> outer(tracelock());
    std::lock_guard<std::recursive_mutex> mail(maillock());
    trace("inside", true);
    maillog("inside");
  }
  // Another thread gets through once the lock is free again.
  std::thread other([] { trace("other thread"); });
  // Joined outside the block above; joined inside it, the thread would wait for tracelock() while
  // its holder waited for the thread.
  other.join();
  close_logs();
  EXPECT_EQ(file("qorv_trace.txt"), line("inside") + line("other thread"));
  EXPECT_EQ(file("errorlog.txt"), line("inside"));
  EXPECT_EQ(file("maillog.txt"), line("inside"));
}

TEST_F(TraceTest, ConcurrentLinesStayWhole) {
  open_with_tracing();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i) trace("thread " + std::to_string(t) + " line " + std::to_string(i));
    });
  }
  for (std::thread& t : threads) t.join();
  close_logs();
  const std::string text = file("qorv_trace.txt");
  size_t lines = 0;
  for (size_t pos = 0; pos < text.size();) {
    const size_t end = text.find("\r\n", pos);
    ASSERT_NE(end, std::string::npos);
    // The stamp's 19 characters and two blanks make 21. Every line must start with them, since the
    // clock stands still; the order among threads is left open.
    EXPECT_EQ(text.compare(pos, 21, "2026-12-16 06:00:00  "), 0);
    pos = end + 2;
    ++lines;
  }
  // Four threads with 200 lines each.
  EXPECT_EQ(lines, 800u);
}

// --- Lines held by a batch.

// The pieces form writes what the joined text writes: held or not, larger than a block, each
// piece's CR and LF made blanks, nothing while tracing is off.
TEST_F(TraceTest, PiecesMakeTheLineTheirJoinedTextMakes) {
  open_with_tracing();
  // Longer than the block even without its stamp, so inside the batch it takes the path that
  // writes a line by itself.
  const std::string big(kTraceHoldBytes + 5, 'b');
  std::string expected;
  // Sends the same text once as pieces and once joined, so the expected text gains each line
  // twice.
  auto both = [&](std::initializer_list<std::string_view> pieces) {
    std::string joined;
    for (const std::string_view p : pieces) joined += p;
    trace(pieces);
    trace(joined);
    std::replace(joined.begin(), joined.end(), '\r', ' ');
    std::replace(joined.begin(), joined.end(), '\n', ' ');
    expected += line(joined) + line(joined);
  };
  both({"118 a (", "EST00", " ) key=", "N\r\nforged", "", " value=", "7"});
  {
    TraceBatch batch;
    both({"held ", "x\ny"});
    both({big, "!"});
    // No pieces at all still make a line: the stamp, two blanks and the line end.
    both({});
  }
  EXPECT_EQ(file("qorv_trace.txt"), expected);
  set_tracing(false);
  trace({"not ", "traced"});
  EXPECT_EQ(file("qorv_trace.txt"), expected);
}

TEST_F(TraceTest, ABatchHoldsLinesUntilItEndsAndWritesThemUnchangedInOrder) {
  open_with_tracing();
  trace("before");
  std::string expected = line("before");
  {
    TraceBatch batch;
    trace("001 a\r\nforged");
    {
      TraceBatch inner;  // batches nest: the outer one still holds
      trace("002 b");
    }
    trace("");
    EXPECT_EQ(file("qorv_trace.txt"), expected);
    expected += line("001 a  forged") + line("002 b") + line("");
  }
  EXPECT_EQ(file("qorv_trace.txt"), expected);
  trace("after");  // written at once again
  EXPECT_EQ(file("qorv_trace.txt"), expected + line("after"));
}

TEST_F(TraceTest, HeldLinesGoOutBeforeAnErrorLineAndBeforeEveryReadOfTheTrace) {
  open_with_tracing();
  TraceBatch batch;
  trace("held 1");
  trace("failed", true);  // at once, after the lines before it
  EXPECT_EQ(file("qorv_trace.txt"), line("held 1") + line("failed"));
  EXPECT_EQ(file("errorlog.txt"), line("failed"));
  trace("held 2");
  // read_log() brings out the held line first, which reading the file directly would miss.
  EXPECT_EQ(read_log(LogFile::trace).value_or(""), line("held 1") + line("failed") + line("held 2"));
  trace("held 3");
  // "held 1" and "failed" both have six characters, so all four lines are equally long.
  EXPECT_EQ(log_size(LogFile::trace), static_cast<int64_t>(4 * line("held 1").size()));
  trace("held 4");
  // Nothing is cut from so short a trace; the point is that "held 4" keeps its place before "held
  // 5".
  trim_trace_file();
  trace("held 5");
  flush_trace();
  EXPECT_EQ(file("qorv_trace.txt"), line("held 1") + line("failed") + line("held 2") + line("held 3") +
                                        line("held 4") + line("held 5"));
  trace("held 6");
  // The batch is still alive, so it is the close that has to write the held line.
  close_trace_file();  // the stop's close
  EXPECT_NE(file("qorv_trace.txt").find(line("held 6")), std::string::npos);
}

TEST_F(TraceTest, AFullBlockIsWrittenWholeAndALargerLineByItself) {
  open_with_tracing();
  const std::string text(1000, 'x');
  const size_t per_line = line(text).size();
  // With the 19-character stamp a line takes 19 + 2 + 1000 + 2 = 1023 bytes. 65536 / 1023 gives 64
  // lines, or 65472 bytes, which leaves 64 bytes free.
  const size_t fit = kTraceHoldBytes / per_line;
  std::string expected;
  TraceBatch batch;
  for (size_t i = 0; i < fit; ++i) {
    trace(text);
    expected += line(text);
  }
  EXPECT_EQ(file("qorv_trace.txt"), "");  // a block that fits is held whole
  const std::string next(kTraceHoldBytes - fit * per_line + 1, 'n');  // one byte more than is left
  // These 65 characters do not fit in the 64 bytes left, so the full block is written first and
  // this line starts the next one.
  trace(next);
  EXPECT_EQ(file("qorv_trace.txt"), expected);  // whole lines only
  const std::string huge(kTraceHoldBytes + 10, 'y');
  // Writes out the held line before it, then goes to the file directly, so the order is kept.
  trace(huge);
  EXPECT_EQ(file("qorv_trace.txt"), expected + line(next) + line(huge));
  trace("last");
  flush_trace();
  EXPECT_EQ(file("qorv_trace.txt"), expected + line(next) + line(huge) + line("last"));
}

TEST_F(TraceTest, AHeldLineReachesTheFileWithinTheTimeBound) {
  open_with_tracing();
  TraceBatch batch;
  trace("waiting line");
  EXPECT_EQ(file("qorv_trace.txt"), "");
  // The flusher writes it kTraceHoldMs after it was held; the limit only allows for a loaded machine.
  EXPECT_TRUE(testing::wait_for_text(dir / "qorv_trace.txt", line("waiting line"), std::chrono::seconds(30)));
  // Goes into an emptied block and so must wake the flusher again: the time bound holds for each
  // block, not just the first.
  trace("second block");
  EXPECT_TRUE(testing::wait_for_text(dir / "qorv_trace.txt", line("second block"), std::chrono::seconds(30)));
}

// A process that ends abnormally, or exits without a stop, still has its held lines in the trace,
// and ends as it would have without them.
TEST_F(TraceTest, HeldLinesSurviveACrashAndAnExit) {
  struct Case {
    const char* name;
    void (*end)();
    int signal;  // 0: exits with 3
  };
  const Case cases[] = {
      {"abort", [] { std::abort(); }, SIGABRT},
      {"fault", [] { std::raise(SIGILL); }, SIGILL},
      {"exit", [] { std::exit(3); }, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    open_with_tracing();
    trace("parent line");
    // Forked before the batch is made, so the flusher thread starts in the child; a thread of the
    // parent would not exist there.
    const pid_t pid = fork();
    if (pid == 0) {
      TraceBatch batch;
      for (int i = 0; i < 3; ++i) trace("child line " + std::to_string(i));
      // None of the three endings runs the batch's destructor, so the lines depend on the signal
      // handler or the exit handler.
      c.end();
      // Reached only if the ending returned; status 0 then fails the checks in the parent.
      _exit(0);
    }
    ASSERT_GT(pid, 0);
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    if (c.signal != 0) {
      // The handler writes the lines, restores the earlier disposition and raises the signal
      // again, so the parent still sees a death by that signal.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << status;
    } else {
      EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 3) << status;
    }
    close_logs();
    // The parent's line was flushed before the fork, so the child has no buffered copy to write a
    // second time.
    EXPECT_EQ(file("qorv_trace.txt"),
              line("parent line") + line("child line 0") + line("child line 1") + line("child line 2"));
  }
}

TEST_F(TraceTest, TheStampFollowsTheClockAndTheFormatsEverySecond) {
  open_with_tracing();
  trace("a");
  // Still within the same second, so the cached stamp is used; one more millisecond reaches
  // 06:00:01.
  clock->advance_ms(999);
  trace("b");
  clock->advance_ms(1);
  trace("c");
  // The whole part counts days and the fraction is the time of day: 0.25 is 06:00.
  clock->set(46372.25 + 1);  // the next day, same time
  trace("d");
  platform::FormatSettings fs = platform::format_settings();
  const platform::FormatSettings saved = fs;
  fs.long_time_format = "hh:nn:ss.zzz";  // milliseconds shown: every line has its own stamp
  platform::set_format_settings(fs);
  trace("e");
  // Stays within the second of "e", so a stamp cached per second would wrongly repeat .000 instead
  // of .005.
  clock->advance_ms(5);
  trace("f");
  // The stamp cache notices the changed settings and drops its text, so "g" shows no milliseconds
  // although the second is the same.
  platform::set_format_settings(saved);
  trace("g");
  close_logs();
  EXPECT_EQ(file("qorv_trace.txt"), line("a") + line("b", "2026-12-16 06:00:00") + line("c", "2026-12-16 06:00:01") +
                                        line("d", "2026-12-17 06:00:00") + line("e", "2026-12-17 06:00:00.000") +
                                        line("f", "2026-12-17 06:00:00.005") + line("g", "2026-12-17 06:00:00"));
}

}  // namespace
}  // namespace qorv::core
