#include <fmt/format.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>

#include "vaulting/vault_subsystem.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

class VaultJobs : public VaultTest {
 protected:
  std::shared_ptr<ScriptedTsm> tsm = std::make_shared<ScriptedTsm>();
  VaultSubsystem sub{[this](int) { return tsm; }};
  std::shared_ptr<VaultModule> mod;

  VaultJobs() {
    sub.create_vault_module(0);
    sub.start_vault_module(0);
    mod = sub.module(0);
  }
  ~VaultJobs() override {
    sub.stop_vault_module(0);
    sub.free_vault_module(0);
  }
  core::VaultEntry::VaultReply ask(const std::string& cmd, const std::string& p2 = "", const std::string& p3 = "") {
    core::VaultEntry::VaultReply r;
    sub.vault_request({cmd, 0, p2, p3, ""}, r);
    return r;
  }
  void job(const std::string& name, const std::string& body) { write("SRV1/vault/" + name, body); }
  std::string vtrace() const { return file("SRV1/vault/vault_trace.txt"); }
  std::string listed(const std::string& name) {
    for (const auto& r : ask("Q/K", "B").rows)
      if (r.find(core::delimit + name + core::delimit) != std::string::npos) return r;
    return "missing";
  }
};

TEST_F(VaultJobs, TheJobListShowsKindActiveAndNextRun) {
  // Now is Wednesday 2026-12-16 06:00; the weekly job runs Mondays at 10:00, and the Monday
  // 2026-12-21 is a holiday.
  job("VA_1000001.job", "JOB=1\r\nDESC=Weekly out\r\nACTIVE=1\r\nSCHTYPE=2\r\nSCHWDAY=0\r\nSCHHTIME=10\r\nSCHMTIME=0\r\n");
  job("VA_1000002.job", "JOB=3\r\nDESC=By script\r\nACTIVE=1\r\n");
  job("VA_1000003.job", "JOB=7\r\nDESC=Odd\r\nACTIVE=10\r\nSCHTYPE=3\r\n");
  job("VA_1000004.JOB", "JOB=2\r\nACTIVE=0\r\nSCHTYPE=3\r\n");
  job("notes.txt", "JOB=1\r\n");
  ASSERT_TRUE(mod->savevaultfile("holidays.txt", {"46377"}));
  EXPECT_EQ(listed("VA_1000001.job"), row({"Weekly out", "Checkout", "Yes", "VA_1000001.job", "2026-12-28 10:00:00"}));
  EXPECT_EQ(listed("VA_1000002.job"), row({"By script", "Checkin", "Yes", "VA_1000002.job", "Script controlled"}));
  // Scheduled (ACTIVE begins with "1") but not listed as active; no kind for JOB 7.
  EXPECT_EQ(listed("VA_1000003.job"), row({"Odd", "", "No", "VA_1000003.job", "2026-12-17 01:01:00"}));
  EXPECT_EQ(listed("VA_1000004.JOB"), row({"", "Release", "No", "VA_1000004.JOB", "Script controlled"}));
  EXPECT_EQ(ask("Q/K", "B").rows.size(), 4u);
  EXPECT_NE(vtrace().find("Rebuildschedctrl calculated 2026-12-28 10:00:00 for VA_1000001.job"), std::string::npos);

  const auto a = ask("Q/K", "A").rows;
  ASSERT_EQ(a.size(), 1u);
  EXPECT_EQ(a[0].size(), std::string("VA_1234567.job").size() + 2);
  EXPECT_TRUE(is_writable_vault_name(a[0].substr(0, a[0].size() - 2)));
  EXPECT_TRUE(ask("Q/K", "X").rows.empty());
}

TEST_F(VaultJobs, AnHourOutOfRangeLeavesOnlyThatJobUnscheduled) {
  job("VA_1000001.job", "JOB=1\r\nACTIVE=1\r\nSCHTYPE=3\r\nSCHHTIME=25\r\n");
  job("VA_1000002.job", "JOB=1\r\nACTIVE=1\r\nSCHTYPE=3\r\nSCHHTIME=7\r\n");
  mod->rebuildschedctrl();
  const auto s = mod->schedule();
  ASSERT_EQ(s.size(), 1u);
  EXPECT_EQ(s[0].first, "VA_1000002.job");
  EXPECT_NE(vtrace().find("Rebuildschedctrl left VA_1000001.job unscheduled : SCHHTIME is not an hour from 0 to 23"),
            std::string::npos);
}

TEST_F(VaultJobs, FilesAreReadWrittenAndDeletedOnlyByPlainJobNames) {
  ASSERT_TRUE(ask("P/L", "VA_1234567.job", "JOB=2\r\nDESC=x\r\n").answered);
  EXPECT_EQ(file("SRV1/vault/VA_1234567.job"), "JOB=2\r\nDESC=x\r\n");
  // Found without regard to case; written back to the file that exists.
  EXPECT_EQ(ask("O/R", "", "va_1234567.JOB").data, "JOB=2\r\nDESC=x\r\n");
  ask("P/L", "VA_1234567.JOB", "JOB=3");
  EXPECT_EQ(file("SRV1/vault/VA_1234567.job"), "JOB=3\r\n");
  EXPECT_FALSE(has("SRV1/vault/VA_1234567.JOB"));

  job("vaultcontent.txt", "keep\r\n");
  const std::string hostile[] = {"../VA_1234567.job", "vaultcontent.txt", "vault_trace.txt", "VA_123456.job",
                                 "VA_12345678.job",   ".VA_1234567.job",  "C:VA_1234567.job", "sub\\VA_1234567.job",
                                 "VA_1234567.job/",   "VA_123456x.job",   ""};
  for (const auto& n : hostile) {
    ask("P/L", n, "JOB=1");
    ask("V/Z", n, "JOB=1");
    ask("V/Y", n);
    EXPECT_TRUE(ask("O/R", "", n.empty() ? "../SRV1/vault/vaultcontent.txt" : "../" + n).data.empty()) << n;
  }
  EXPECT_EQ(file("SRV1/vault/vaultcontent.txt"), "keep\r\n");
  EXPECT_TRUE(has("SRV1/vault/VA_1234567.job"));
  EXPECT_FALSE(has("SRV1/VA_1234567.job"));
  EXPECT_EQ(ask("O/R", "", "vaultcontent.txt").data, "keep\r\n");  // reading a list is allowed

  ask("V/Y", "va_1234567.job");
  EXPECT_FALSE(has("SRV1/vault/VA_1234567.job"));
  EXPECT_TRUE(ask("O/R", "", "VA_1234567.job").data.empty());
}

TEST_F(VaultJobs, VZWritesTheFileForEveryServerInUse) {
  core::tservrec r = core::servarr().get(2);
  r.inuse = 1;
  r.name() = "SRV3";
  core::servarr().set(2, r);
  sub.create_vault_module(2);
  sub.start_vault_module(2);
  ask("V/Z", "holidays.txt", "46400\r\n46401");
  EXPECT_EQ(file("SRV1/vault/holidays.txt"), "46400\r\n46401\r\n");
  EXPECT_EQ(file("SRV3/vault/holidays.txt"), "46400\r\n46401\r\n");
  sub.stop_vault_module(2);
  sub.free_vault_module(2);
}

// The due check starts each due job once; a script-controlled job only on request.
TEST_F(VaultJobs, TheDueCheckStartsDueJobsAndMovesThemOn) {
  job("VA_1000001.job", "JOB=7\r\nACTIVE=1\r\nSCHTYPE=3\r\nSCHHTIME=7\r\nSCHMTIME=0\r\n");
  job("VA_1000002.job", "JOB=7\r\nACTIVE=1\r\nDESC=by script\r\n");
  mod->rebuildschedctrl();
  sub.start_due_vault_jobs(0);
  EXPECT_EQ(vtrace().find("Schedthread (0) JOB=7"), std::string::npos);  // not due yet
  clock->advance_ms(3600 * 1000);  // 07:00
  sub.start_due_vault_jobs(0);  // not before: "before now"
  clock->advance_ms(60 * 1000);
  sub.start_due_vault_jobs(0);
  while (mod->any_thread_busy()) std::this_thread::yield();
  const std::string t = vtrace();
  EXPECT_NE(t.find("Schedthread (0) SCHTYPE=3\r\n"), std::string::npos);
  EXPECT_EQ(t.find("DESC=by script"), std::string::npos);
  ASSERT_EQ(mod->schedule().size(), 1u);
  EXPECT_NEAR(mod->schedule()[0].second, 46373 + 7.0 / 24, 1e-6);  // tomorrow 07:00
  // Started only once, and the script-controlled job never.
  size_t starts = 0;
  for (size_t p = t.find("startthread started"); p != std::string::npos; p = t.find("startthread started", p + 1)) ++starts;
  EXPECT_EQ(starts, 1u);
  ask("V/C", "VA_1000002.JOB");
  while (mod->any_thread_busy()) std::this_thread::yield();
  EXPECT_NE(vtrace().find("Schedthread (0) DESC=by script"), std::string::npos);
  // A file deleted since the rebuild is skipped.
  clock->advance_ms(24 * 3600 * 1000);
  ask("V/Y", "VA_1000001.job");
  sub.start_due_vault_jobs(0);
  EXPECT_EQ(vtrace().find("Startthread received an invalid jobname"), std::string::npos);
}

TEST_F(VaultJobs, ATwelfthDueJobFindsNoThreadAndWaitsForItsNextTime) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  tsm->on("select", [&](const std::string&) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });
    return ScriptedTsm::Answer{11, {}};
  });
  for (int i = 0; i < 12; ++i)
    job(fmt::format("VA_10000{:02d}.job", i), "JOB=2\r\nACTIVE=1\r\nREPRIM=1\r\nSCHTYPE=3\r\nSCHHTIME=5\r\nSCHMTIME=0\r\n");
  mod->rebuildschedctrl();
  clock->advance_ms(3600 * 1000);  // 2026-12-17 05:00 is the first run: a day on
  clock->advance_ms(24 * 3600 * 1000);
  sub.start_due_vault_jobs(0);
  EXPECT_NE(vtrace().find("No available threads"), std::string::npos);
  for (const auto& [n, t] : mod->schedule()) EXPECT_GT(t, platform::now()) << n;
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  while (mod->any_thread_busy()) std::this_thread::yield();
}

TEST_F(VaultJobs, StoppingEndsAWaitingCheckoutAndARestartDoesNotRevive) {
  // A checkout that waits between passes on COWAIT 7: one volume stays mounted.
  tsm->on("select distinct volume_name", {0, {row({"C1", "COPY1", "", "FULL", "9", "LTO"})}});
  tsm->on("select r.devclass_name", {0, {row({"LTO", "LIB1", "SCSI", ""})}});
  tsm->on("q mo", {0, {row({"C1"})}});
  tsm->on("select access,location from volumes", {0, {row({"READWRITE", ""})}});
  tsm->on("select volume_name from libvolumes", {0, {row({"C1"})}});
  tvaultrec r = vault_tables().record(0);
  LibraryEntry e;
  e.defined = true;
  e.name = "LIB1";
  e.method = 3;
  r.set_library(1, e);
  vault_tables().set_record(0, r);
  job("VA_1000001.job", "JOB=1\r\nCOCOPY=COPY1\r\nCOWAIT=7\r\n");
  // Each wait step takes a real millisecond, so COWAIT 7's hour between passes lasts seconds.
  struct Stepping : platform::Clock, platform::Sleeper {
    platform::FakeClock& fake;
    std::atomic<int> sleeps{0};
    explicit Stepping(platform::FakeClock& f) : fake(f) {}
    platform::TDateTime now() const override { return fake.now(); }
    int64_t monotonic_ms() const override { return fake.monotonic_ms(); }
    void sleep_ms(int64_t ms) override {
      ++sleeps;
      fake.advance_ms(ms);
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  } stepping(*clock);
  platform::set_clock(&stepping, &stepping);
  ASSERT_TRUE(mod->startthread("VA_1000001.job"));
  const auto mo_sent = [&] {
    size_t n = 0;
    for (const auto& c : tsm->commands()) n += c.rfind("q mo", 0) == 0;
    return n;
  };
  // Inside the wait after the first pass.
  while (mo_sent() < 1 || stepping.sleeps < 30) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  sub.stop_vault_module(0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_FALSE(mod->any_thread_busy());
  const size_t sent = mo_sent();
  sub.start_vault_module(0);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(mo_sent(), sent);
  EXPECT_EQ(sent, 1u);  // no second pass
  platform::set_clock(&*clock, &*clock);
}

// A job inside a TSM command when the stop's wait runs out: the stop ends with its trace line and
// the job keeps its module. A start meanwhile (a rename's restart) runs new jobs once the command
// is back, and a job ends on the module it holds after the subsystem has let go of it.
TEST_F(VaultJobs, AJobThatOverrunsTheStopsWaitEndsOnTheModuleItHolds) {
  while (mod->any_thread_busy()) std::this_thread::yield();  // the start's settle
  std::mutex mu;
  std::condition_variable cv;
  bool hold = true;
  int held_calls = 0;
  tsm->on("select", [&](const std::string&) {
    std::unique_lock l(mu);
    if (hold) ++held_calls;
    cv.notify_all();
    cv.wait(l, [&] { return !hold; });
    return ScriptedTsm::Answer{11, {}};
  });
  const auto held_in_command = [&] {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return held_calls > 0; });
  };
  const auto let_go = [&] {
    std::lock_guard l(mu);
    hold = false;
    cv.notify_all();
  };
  job("VA_1000001.job", "JOB=2\r\nREPRIM=1\r\n");
  job("VA_1000002.job", "JOB=2\r\nREPRIM=1\r\n");
  const auto overruns = [&] {
    const std::string t = file("qorv_trace.txt");
    const std::string line = "110 vaultmod SRV1 stop : vault jobs still running after the wait";
    int n = 0;
    for (size_t p = t.find(line); p != std::string::npos; p = t.find(line, p + 1)) ++n;
    return n;
  };
  ASSERT_TRUE(mod->startthread("VA_1000001.job"));
  held_in_command();
  mod->stop(0);
  EXPECT_EQ(overruns(), 1);

  // Started again while the first job still waits: a second job runs once the command is back.
  sub.start_vault_module(0);
  ASSERT_TRUE(mod->startthread("VA_1000002.job"));
  let_go();
  while (mod->any_thread_busy()) std::this_thread::yield();
  const std::string v = vtrace();
  EXPECT_NE(v.find("Schedthread (1) ended"), std::string::npos);

  // Freed while a job waits: it ends on the module it holds.
  {
    std::lock_guard l(mu);
    hold = true;
    held_calls = 0;
  }
  ASSERT_TRUE(mod->startthread("VA_1000001.job"));
  held_in_command();
  mod->stop(0);
  EXPECT_EQ(overruns(), 2);
  sub.free_vault_module(0);
  const std::weak_ptr<VaultModule> held = mod;
  mod.reset();
  EXPECT_FALSE(held.expired());
  let_go();
  // The job's thread frees the module when it lets go of it.
  const auto destroyed = [&] { return file("qorv_trace.txt").find("110 vaultmod SRV1 datamoduledestroy ended"); };
  for (int i = 0; i < 100'000 && destroyed() == std::string::npos; ++i) std::this_thread::yield();
  EXPECT_TRUE(held.expired());
  EXPECT_NE(destroyed(), std::string::npos);
}

}  // namespace
}  // namespace qorv::vaulting
