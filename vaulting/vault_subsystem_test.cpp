/*
 * Drives the vaulting subsystem through its public entries, with a scripted TSM behind slot 0 in
 * place of a server. The fixture creates and starts the slot's module before each test and stops
 * and frees it afterwards; tests fill records and module lists directly, then read the result back
 * through vault requests, the module or its trace file. Covered are record downloads and lists,
 * the vault number check and report recipients, the limit on running jobs, and the history counts.
 */
#include "vaulting/vault_subsystem.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "core/wire/wire_format.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

class VaultSubsystemOps : public VaultTest {
 protected:
  // Declared before `sub`, so it is there when the factory is first called and is destroyed after
  // the subsystem.
  std::shared_ptr<ScriptedTsm> tsm = std::make_shared<ScriptedTsm>();
  VaultSubsystem sub{[this](int) { return tsm; }};

  VaultSubsystemOps() {
    sub.create_vault_module(0);
    sub.start_vault_module(0);
  }
  ~VaultSubsystemOps() override {
    sub.stop_vault_module(0);
    sub.free_vault_module(0);
  }
  core::VaultEntry::VaultReply ask(const std::string& cmd, int slot = 0, const std::string& p2 = "",
                                   const std::string& p3 = "") {
    core::VaultEntry::VaultReply r;
    sub.vault_request({cmd, slot, p2, p3, ""}, r);
    return r;
  }
};

TEST_F(VaultSubsystemOps, RecordDownloads) {
  tvaultrec r = vault_tables().record(0);
  r.set_str(2, "pw");
  r.set_str(1, "user");
  vault_tables().set_record(0, r);
  const auto l = ask("X/L");
  ASSERT_TRUE(l.answered);
  ASSERT_EQ(l.data.size(), 8492u);
  // The mask goes into the reply's copy only: the stored record must keep the real password, which
  // the next check reads back.
  EXPECT_EQ(tvaultrec(platform::RecordImage(l.data.data(), l.data.size())).str(2), core::kPasswordMask);
  EXPECT_EQ(vault_tables().record(0).str(2), "pw");

  sub.module(0)->va_return()->add(row({"V1", "t", ""}));
  sub.module(0)->va_return()->add(row({"V2", "t", ""}));
  const auto s = ask("X/R");
  ASSERT_EQ(s.data.size(), 2152u);
  const platform::RecordImage img(s.data.data(), s.data.size());
  EXPECT_EQ(img.get_short(0, 255), "Waiting for next job to start");
  EXPECT_EQ(img.get_i32(2060), 2);
  EXPECT_EQ(ask("X/U").data.size(), 12524u);
  EXPECT_FALSE(ask("X/L", -1).answered);
}

TEST_F(VaultSubsystemOps, ListsAndTheReturnListRemoval) {
  auto m = sub.module(0);
  m->va_return()->add(row({"V1", "t", ""}));
  m->va_return()->add(row({"V10", "t", ""}));
  m->va_checkout()->add("co");
  m->va_checkin()->add("ci");
  m->write_vaultlog("logged");
  EXPECT_EQ(ask("V/K").rows, std::vector<std::string>{"co"});
  EXPECT_EQ(ask("V/B").rows, std::vector<std::string>{"ci"});
  EXPECT_EQ(ask("O/S").data, "2026-12-16 06:00:00  logged\r\n");
  ask("V/R", 0, "");
  EXPECT_EQ(ask("V/L").rows.size(), 2u);
  // The empty name before this removed nothing. V1 is also the start of V10, so the one row left
  // shows that the match is on the whole volume name.
  ask("V/R", 0, "V1");
  EXPECT_EQ(ask("V/L").rows, std::vector<std::string>{row({"V10", "t", ""})});
}

TEST_F(VaultSubsystemOps, VaultInUseAndReportRecipients) {
  tvaultrec r = vault_tables().record(0);
  r.set_int(5, 4);
  vault_tables().set_record(0, r);
  tvaultrec other = vault_tables().record(1);  // slot 1 holds no server
  other.set_int(5, 7);
  vault_tables().set_record(1, other);
  // Only 4 is in use, through slot 0. 7 stands in slot 1's record, but that slot holds no server
  // and does not count; x and 0 match no vault in use.
  struct {
    std::string p2, reply;
  } cases[] = {{"4", "INUSE"}, {"7", "OK"}, {"x", "OK"}, {"0", "OK"}};
  for (const auto& c : cases) EXPECT_EQ(ask("Y/A", -1, c.p2).data, c.reply) << c.p2;
  ask("V/J", 0, "co@example.com", std::string(300, 'c'));
  // The request named slot 0, yet slot 30's record has the recipients too, and the 300 characters
  // are cut to 255.
  for (int s : {0, 30}) {
    EXPECT_EQ(vault_tables().record(s).str(5), "co@example.com");
    EXPECT_EQ(vault_tables().record(s).str(6), std::string(255, 'c'));
  }
}

TEST_F(VaultSubsystemOps, ElevenJobThreadsAtMost) {
  std::mutex mu;
  std::condition_variable cv;
  bool release = false;
  // Holds each job at this command until `release` is set, so the started jobs stay busy and the
  // count of threads builds up.
  tsm->on("q mo", [&](const std::string&) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return release; });
    return ScriptedTsm::Answer{11, {}};
  });
  tsm->on("select distinct volume_name", {0, {row({"C1", "COPY1", "", "FULL", "9", "LTO"})}});
  tsm->on("select r.devclass_name", {0, {row({"LTO", "LIB1", "SCSI", ""})}});
  tvaultrec r = vault_tables().record(0);
  LibraryEntry e;
  e.defined = true;
  e.name = "LIB1";
  e.method = 3;
  r.set_library(1, e);
  vault_tables().set_record(0, r);
  tsm->on("select access,location from volumes", {0, {row({"READWRITE", ""})}});
  tsm->on("select volume_name from libvolumes", {0, {row({"C1"})}});
  for (int i = 1; i <= 12; ++i) write(fmt::format("SRV1/vault/VA_10000{:02}.job", i), "JOB=1\r\nCOCOPY=COPY1\r\n");
  auto m = sub.module(0);
  ASSERT_TRUE(m->startthread("va_1000001.JOB"));
  // A second run of a running job is refused, whatever the case of its name.
  std::string why;
  EXPECT_FALSE(m->startthread("VA_1000001.job", &why));
  EXPECT_EQ(why, "VA_1000001.job is running already");
  for (int i = 2; i <= 11; ++i) EXPECT_TRUE(m->startthread(fmt::format("VA_10000{:02}.job", i))) << i;
  EXPECT_FALSE(m->startthread("VA_1000012.job", &why));
  EXPECT_EQ(why, "No available threads");
  EXPECT_FALSE(m->startthread("../VA_1000001.job"));
  EXPECT_FALSE(m->startthread("VA_9.job"));
  {
    // Set under the mutex the waiters test it with; otherwise a job between its test and its wait
    // could miss the notify and hang the stop below.
    std::lock_guard l(mu);
    release = true;
  }
  cv.notify_all();
  sub.stop_vault_module(0);
  EXPECT_FALSE(m->any_thread_busy());
  const std::string t = file("SRV1/vault/vault_trace.txt");
  EXPECT_NE(t.find("No available threads"), std::string::npos);
  EXPECT_NE(t.find("Startthread received an invalid jobname : VA_9.job"), std::string::npos);
}

TEST_F(VaultSubsystemOps, CountsAndTheHistoryRun) {
  tsm->on("select count(*),stgpool_name from volumes where access='OFFSITE' group by stgpool_name",
          {0, {row({"3", "COPY1"}), row({"2", "COPY2"})}});
  tsm->on("select count(*) from volhistory where (type='BACKUPFULL'", {0, {row({"4"})}});
  tsm->on("select count(*) from volumes where (stgpool_name='TAPE'", {0, {row({"1"})}});
  tvaultrec r = vault_tables().record(0);
  r.set_str(11, "TAPE");
  vault_tables().set_record(0, r);
  // Counter 1 is booked under the lower-case name; the pool count must land in the same entry,
  // giving COPY1 the pair 1 and 3.
  sub.module(0)->addtohist(1, 0, "copy1");
  sub.getvaultcounts(0);
  std::map<std::string, std::pair<int, int>> h;
  for (const auto& e : sub.module(0)->history()) h[e.name] = {e.counter, e.value};
  EXPECT_EQ(h["COPY1"], std::make_pair(1, 3));
  EXPECT_EQ(h["COPYPOOL TOTAL"].second, 5);
  EXPECT_EQ(h["PRIM. POOL TOTAL"].second, 1);
  EXPECT_EQ(h["DATABASE"].second, 4);
  EXPECT_EQ(h["BACKUPSET"].second, 0);
  // 5 copy pool, 1 primary, 4 database and 0 backup set volumes make 10.
  EXPECT_EQ(h["TOTAL"].second, 10);
  sub.savehist(0);  // no database in this test: the entries are freed all the same
  EXPECT_TRUE(sub.module(0)->history().empty());
}

}  // namespace
}  // namespace qorv::vaulting
