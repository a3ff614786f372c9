/*
 * Drives the client-facing vault requests through a VaultSubsystem and checks what they leave
 * behind in the slot tables, the per-server lists and the TSM command log. A test fills slots with
 * putvol, sends requests through ask, then compares rows, reply texts and the commands recorded
 * since a mark. The slot tables and vault definitions are process-wide objects, while the modules
 * belong to the subsystem of the fixture. Both servers talk to one scripted TSM, so the log shows
 * what was sent and in which order, not which server got it.
 */
#include "vaulting/vault_slot_ops.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <thread>

#include "vaulting/vault_subsystem.h"
#include "vaulting/vault_sync.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

// Two servers: SRV1 (slot 0) and SRV2 (slot 1), both with started vault modules; vault 0 is
// "VAULT A" and vault 30 "Onsite storage".
class VaultSlotOps : public VaultTest {
 protected:
  std::shared_ptr<ScriptedTsm> tsm = std::make_shared<ScriptedTsm>();
  // The factory ignores the slot and hands out the one scripted TSM. As tsm is declared first, it
  // is destroyed after the subsystem that uses it.
  VaultSubsystem sub{[this](int) { return tsm; }};

  VaultSlotOps() {
    core::tservrec r = core::servarr().get(1);
    r.inuse = 1;
    r.name() = "SRV2";
    core::servarr().set(1, r);
    // This is a copy of the definitions, so the names take effect only once set_vaults stores it.
    auto defs = vault_tables().vaults();
    defs[0].set_name("VAULT A");
    defs[30].set_name("Onsite storage");
    vault_tables().set_vaults(defs);
    for (int s : {0, 1}) {
      sub.create_vault_module(s);
      sub.start_vault_module(s);
    }
  }
  // Each module is stopped before it is freed, the reverse of the create and start above.
  ~VaultSlotOps() override {
    for (int s : {0, 1}) {
      sub.stop_vault_module(s);
      sub.free_vault_module(s);
    }
  }
  // The slot comes last here because most requests use server 0, although it is the second member
  // of the request.
  core::VaultEntry::VaultReply ask(const std::string& cmd, const std::string& p2 = "", const std::string& p3 = "",
                                   const std::string& p4 = "", int slot = 0) {
    core::VaultEntry::VaultReply r;
    sub.vault_request({cmd, slot, p2, p3, p4}, r);
    return r;
  }
  tvault& v0() { return vault_slots().vault(0); }
  // The commands sent since the mark, as the scripted servers got them.
  std::vector<std::string> since(size_t mark) const {
    // Both iterators must come from one vector, hence the local copy.
    auto c = tsm->commands();
    return {c.begin() + static_cast<long>(mark), c.end()};
  }
};

TEST_F(VaultSlotOps, TablesGrowFromTheirFreeRowsAndShrinkFromTheEnd) {
  EXPECT_EQ(v0().putvol("A00001", "copypool volume", 0), "OFFSITE in VAULT A slot 00000");
  // A00002 to A00008 land in slots 1 to 7, so the ninth volume opens slot 8.
  for (int i = 2; i <= 8; ++i) v0().putvol(fmt::format("A0000{}", i), "primary volume", 1);
  EXPECT_EQ(v0().putvol("A00009", "copypool volume", 0), "OFFSITE in VAULT A slot 00008");
  // The same volume again keeps its row and takes the new time, server and status.
  clock->advance_ms(60000);
  EXPECT_EQ(v0().putvol("A00003", "DBbackup volume", 1), "OFFSITE in VAULT A slot 00002");
  EXPECT_EQ(v0().getstat(2), "DBbackup volume");
  // Times are day numbers: 46372.25 is 2026-12-16 06:00, and the minute the clock advanced adds
  // 1/1440.
  EXPECT_NEAR(v0().gettime(2), 46372.25 + 1.0 / 1440, 1e-6);
  EXPECT_TRUE(v0().removevol("A00002", 1));
  EXPECT_FALSE(v0().removevol("A00002", 2));  // a mismatch changes nothing
  EXPECT_EQ(v0().getvol(2), "A00003");
  EXPECT_EQ(v0().rows()[1], (SlotRow{"1", "", "", "", "Slot is empty", "A00002", "2026-12-16 06:01:00"}));
  // Slot 1, just emptied, is taken before a tenth row is added.
  EXPECT_EQ(v0().putvol("B00001", "copypool volume", 0), "OFFSITE in VAULT A slot 00001");
  EXPECT_EQ(v0().getserv(1), 0);
  EXPECT_EQ(v0().getserv(99), 99);
  EXPECT_EQ(v0().gettime(99), 99999);

  // Nine rows plus 20 give 29, the last of them numbered 28.
  ask("V/P", "0");
  EXPECT_EQ(v0().row_count(), 29);
  EXPECT_EQ(v0().rows()[28], (SlotRow{"28", "", "", "", "Manually added", "", ""}));
  // Slot 8 still holds A00009, so only the 20 added rows go.
  ask("V/D", "0");
  EXPECT_EQ(v0().row_count(), 9);
  // All empty: one row is kept.
  for (int i = 0; i < 9; ++i) ask("V/N", "0", std::to_string(i), "");
  ask("V/D", "0");
  EXPECT_EQ(v0().row_count(), 1);

  const auto grid = ask("V/M", "0").rows;
  ASSERT_EQ(grid.size(), 1u);
  EXPECT_EQ(grid[0], row({"0", "", "", "", "Slot is empty", "A00001", "2026-12-16 06:01:00"}));
  EXPECT_EQ(ask("V/M", "x").rows, grid);  // not a number: vault 0

  // The file differs from the grid line only by the line end that saving adds.
  v0().save();
  EXPECT_EQ(file("vaultdata0.dat"), grid[0] + "\r\n");
}

TEST_F(VaultSlotOps, SetSlotIgnoresBadNumbersAndNamesThatCouldChangeACommand) {
  v0().putvol("A00001", "copypool volume", 0);
  const auto before = v0().rows();
  // Each case is a vault, a slot and a text. Vault 31 is just past the last one, and slot 1 does
  // not exist because the table has a single row.
  const char* bad[][3] = {{"x", "0", "NEW001"},  {"0", "x", "NEW001"},  {"31", "0", "NEW001"}, {"-1", "0", "NEW001"},
                          {"0", "1", "NEW001"},  {"0", "-1", "NEW001"}, {"0", "0", "* acc=destroyed"},
                          {"0", "0", "A'B"},     {"", "", "NEW001"}};
  for (const auto& b : bad) {
    ask("V/N", b[0], b[1], b[2]);
    EXPECT_EQ(v0().rows(), before) << b[0] << " " << b[1] << " " << b[2];
  }
  for (const char* v : {"", "31", "x"}) {
    ask("V/P", v);
    ask("V/D", v);
  }
  EXPECT_EQ(v0().rows(), before);
  EXPECT_TRUE(tsm->commands().empty());

  // The same slot accepts a good name, which shows that the refusals above came from the values.
  ask("V/N", "0", "0", "NEW001");
  EXPECT_EQ(v0().getvol(0), "NEW001");
  EXPECT_EQ(v0().getstat(0), "Manually updated");
}

TEST_F(VaultSlotOps, EmptyingASlotClearsTheLocationOfAPoolVolumeOnItsServer) {
  v0().putvol("A00001", "copypool volume", 1);
  v0().putvol("D00001", "DBbackup volume", 1);
  // 99 is also what getserv answers for a cell without a number, so this pool volume has no server
  // to send a command to.
  v0().putvol("A00002", "primary volume", 99);
  // The two lists belong to different servers, to show that emptying a slot reaches every module
  // and not just the volume's own.
  sub.module(1)->va_return()->add(row({"A00001", "x", "y"}));
  sub.module(0)->va_content()->add("A00001");
  ask("V/U", "A00001");
  ask("V/U", "D00001");
  ask("V/N", "0", "2", "");
  // D00001 has no pool status and A00002 no server, which leaves one command for three emptied
  // slots.
  EXPECT_EQ(tsm->commands(), std::vector<std::string>{"upd vol A00001 loc=''"});
  EXPECT_EQ(sub.module(1)->va_return()->count(), 0u);
  EXPECT_EQ(sub.module(0)->va_content()->count(), 0u);
  for (int sl = 0; sl < 3; ++sl) EXPECT_EQ(v0().getstat(sl), "Slot is empty");
  EXPECT_EQ(v0().rows()[0][5], "A00001");
}

TEST_F(VaultSlotOps, MovesAndRecallsGiveTheirMessagesAndLocations) {
  v0().putvol("A00001", "copypool volume", 1);
  v0().putvol("A00002", "DBbackup volume", 1);

  // A reply without exactly one row yields its row count, so a failed comparison shows what came
  // back.
  auto one = [&](const std::string& cmd, const std::string& vol, int slot = 0) {
    const auto r = ask(cmd, vol, "", "", slot).rows;
    return r.size() == 1 ? r[0] : "rows: " + std::to_string(r.size());
  };
  // The only free slot of the vault is the one it leaves.
  v0().removevol("A00002", 1);
  // putvol prefers a row that still holds the volume and otherwise the lowest free one, so slot 0
  // wins either way.
  EXPECT_EQ(one("V/T", "A00001"), row({"A00001 was moved to slot 00000"}));
  EXPECT_EQ(since(0), std::vector<std::string>{"upd vol A00001 loc='OFFSITE in VAULT A slot 00000'"});
  EXPECT_EQ(one("V/T", "NOSUCH"), row({"Volume was not found in vault"}));

  EXPECT_EQ(one("V/X", "A00001", 0), row({"A00001 was put on the return list"}));
  EXPECT_EQ(v0().getstat(0), "Manually recalled");
  ASSERT_EQ(sub.module(0)->va_return()->count(), 1u);
  EXPECT_EQ(sub.module(0)->va_return()->get()[0], row({"A00001", "2026-12-16 06:00:00", "VAULT A slot 00000"}));
  // A volume in no slot is still listed for return, with an empty location.
  EXPECT_EQ(one("V/X", "NOSLOT"), row({"NOSLOT was put on the return list"}));
  EXPECT_EQ(sub.module(0)->va_return()->get()[1], row({"NOSLOT", "2026-12-16 06:00:00", ""}));
  EXPECT_EQ(one("V/X", ""), row({""}));

  size_t mark = tsm->commands().size();
  EXPECT_EQ(one("V/S", "A00001", 0), row({"A00001 was moved to onsite storage, slot 00000"}));
  // Its status and server come from its slot; it leaves every list.
  EXPECT_EQ(v0().getstat(0), "Slot is empty");
  // Server 1 comes from the row the volume left, although the request named server 0.
  EXPECT_EQ(vault_slots().vault(30).getserv(0), 1);
  EXPECT_EQ(vault_slots().vault(30).getstat(0), "Manually recalled");
  EXPECT_EQ(sub.module(0)->va_return()->count(), 1u);
  EXPECT_TRUE(since(mark).empty());  // "Manually recalled" is not a pool status
  // A volume in no slot takes the server asked for and an empty status.
  EXPECT_EQ(one("V/S", "C00001", 0), row({"C00001 was moved to onsite storage, slot 00001"}));
  // An empty status counts as a pool status, so this move does send a location.
  EXPECT_EQ(since(mark), std::vector<std::string>{"upd vol C00001 loc='Onsite storage, slot 00001'"});

  // Names that would change the command are refused before anything changes.
  mark = tsm->commands().size();
  const auto before = v0().rows();
  for (const std::string cmd : {"V/S", "V/X", "V/T", "V/U"})
    for (const std::string vol : {"* wherestg=POOL acc=destroyed", "A'1", "A,B"}) ask(cmd, vol);
  EXPECT_TRUE(since(mark).empty());
  EXPECT_EQ(v0().rows(), before);
  EXPECT_EQ(vault_slots().vault(30).row_count(), 2);
  EXPECT_EQ(one("V/S", "* acc=destroyed"), row({"* acc=destroyed is not a valid volume name"}));
}

TEST_F(VaultSlotOps, FindAndAssign) {
  vault_slots().vault(3).putvol("A00001", "copypool volume", 0);
  // Vault 3 was given no name, so the first cell is empty and only the slot is filled.
  EXPECT_EQ(ask("V/O", "A00001").rows, std::vector<std::string>{row({"", "0"})});
  EXPECT_TRUE(ask("V/O", "NOSUCH").rows.empty());
  // The server's off-site volumes without a slot go into its default vault.
  tvaultrec r = vault_tables().record(0);
  // Field 5 of the record is the server's default vault, here vault 2.
  r.set_int(5, 2);
  vault_tables().set_record(0, r);
  // The rows are out of order on purpose: B00001 must still get slot 0 and B00002 slot 1, while
  // A00001 is passed over because vault 3 holds it.
  tsm->on("select volume_name,stgpool_name", {0, {row({"B00002", "COPY1", "", "FULL", "9", "OFFSITE"}),
                                                 row({"A00001", "COPY1", "", "FULL", "9", "OFFSITE"}),
                                                 row({"B00001", "COPY1", "", "FULL", "9", "OFFSITE"})}});
  tsm->on("select count(*)", {0, {row({"3"})}});
  ask("V/Q");
  EXPECT_EQ(vault_slots().vault(2).getvol(0), "B00001");
  EXPECT_EQ(vault_slots().vault(2).getvol(1), "B00002");
  EXPECT_EQ(vault_slots().vault(2).getstat(0), "Auto assigned");
  EXPECT_EQ(vault_slots().vault(2).getserv(0), 0);
  EXPECT_EQ(vault_slots().vault(2).row_count(), 2);
}

// Growing to 2000 rows moves the vector's storage many times, so a reader without the lock would
// walk freed memory.
TEST_F(VaultSlotOps, ReadersWalkATableWhilePutvolGrowsIt) {
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done) {
      int sl = 0, vault = 0;
      v0().findvol(sl, "NONE");
      vault_slots().v_find_vol("NONE", vault, sl);
      std::vector<std::string> g;
      v0().getgrid1(g);
      (void)v0().getvol(static_cast<int>(g.size()) - 1);
    }
  });
  for (int i = 0; i < 2000; ++i) v0().putvol(fmt::format("V{:05d}", i), "copypool volume", 0);
  // The flag must be set before the join, or the reader would loop on and the join would not
  // return.
  done = true;
  reader.join();
  EXPECT_EQ(v0().row_count(), 2000);
}

}  // namespace
}  // namespace qorv::vaulting
