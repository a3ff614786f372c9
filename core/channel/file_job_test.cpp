// Tests of submitfilejob, submitmac and submitmacskipwait on a scripted process runner: result
// files, exit codes as they are, the time-out, slots, and macro files that outlive no reader.
#include "core/channel/file_job.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "core/channel/channel_slots.h"
#include "core/channel/channel_test_env.h"
#include "core/channel/result_codes.h"
#include "core/log/audit_list.h"

namespace qorv::core {
namespace {

using testenv::arg_value;
using testenv::ChannelEnv;
using testenv::kPassword;
using testenv::ScriptedRunner;

// Each test gets its own environment, runner and result list, and the constructor installs the
// runner as the process runner before any command is submitted. A test scripts a launch with
// runner.push, giving output text, exit code, and optional flags for a time-out and for a child
// that cannot start. Afterwards it reads back what was launched from specs, deadlines and
// detached.
class FileJob : public ::testing::Test {
 protected:
  FileJob() {
    platform::set_process_runner(&runner);
    // The client writes its output to the -out file: a header block ended by an empty line.
    runner.action = [](const platform::ProcessSpec& launch) {
      std::string out = arg_value(launch, "-out=");
      // Launches without -out=, such as skipwait and macro runs, yield an empty name here, so no
      // file is written for them.
      if (!out.empty())
        testing::write_all(out, "IBM Spectrum Protect\nSession established\n\nANS8000I Server command: 'q x'.\n"
                                "Z\xc3\xbcrich\tline\n\nANS8002I Highest return code was 0.\n");
    };
  }
  ChannelEnv env_;
  ScriptedRunner runner;
  std::vector<std::string> res;
};

TEST_F(FileJob, WaitedJobReadsItsResultFile) {
  runner.push({"", 0});
  EXPECT_EQ(submitfilejob("105", 0, "q x", "admin", kPassword, res, false, 0), 0);
  // The head through the ANS8000I line and the closing ANS8002I line are gone, while the blank
  // line between them stays as an empty string. The UTF-8 pair C3 BC comes back as the single byte
  // FC, and the TAB is kept.
  EXPECT_EQ(res, (std::vector<std::string>{"Z\xfcrich\tline", ""}));
  const auto& launch = runner.specs[0];
  EXPECT_EQ(arg_value(launch, "-out="), env_.dir.str() + "bat.result0");
  EXPECT_EQ(launch.argv.back(), "q x");
  // A waitmin of 0 still sets a deadline: 2000, the amount the time-out test below expects three
  // times for a waitmin of 3.
  EXPECT_EQ(runner.deadlines[0], 2000);
  EXPECT_FALSE(result_slot_busy(0));
  EXPECT_TRUE(std::filesystem::exists(env_.dir / "bat.result0"));  // stays until the slot is taken again
  std::string t = env_.trace_text();
  EXPECT_NE(t.find("105 Submitfile will now issue : \"/opt/client/dsmadmc\" -se=SERVER1 -id=admin -pa=\"xxx\" -out=\""),
            std::string::npos);
  EXPECT_NE(t.find("105 Submitfile has finished processing result"), std::string::npos);
  EXPECT_NE(t.find("105 Leaving submitfilejob absolutely, RC=0"), std::string::npos);
  // The traced command line shows xxx in place of the password, and the real one must not turn up
  // anywhere else in the trace.
  EXPECT_EQ(t.find(kPassword), std::string::npos);
}

TEST_F(FileJob, ExitCodesComeBackAsTheyAre) {
  // A child ended by signal 11 must stay distinct from a client that exits with 11, which callers
  // read as "nothing found".
  runner.push({"", platform::kSignalExitBase + 11});
  EXPECT_EQ(submitfilejob("105", 0, "q x", "admin", "pw", res, false, 0), static_cast<int32_t>(platform::kSignalExitBase + 11));
  runner.push({"", 11});
  EXPECT_EQ(submitfilejob("105", 0, "q x", "admin", "pw", res, false, 0), 11);
}

TEST_F(FileJob, TimeoutEndsTheChildPausesAndReadsNothing) {
  runner.push({"", 0, true});
  EXPECT_EQ(submitfilejob("105", 0, "q x", "admin", "pw", res, false, 3), kRcTimeout);
  EXPECT_EQ(runner.deadlines[0], 3 * 2000);  // waitmin minutes
  EXPECT_TRUE(res.empty());
  EXPECT_EQ(env_.clock->slept_ms(), 5000);
  EXPECT_NE(env_.trace_text().find("Submitfile timed out, terminating the process..."), std::string::npos);
}

TEST_F(FileJob, MissingResultFileGivesTheExitCodeAndNoLines) {
  // Without the action nobody writes bat.result0, so reading the result fails while the client's
  // own code 4 is still returned.
  runner.action = nullptr;
  runner.push({"", 4});
  EXPECT_EQ(submitfilejob("105", 0, "q x", "admin", "pw", res, false, 0), 4);
  EXPECT_TRUE(res.empty());
  EXPECT_NE(env_.trace_text().find("105 Submitfile exiting, ioresult : 2"), std::string::npos);
}

TEST_F(FileJob, NoFreeResultSlotIsNotASuccess) {
  for (int n = 0; n < kChannelSlots; ++n) take_result_slot("t");
  EXPECT_EQ(submitfilejob("105", 0, "q x", "admin", "pw", res, false, 0), kRcNoResultSlot);
  EXPECT_TRUE(res.empty());
  // The slot is sought before the launch, so no child has run when none is free.
  EXPECT_EQ(runner.runs(), 0u);
  EXPECT_NE(env_.trace_text().find("105 Submit has no free sessions"), std::string::npos);
}

TEST_F(FileJob, SkipwaitStartsTheChildAndReturnsAtOnce) {
  EXPECT_EQ(submitfilejob("142", 0, "def sched x", "admin", "pw", res, true, 0), 0);
  ASSERT_EQ(runner.detached.size(), 1u);
  // Nobody will read the output, so the launch names no result file and takes no result slot.
  EXPECT_EQ(arg_value(runner.specs[0], "-out="), "");
  EXPECT_FALSE(result_slot_busy(0));
  EXPECT_NE(env_.trace_text().find("142 Submitfile exiting due to skipwait"), std::string::npos);

  runner.push({"", 0, false, true});
  EXPECT_EQ(submitfilejob("142", 0, "q x", "admin", "pw", res, true, 0), kRcNotStarted);
  EXPECT_NE(env_.trace_text().find("142 submitfilejob cannot create process"), std::string::npos);
}

TEST_F(FileJob, SubmitmacRunsTheMacroFileAndRemovesIt) {
  std::string seen_file, seen_text;
  // The macro file must be read while the client runs, because submitmac removes it before
  // returning. This action also replaces the one that writes a result file; the output comes from
  // the pushed text instead.
  runner.action = [&](const platform::ProcessSpec& launch) {
    seen_file = launch.argv.back();
    seen_text = testing::read_all(env_.dir / "macro.mac0");
  };
  runner.push({"ANS8000I Server command: 'q st'.\nrow\n", 0});
  EXPECT_EQ(submitmac("143", 0, "q st\r\nq \xe9", "admin", "pw", true, res), 0);
  EXPECT_EQ(seen_file, "macro \"" + env_.dir.str() + "macro.mac0\"");
  // CR LF becomes LF, the byte E9 is written as UTF-8 C3 A9, and the last command gets a line end
  // too.
  EXPECT_EQ(seen_text, "q st\nq \xc3\xa9\n");
  EXPECT_FALSE(std::filesystem::exists(env_.dir / "macro.mac0"));
  EXPECT_FALSE(macro_slot_busy(0));
  // Using slot 0 moved the start of the next search to 1, even though slot 0 is free again.
  EXPECT_EQ(macrostart(), 1);
  EXPECT_EQ(res, std::vector<std::string>{"row\x07\x06"});
}

TEST_F(FileJob, SkipwaitMacroFileStaysUntilItsClientEnded) {
  clear_audit_list();
  EXPECT_EQ(submitmacskipwait("143", 0, "def sched a\nupd stg pool1 maxscr=5", "admin", "pw"), 0);
  ASSERT_EQ(runner.detached.size(), 1u);
  EXPECT_EQ(runner.specs[0].argv.back(), "macro \"" + env_.dir.str() + "macro.mac0\"");
  // The client still runs: the file and its slot stay taken, the next macro gets another.
  EXPECT_TRUE(std::filesystem::exists(env_.dir / "macro.mac0"));
  EXPECT_TRUE(macro_slot_busy(0));
  EXPECT_EQ(submitmacskipwait("143", 0, "def sched b", "admin", "pw"), 0);
  EXPECT_TRUE(std::filesystem::exists(env_.dir / "macro.mac1"));
  // Calling the stored callback plays the end of the first client. It frees slot 0 and its file
  // only; the second macro keeps slot 1.
  runner.detached[0](platform::ExitInfo{4343, false, 0, 0});
  EXPECT_FALSE(std::filesystem::exists(env_.dir / "macro.mac0"));
  EXPECT_FALSE(macro_slot_busy(0));
  EXPECT_TRUE(macro_slot_busy(1));
  auto audit = audit_lines();
  // One entry per command, not per macro: two from the first file and one from the second. The
  // newest comes first, so the very first command is at index 2.
  ASSERT_EQ(audit.size(), 3u);
  EXPECT_NE(audit[2].find("\x07" "admin\x07SERVER1\x07" "def sched a\x07"), std::string::npos);

  // A child that cannot start gives its slot and file back at once.
  runner.push({"", 0, false, true});
  EXPECT_EQ(submitmacskipwait("143", 0, "def sched c", "admin", "pw"), kRcNotStarted);
  EXPECT_FALSE(macro_slot_busy(2));
  EXPECT_FALSE(std::filesystem::exists(env_.dir / "macro.mac2"));
}

TEST_F(FileJob, NoMacroSlot) {
  set_macrostart(80);
  for (int n = 80; n < kChannelSlots; ++n) {
    take_macro_slot("t", "Submitmac");
    // Taking a slot moves the search start, so it is put back each time. Slots below 80 are not
    // taken here, yet both calls below must fail: the search runs upward from the start and does
    // not wrap round to them.
    set_macrostart(80);
  }
  EXPECT_EQ(submitmac("143", 0, "q x", "admin", "pw", true, res), kRcNoMacroSlot);
  EXPECT_EQ(submitmacskipwait("143", 0, "q x", "admin", "pw"), kRcNoMacroSlot);
  std::string t = env_.trace_text();
  EXPECT_NE(t.find("143 Submitmac has no free sessions"), std::string::npos);
  EXPECT_NE(t.find("143 Submitmacskipwait has no free sessions"), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
