/*
 * Tests how slots, lists and TSM updates change when tapes come back, by the library sync and by
 * queued checkin messages. Tests put volumes in vault 0, script what the TSM servers answer, run a
 * sync to its end or drain the queue directly, and then check slots, module lists, sent commands
 * and the trace. Time moves on a test clock, so the workers' pauses cost no real wait, while
 * handlers that block on a condition or a future hold a worker inside a TSM command. The last test
 * lets both workers outlive the subsystem that started them.
 */
#include "vaulting/vault_sync.h"

#include <gtest/gtest.h>

#include <future>
#include <mutex>
#include <thread>

#include "vaulting/vault_subsystem.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

// SRV1 (slot 0) and SRV2 (slot 1) share a library; each answers its own select.
class VaultFreeing : public VaultTest {
 protected:
  std::shared_ptr<ScriptedTsm> tsm0 = std::make_shared<ScriptedTsm>();
  std::shared_ptr<ScriptedTsm> tsm1 = std::make_shared<ScriptedTsm>();
  VaultSubsystem sub{[this](int s) { return s == 1 ? tsm1 : tsm0; }};

  VaultFreeing() {
    core::tservrec r = core::servarr().get(1);
    r.inuse = 1;
    r.name() = "SRV2";
    // Set before the modules are created below, and needed by library_holds, which rejects an
    // owner that is not in use.
    core::servarr().set(1, r);
    for (int s : {0, 1}) {
      sub.create_vault_module(s);
      sub.start_vault_module(s);
    }
    // SRV2 is a library client of SRV1's shared library.
    tsm1->on(kSharedLibraries, {0, {row({"LIB1", "SRV1"})}});
  }
  static constexpr const char* kSharedLibraries =
      "select library_name,primary_lib_mgr from libraries where library_type='SHARED'";
  ~VaultFreeing() override {
    sub.stop_mancheckin_thread();
    for (int s : {0, 1}) {
      sub.stop_vault_module(s);
      sub.free_vault_module(s);
    }
  }
  tvault& v0() { return vault_slots().vault(0); }
  void sync_and_wait() {
    ASSERT_TRUE(sub.sync().startsync());
    while (sub.sync().running()) std::this_thread::yield();
  }
  std::string trace() const { return file("qorv_trace.txt"); }
};

TEST_F(VaultFreeing, TheSyncEmptiesTheSlotsOfVolumesBackInALibrary) {
  v0().putvol("A00001", "copypool volume", 1);  // SRV2's volume, seen by SRV1's library
  v0().putvol("A00002", "To be returned", 0);
  v0().putvol("A00003", "copypool volume", 0);  // put in after the sync began: left alone
  auto rows = v0().rows();
  // Column 2 is the slot's time: an hour ahead of the clock's 06:00, so the sync takes this volume
  // as put in after its start.
  rows[2][2] = "2026-12-16 07:00:00";
  v0().set_rows(rows);
  sub.module(1)->va_return()->add(row({"A00001", "t", "l"}));
  sub.module(0)->va_content()->add("A00009");  // in a library and in no slot
  // Last use decides the update: Data counts as DATA, a blank sends none. A'1 is in no slot and so
  // only passes the lists.
  tsm0->on("select volume_name,last_use from libvolumes",
           {0, {row({"A00001", "Data"}), row({"A00002", ""}), row({"A00003", "DATA"}), row({"A00009", ""}),
                row({"A'1", "DATA"})}});
  // putvol stamps the slot with the current time, and the sync frees only stamps strictly before
  // its start; without this step the first two slots would stay.
  clock->advance_ms(1000);
  const auto slept = clock->slept_ms();
  sync_and_wait();
  EXPECT_EQ(v0().getstat(0), "Slot is empty");
  EXPECT_EQ(v0().getstat(1), "Slot is empty");
  EXPECT_EQ(v0().getvol(2), "A00003");
  // The update goes to the volume's own server.
  EXPECT_TRUE(tsm1->sent("upd vol A00001 acc=readw loc=''"));
  // SRV1 gets no update though its library listed them all: A00002 has a blank last use, A00003
  // stays in its slot and the last two have none.
  for (const auto& c : tsm0->commands()) EXPECT_EQ(c.rfind("upd vol", 0), std::string::npos) << c;
  EXPECT_EQ(sub.module(1)->va_return()->count(), 0u);
  EXPECT_EQ(sub.module(0)->va_content()->count(), 0u);
  EXPECT_GE(clock->slept_ms() - slept, 5 * 100);
  const std::string t = trace();
  EXPECT_NE(t.find("112 syncthread starting server SRV1"), std::string::npos);
  EXPECT_NE(t.find("112 syncthread doing libvolumes, count=5"), std::string::npos);
  EXPECT_NE(t.find("112 syncthread cleaning volume : A00001"), std::string::npos);
  EXPECT_NE(t.find("112 Leaving Synchronizing return lists"), std::string::npos);
  EXPECT_FALSE(sub.sync().running());
}

// Two libraries labelled from one range: each server's sync and checkin message frees only the
// slots of its own tapes (and of its library clients').
TEST_F(VaultFreeing, ASameNamedVolumeOfAnotherLibraryKeepsItsSlot) {
  // No shared library now: SRV2 stops being SRV1's client, and the two libraries are unrelated.
  tsm1->on(kSharedLibraries, {11, {}});
  v0().putvol("A00017L7", "copypool volume", 0);  // SRV1's tape in the vault
  v0().putvol("A00018L7", "copypool volume", 1);  // SRV2's tape in the vault
  sub.module(0)->va_content()->add("A00017L7");
  // SRV2's own library holds volumes of both names.
  tsm1->on("select volume_name,last_use from libvolumes", {0, {row({"A00017L7", "Data"}), row({"A00018L7", "Data"})}});
  clock->advance_ms(1000);
  sync_and_wait();
  EXPECT_EQ(v0().getvol(0), "A00017L7");
  EXPECT_EQ(v0().getstat(1), "Slot is empty");  // SRV2's own tape is back
  EXPECT_TRUE(tsm1->sent("upd vol A00018L7 acc=readw loc=''"));
  for (const auto& c : tsm0->commands()) EXPECT_EQ(c.rfind("upd vol", 0), std::string::npos) << c;
  EXPECT_EQ(sub.module(0)->va_content()->get(), std::vector<std::string>{"A00017L7"});
  EXPECT_NE(trace().find("112 syncthread keeps the slot of A00017L7 : it holds a volume of another server"),
            std::string::npos);

  // A checkin message of SRV2's library for that name leaves SRV1's slot alone too.
  sub.mancheckin().queuemancheckin(1, "ANR8430I Volume A00017L7 has been checked into library LIB2.");
  sub.mancheckin().drain();
  EXPECT_EQ(v0().getvol(0), "A00017L7");
  for (const auto& c : tsm0->commands()) EXPECT_EQ(c.rfind("upd vol", 0), std::string::npos) << c;
  // SRV1's own message frees it.
  sub.mancheckin().queuemancheckin(0, "ANR8430I Volume A00017L7 has been checked into library LIB1.");
  sub.mancheckin().drain();
  EXPECT_EQ(v0().getstat(0), "Slot is empty");
}

TEST_F(VaultFreeing, OneSyncAtATimeAndServersOfflineOrOnZosAreSkipped) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Blocks the run in its first server, so the second startsync finds it alive.
  tsm0->on("select volume_name,last_use", [&](const std::string&) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });
    return ScriptedTsm::Answer{11, {}};
  });
  core::tservrec r = core::servarr().get(1);
  // The os390 test comes before the sync's queries, so SRV2 must get no command at all.
  r.os390 = 1;
  core::servarr().set(1, r);
  ASSERT_TRUE(sub.sync().startsync());
  EXPECT_FALSE(sub.sync().startsync());
  {
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  sub.sync().stop();
  EXPECT_TRUE(tsm1->commands().empty());
  r.os390 = 0;
  // The second round clears os390 and sets perm, so the skip must now come from ready().
  r.perm = 1;
  core::servarr().set(1, r);
  sync_and_wait();
  EXPECT_TRUE(tsm1->commands().empty());
}

TEST_F(VaultFreeing, TheCheckinMessageQueuesPlainNamesOfSixOrMore) {
  auto& mc = sub.mancheckin();
  mc.queuemancheckin(0, "ANR8430I Volume A00001 has been checked into library LIB1.");
  // Five characters, one short of the limit; the next name is long enough but has a quote.
  mc.queuemancheckin(0, "ANR8430I Volume A0001 has been checked into library LIB1.");
  mc.queuemancheckin(0, "ANR8430I Volume A'0001 has been checked into library LIB1.");
  mc.queuemancheckin(0, "ANR8430I no volume here");
  EXPECT_EQ(mc.queued(), std::deque<std::string>{"A00001"});
  EXPECT_NE(trace().find("110 Message 8430 received on server SRV1 with vol A0001"), std::string::npos);
}

// SRV1 reports all five tapes. Three sit in slots of SRV2, which counts as SRV1's client, so they
// are freed and SRV2 gets the updates; NOSV01's slot names no server and OTHER1 has no slot.
TEST_F(VaultFreeing, TheWorkerFreesTheSlotAndSetsTheAccessByScratch) {
  v0().putvol("PRIV01", "copypool volume", 1);
  v0().putvol("SCRT01", "To be returned", 1);
  v0().putvol("HIST01", "DBbackup volume", 1);
  v0().putvol("NOSV01", "Auto assigned", 99);
  sub.module(0)->va_return()->add(row({"NOSV01", "t", "l"}));
  tsm1->on("select scratch from volumes where volume_name='PRIV01'", {0, {row({"No"})}});
  tsm1->on("select scratch from volumes where volume_name='SCRT01'", {0, {row({"Yes"})}});
  // The scratch select for HIST01 has no script, so the history is asked. The last row's type
  // DBSNAPSHOT passes and the first row's class LTO goes into the command.
  tsm1->on("select devclass,type from volhistory where volume_name='HIST01'",
           {0, {row({"LTO", "BACKUPFULL"}), row({"LTOB", "DBSNAPSHOT"})}});
  auto& mc = sub.mancheckin();
  for (const char* v : {"PRIV01", "SCRT01", "HIST01", "NOSV01", "OTHER1"})
    mc.queuemancheckin(0, std::string("ANR8430I Volume ") + v + " has been checked into library LIB1.");
  mc.drain();
  EXPECT_TRUE(mc.queued().empty());
  EXPECT_TRUE(tsm1->sent("upd vol PRIV01 acc=readw loc=''"));
  EXPECT_TRUE(tsm1->sent("upd vol SCRT01 acc=reado loc=''"));
  EXPECT_TRUE(tsm1->sent("upd volh HIST01 dev=LTO lo=''"));
  for (int sl = 0; sl < 3; ++sl) EXPECT_EQ(v0().getstat(sl), "Slot is empty") << sl;
  // Server 99: out of the lists, but it keeps its slot.
  EXPECT_EQ(v0().getvol(3), "NOSV01");
  EXPECT_EQ(sub.module(0)->va_return()->count(), 0u);
  const auto checkin = sub.module(1)->va_checkin()->get();
  // One line for each freed slot, in queue order, on the list of the slot's server, not of the
  // sender. The status is the one the slot had before it was emptied.
  ASSERT_EQ(checkin.size(), 3u);
  EXPECT_EQ(checkin[1], row({"2026-12-16 06:00:00", "SCRT01", "To be returned"}));
  EXPECT_NE(trace().find("110 mancheckin got server number 99 for vol and aborted : NOSV01"), std::string::npos);
  EXPECT_NE(trace().find("110 mancheckin has cleaned volume : PRIV01"), std::string::npos);
}

// STGNEW starts with STG and DBB has only three characters, so neither leads to a volume history
// update; the slots are emptied all the same.
TEST_F(VaultFreeing, AVolumeHistoryOfStoragePoolsOrShortTypesIsLeftAlone) {
  v0().putvol("HIST01", "copypool volume", 1);
  v0().putvol("HIST02", "copypool volume", 1);
  tsm1->on("select devclass,type from volhistory where volume_name='HIST01'", {0, {row({"LTO", "STGNEW"})}});
  tsm1->on("select devclass,type from volhistory where volume_name='HIST02'", {0, {row({"LTO", "DBB"})}});
  for (const char* v : {"HIST01", "HIST02"})
    sub.mancheckin().queuemancheckin(0, std::string("ANR8430I Volume ") + v + " has been checked into library L.");
  sub.mancheckin().drain();
  for (const auto& c : tsm1->commands()) EXPECT_EQ(c.rfind("upd", 0), std::string::npos) << c;
  EXPECT_EQ(v0().getstat(0), "Slot is empty");
}

TEST_F(VaultFreeing, TheWorkerRunsEveryTenSecondsAndStops) {
  v0().putvol("PRIV01", "copypool volume", 1);
  tsm1->on("select scratch", {0, {row({""})}});
  sub.start_mancheckin_thread();
  sub.queuemancheckin(0, "ANR8430I Volume PRIV01 has been checked into library LIB1.");
  while (!tsm1->sent("upd vol PRIV01 acc=readw loc=''")) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  const auto t0 = std::chrono::steady_clock::now();
  sub.stop_mancheckin_thread();
  // Real time: the stop must not sit out the 10-second cycle.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(2));
  const std::string t = trace();
  EXPECT_NE(t.find("110 mancheckin thread starting"), std::string::npos);
  EXPECT_NE(t.find("110 mancheckin thread ending"), std::string::npos);
}

// Both workers inside a TSM command when the stop's wait runs out: the wait ends with its trace
// line, the subsystem goes, and each worker ends later on what it holds (the address sanitizer
// fails a worker that touches the freed subsystem). A new subsystem starts both again.
class VaultWorkerStop : public VaultTest {};

TEST_F(VaultWorkerStop, WorkersThatOverrunTheStopsWaitEndOnWhatTheyHold) {
  auto tsm = std::make_shared<ScriptedTsm>();
  // Both handlers wait on copies of one shared future, so a single set_value lets both workers go.
  std::promise<void> go;
  std::shared_future<void> released = go.get_future().share();
  std::promise<void> sync_in, checkin_in;
  std::once_flag first_sync;
  tsm->on("select volume_name,last_use from libvolumes", [&, released](const std::string&) {
    // The select is run again by the second subsystem's sync, and a second set_value on the
    // promise would throw.
    std::call_once(first_sync, [&] { sync_in.set_value(); });
    released.wait();
    return ScriptedTsm::Answer{0, {row({"A00001", "DATA"}), row({"A00003", "DATA"})}};
  });
  tsm->on("select scratch from volumes where volume_name='A00002'", [&, released](const std::string&) {
    checkin_in.set_value();
    released.wait();
    return ScriptedTsm::Answer{0, {row({"No"})}};
  });
  vault_slots().vault(0).putvol("A00001", "copypool volume", 0);
  vault_slots().vault(0).putvol("A00002", "copypool volume", 0);
  // Makes A00001's stamp older than the sync's start, so its staying in the slot later can only
  // come from the stop.
  clock->advance_ms(1000);

  auto sub = std::make_unique<VaultSubsystem>([tsm](int) { return tsm; });
  sub->create_vault_module(0);
  sub->start_vault_module(0);
  ASSERT_TRUE(sub->sync().startsync());
  sub->queuemancheckin(0, "ANR8430I Volume A00002 has been checked into library LIB1.");
  sub->start_mancheckin_thread();
  // Both workers must be inside their TSM commands before the teardown, or the stops could find
  // them pausing and end them in time.
  sync_in.get_future().wait();
  checkin_in.get_future().wait();
  // Weak pointers, so the test can see each worker go without keeping it alive.
  const std::weak_ptr<LibrarySync> sync = sub->sync().weak_from_this();
  const std::weak_ptr<ManualCheckin> checkin = sub->mancheckin().weak_from_this();
  sub->stop_vault_module(0);
  sub->free_vault_module(0);
  sub->mancheckin().stop(0);
  sub->sync().stop(0);
  const std::string t = file("qorv_trace.txt");
  EXPECT_NE(t.find("110 mancheckin thread still running after the wait"), std::string::npos);
  EXPECT_NE(t.find("110 library sync still running after the wait"), std::string::npos);
  // From here the thread's own reference keeps each worker alive, and the worker keeps the
  // servers.
  sub.reset();

  go.set_value();
  // Bounded, so a worker that stays alive fails the test and does not hang it.
  for (int i = 0; i < 10'000'000 && !(sync.expired() && checkin.expired()); ++i) std::this_thread::yield();
  ASSERT_TRUE(sync.expired());
  ASSERT_TRUE(checkin.expired());
  // The sync saw the stop before its first volume; the checkin finished the volume it had.
  EXPECT_EQ(vault_slots().vault(0).getvol(0), "A00001");
  EXPECT_EQ(vault_slots().vault(0).getstat(1), "Slot is empty");
  // Sent after the module of slot 0 was freed: the worker reaches TSM through the servers it
  // holds.
  EXPECT_TRUE(tsm->sent("upd vol A00002 acc=readw loc=''"));
  const std::string after = file("qorv_trace.txt");
  EXPECT_NE(after.find("112 Leaving Synchronizing return lists"), std::string::npos);
  EXPECT_NE(after.find("110 mancheckin thread ending"), std::string::npos);

  // A second start after the stop.
  VaultSubsystem again{[tsm](int) { return tsm; }};
  again.create_vault_module(0);
  again.start_vault_module(0);
  // The future is set by now, so the handler answers at once, and A00001's old stamp lets this run
  // free it.
  ASSERT_TRUE(again.sync().startsync());
  while (again.sync().running()) std::this_thread::yield();
  EXPECT_EQ(vault_slots().vault(0).getstat(0), "Slot is empty");
  again.stop_mancheckin_thread();
  again.stop_vault_module(0);
  again.free_vault_module(0);
}

}  // namespace
}  // namespace qorv::vaulting
