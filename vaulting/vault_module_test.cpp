/*
 * Runs the vault module in slot 0, server SRV1, against a scripted TSM and real files in the
 * fixture's folder, and judges it by those files, the lists and the return values. Every test gets
 * a fresh module that is not started yet. Tests that care about what start() finds write the files
 * or the settings record first and then call start(0), since loading and conversion happen inside
 * it. The list, cleanup, conversion, vault query and history tests each pin an exact limit or rule
 * rather than a whole job run.
 */
#include "vaulting/vault_module.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

namespace fs = std::filesystem;

class VaultModuleOps : public VaultTest {
 protected:
  std::shared_ptr<ScriptedTsm> tsm = std::make_shared<ScriptedTsm>();
  // Declared after `tsm` because members are built in order and this one takes the scripted
  // channel.
  std::shared_ptr<VaultModule> mod = std::make_shared<VaultModule>(tsm);

  // start() leaves a settle thread that holds the module. Stopping here waits for it before the
  // base fixture is torn down, as a derived destructor runs first.
  ~VaultModuleOps() override { mod->stop(); }
  std::string vault_file(const std::string& name) const { return file("SRV1/vault/" + name); }
  // Returns contents, not names: job names are random and the directory order is unspecified, so
  // sorting the texts is what makes them comparable.
  std::vector<std::string> job_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(dir / "SRV1" / "vault"))
      if (e.path().extension() == ".job") out.push_back(testing::read_all(e.path()));
    std::sort(out.begin(), out.end());
    return out;
  }
};

// Besides the return values, the test wants no side effects: no command reaches the channel and no
// server folder appears.
TEST_F(VaultModuleOps, NothingRunsBeforeStart) {
  std::vector<std::string> out;
  EXPECT_EQ(mod->submit("q status", out, true), -1);
  core::WorkTable g;
  EXPECT_EQ(mod->query("select 1 from status", g), 0);
  mod->savelogs();
  mod->cleanup();
  mod->write_vaultlog("x");
  EXPECT_FALSE(mod->startthread("VA_1.job"));
  EXPECT_TRUE(tsm->commands().empty());
  EXPECT_FALSE(has("SRV1"));
}

TEST_F(VaultModuleOps, StartOpensTheTraceAndTheLists) {
  write("SRV1/vault/checkout.log", "old line\r\n");
  mod->start(0);
  ASSERT_TRUE(mod->started());
  // The module still has the file open at this point, so the check depends on vtrace() flushing
  // each line.
  const std::string t = vault_file("vault_trace.txt");
  EXPECT_NE(t.find("  " + std::string(44, '-') + "\r\n"), std::string::npos);
  EXPECT_NE(t.find("  Starting vaulting trace from initial startup\r\n"), std::string::npos);
  EXPECT_NE(t.find("  Server name : SRV1\r\n"), std::string::npos);
  EXPECT_EQ(mod->va_checkout()->get(), std::vector<std::string>{"old line"});
  std::vector<std::string> out;
  mod->submit("q status", out, true);
  // The search starts at the closing bracket of the tag because the number before it is random.
  EXPECT_NE(vault_file("vault_trace.txt").find(") Submit : q status\r\n"), std::string::npos);
  // A single byte above 127 must reach the file unchanged, without conversion to UTF-8.
  mod->va_log()->add("2026-12-16 06:00:00  line \xE9");
  mod->savelogs();
  EXPECT_EQ(vault_file("vault.txt"), "2026-12-16 06:00:00  line \xE9\r\n");
  core::set_tracing(false);
  const size_t size = vault_file("vault_trace.txt").size();
  mod->vtrace("not written");
  EXPECT_EQ(vault_file("vault_trace.txt").size(), size);
}

// A00012 begins with the searched name and XA0001 ends with it, so only a match on the whole first
// cell passes. The empty name must not remove anything.
TEST_F(VaultModuleOps, ListFileRemovesOnlyTheVolumeItNames) {
  mod->start(0);
  tvaufile& r = *mod->va_return();
  r.add(row({"A0001", "t", "loc"}));
  r.add(row({"A00012", "t", ""}));
  r.add(row({"XA0001", "t", ""}));
  r.remove_volume("");
  EXPECT_EQ(r.count(), 3u);
  r.remove_volume("A0001");
  EXPECT_EQ(r.get(), (std::vector<std::string>{row({"A00012", "t", ""}), row({"XA0001", "t", ""})}));
}

// Slot 1 is built directly with the in-use flag false. The added line stays in memory, and the
// file must survive the save.
TEST_F(VaultModuleOps, ListsOfASlotNotInUseAreNeitherLoadedNorSaved) {
  write("SRV2/vault/vault.txt", "kept\r\n");
  tvaufile list(1, (dir / "SRV2" / "vault" / "vault.txt").string(), false);
  EXPECT_EQ(list.count(), 0u);
  list.add("new");
  list.save(false);
  EXPECT_EQ(file("SRV2/vault/vault.txt"), "kept\r\n");
}

TEST_F(VaultModuleOps, CleanupRestartsOnlyATraceAboveTheLimit) {
  mod->start(0);
  const fs::path trace = dir / "SRV1" / "vault" / "vault_trace.txt";
  // Two rounds sit on either side of the limit. At exactly 52428800 bytes the next line is
  // appended and the file grows; with one byte more cleanup() empties it, leaving just the new
  // line.
  for (uintmax_t extra : {0u, 1u}) {
    fs::resize_file(trace, 52428800u + extra);
    mod->cleanup();
    mod->vtrace("after");
    if (extra == 0) EXPECT_GT(fs::file_size(trace), 52428800u) << "appended";
    else EXPECT_LT(fs::file_size(trace), 1000u) << "restarted";
  }
}

TEST_F(VaultModuleOps, CleanupKeepsHolidaysFromThisMonthAndTheLastLines) {
  mod->start(0);
  // 2026-12-01 is day 46357.
  write("SRV1/vault/holidays.txt", "46356\r\n46357\r\nxmas\r\n46400\r\n");
  for (int i = 0; i < 1005; ++i) mod->va_log()->add("l" + std::to_string(i));
  for (int i = 0; i < 502; ++i) mod->va_checkout()->add("c" + std::to_string(i));
  mod->cleanup();
  EXPECT_EQ(vault_file("holidays.txt"), "46357\r\nxmas\r\n46400\r\n");
  EXPECT_EQ(mod->va_log()->count(), 1000u);
  EXPECT_EQ(mod->va_log()->get().front(), "l5");
  EXPECT_EQ(mod->va_checkout()->get().front(), "c2");
}

TEST_F(VaultModuleOps, OldSettingsBecomeJobFiles) {
  tvaultrec r = vault_tables().record(0);
  // Field 1 held the checkout hour in the old layout and holds the layout number in the new one.
  // An hour stays below 47, which is how start() recognises a record that needs converting.
  r.set_int(1, 8);  // the old checkout hour
  r.set_int(2, 5);
  r.set_int(3, 17);
  r.set_int(4, 30);
  r.set_int(6, 23);
  r.set_int(7, 0);
  r.set_int(8, 9);
  r.set_int(9, 45);
  r.set_int(11, 30);
  r.set_int(12, 7);
  r.set_flag(26, 1);
  r.set_flag(27, 1);
  r.set_flag(21, 1);
  r.set_flag(24, 1);  // printing stays
  for (int f : {1, 3}) r.set_flag(f, 1);                      // checkout Monday and Wednesday
  // These days decide the schedule type expected below: five days in a row give SCHTYPE=4, all
  // seven give 3, and other sets give 2 with a single SCHWDAY. The recovery plan also has five
  // days, but with a gap, so it gets type 2.
  for (int f = 8; f <= 12; ++f) r.set_flag(f, 1);             // checkin Monday to Friday
  for (int f : {32, 33, 34, 35, 37}) r.set_flag(f, 1);        // recovery plan: five days, not Mon-Fri
  for (int f = 39; f <= 45; ++f) r.set_flag(f, 1);            // release daily
  r.set_str(11, "TAPEPOOL");
  r.set_str(21, "COPY1");
  // Field 22 is skipped on purpose: the expected COCOPY=COPY1,COPY3 has no empty name for the gap.
  r.set_str(23, "COPY3");
  LibraryEntry skip;
  skip.defined = true;
  skip.name = "SKIPPED";
  // A library marked this way must get no checkin job, so only LIB1 appears in the expected texts.
  skip.leave_out = true;
  r.set_library(1, skip);
  LibraryEntry lib;
  lib.defined = true;
  lib.barcode = true;
  lib.name = "LIB1";
  // The four values turn up in this order as CIIOSCRATCH=0, CIIOPRIV=1, CILIBSCRATCH=0 and
  // CILIBPRIV=1.
  lib.checkin = {false, true, false, true};
  r.set_library(2, lib);
  vault_tables().set_record(0, r);
  mod->start(0);
  const std::vector<std::string> want = {
      "SCHHTIME=08\r\nSCHMTIME=05\r\nSCHTYPE=2\r\nSCHWDAY=0\r\nACTIVE=1\r\nJOB=1\r\nDESC=Auto generated checkout job\r\n"
      "COALLCOPY=1\r\nCOFULLCOPY=0\r\nCOFULLPRIM=0\r\nCODB=1\r\nCOSNAP=0\r\nCOBACKUPSET=0\r\nCOCOPY=COPY1,COPY3\r\n"
      "COPRIM=TAPEPOOL\r\n",
      "SCHHTIME=09\r\nSCHMTIME=45\r\nSCHTYPE=3\r\nACTIVE=1\r\nJOB=2\r\nDESC=Auto generated release job\r\nRECOPY=1\r\n"
      "REPRIM=1\r\nREDB=1\r\nRESNAP=0\r\nRETAINDB=30\r\nRETAINSNAP=7\r\n",
      "SCHHTIME=17\r\nSCHMTIME=30\r\nSCHTYPE=4\r\nACTIVE=1\r\nJOB=3\r\nDESC=Auto generated checkin job\r\n"
      "CILIBRARY=LIB1\r\nCIIOSCRATCH=0\r\nCIIOPRIV=1\r\nCILIBSCRATCH=0\r\nCILIBPRIV=1\r\nCIBAR=1\r\n",
      "SCHHTIME=23\r\nSCHMTIME=00\r\nSCHTYPE=2\r\nSCHWDAY=0\r\nACTIVE=1\r\nJOB=4\r\nDESC=Auto generated recovery plan job\r\n",
  };
  std::vector<std::string> sorted = want;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(job_files(), sorted);
  const std::string t = vault_file("vault_trace.txt");
  EXPECT_NE(t.find("Tuesday is dropped"), std::string::npos);
  EXPECT_NE(t.find("Saturday is dropped"), std::string::npos);
  // The converted settings are cleared from the record so that they live in the job files alone,
  // while the print flag and the library entries stay.
  const tvaultrec after = vault_tables().record(0);
  EXPECT_EQ(after.int_(1), 47);
  EXPECT_EQ(after.str(11), "");
  EXPECT_EQ(after.str(21), "");
  EXPECT_EQ(after.flag_byte(26), 0);
  EXPECT_EQ(after.flag_byte(24), 1);
  EXPECT_EQ(after.library(2).name, "LIB1");
  EXPECT_TRUE(has("vaultarr.dat"));
}

TEST_F(VaultModuleOps, OldSettingsWithoutTheBuildFlagAreOnlyCleared) {
  tvaultrec r = vault_tables().record(0);
  r.set_int(1, 8);
  r.set_flag(1, 1);
  r.set_str(21, "COPY1");
  vault_tables().set_record(0, r);
  mod->start(0);
  EXPECT_TRUE(job_files().empty());
  EXPECT_EQ(vault_tables().record(0).int_(1), 47);
  EXPECT_EQ(vault_tables().record(0).str(21), "");
  // The second conversion is called directly and moves the layout number on from 47 to 63.
  mod->convert_from_pre63();
  EXPECT_EQ(vault_tables().record(0).int_(1), 63);
}

// CONT1 always leaves COPRIM. It moves to COCOPY when COALLCOPY is 0 or absent; with COALLCOPY=1
// it is not added there.
TEST_F(VaultModuleOps, ContainerPoolsLeaveThePrimaryPools) {
  tsm->on("select stgpool_name from stgpools where pooltype='COPYCONTAINER'", {0, {row({"CONT1"})}});
  struct {
    std::string allcopy, coprim, cocopy;
  } cases[] = {
      {"COALLCOPY=0\r\n", "COPRIM=TAPE", "COCOPY=C1,CONT1"},
      {"", "COPRIM=TAPE", "COCOPY=C1,CONT1"},
      {"COALLCOPY=1\r\n", "COPRIM=TAPE", "COCOPY=C1"},
  };
  mod->start(0);
  for (const auto& c : cases) {
    // Clears the previous round's job file, so each conversion sees only the one written next.
    for (const auto& e : fs::directory_iterator(dir / "SRV1" / "vault"))
      if (e.path().extension() == ".job") fs::remove(e.path());
    write("SRV1/vault/VA_1234567.job", "JOB=1\r\n" + c.allcopy + "COCOPY=C1\r\nCOPRIM=TAPE,CONT1\r\n");
    mod->convert_from_pre63();
    const std::string j = vault_file("VA_1234567.job");
    EXPECT_NE(j.find(c.coprim + "\r\n"), std::string::npos) << c.allcopy << j;
    EXPECT_NE(j.find(c.cocopy + "\r\n"), std::string::npos) << c.allcopy << j;
  }
}

TEST_F(VaultModuleOps, GetvaultNeedsTheListAndItsCountToAgree) {
  mod->start(0);
  int tries = 0;
  const std::string list = "select volume_name,stgpool_name,chg_time,status,pct_utilized,location from volumes where stgpool_name in";
  tsm->on(list, [&](const std::string&) {
    ++tries;
    return ScriptedTsm::Answer{0, {row({"C1", "COPY", "", "FULL", "99", "OFFSITE"})}};
  });
  tsm->on("select count(*) from volumes", [&](const std::string&) {
    // The list always has one row, while the count says 2 until the fifth try. getvault() must
    // therefore ask for both again four times before it accepts.
    return ScriptedTsm::Answer{0, {row({tries >= 5 ? "1" : "2"})}};
  });
  std::vector<VaultLine> out;
  EXPECT_TRUE(mod->getvault(out));
  EXPECT_EQ(tries, 5);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].kind, 1);
  // From -100 the counter does not reach 5 within the tries getvault() allows itself, so the count
  // never agrees and the result must be false with nothing in the list.
  tries = -100;
  out.clear();
  EXPECT_FALSE(mod->getvault(out));
  EXPECT_TRUE(out.empty());
}

TEST_F(VaultModuleOps, HistoryTableOf101Names) {
  mod->start(0);
  for (int i = 0; i < 101; ++i) mod->addtohist(1, 0, "pool" + std::to_string(i));
  // The table is full at 101 names, so this one is refused with a trace line. POOL100 still works
  // because it matches the existing pool100 regardless of case: type 1 raises its counter from 1
  // to 2, and type 2 sets the value to 42 without counting.
  mod->addtohist(1, 0, "one more");
  mod->addtohist(1, 0, "POOL100");
  mod->addtohist(2, 42, "Pool100");
  const auto h = mod->history();
  EXPECT_EQ(h.size(), 101u);
  EXPECT_EQ(h.back().name, "POOL100");
  EXPECT_EQ(h.back().counter, 2);
  EXPECT_EQ(h.back().value, 42);
  EXPECT_NE(vault_file("vault_trace.txt").find("addtohist did not find a slot, ind=101 server=SRV1"), std::string::npos);
}

}  // namespace
}  // namespace qorv::vaulting
