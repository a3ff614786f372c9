// Vaulting in a simulated server: checkout and checkin processes that end on the clock and move
// volumes between the library, its i/o station and back, volume updates and the faults.
#include "standin/vault_library.h"

#include <gtest/gtest.h>

#include "standin/generator.h"
#include "standin/sim_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::standin {
namespace {

const SimSeconds kT0 = civil_to_seconds(2026, 12, 16, 12, 0, 0);

// Each test gets a new server with V1 to V3 both in LIB1's inventory and in the volumes table.
// Simulated time moves only when a test adds to ctx.now, and a finished process takes effect at
// the next command or settle call.
class VaultLibrary : public ::testing::Test {
 protected:
  qorv::testing::TempDir dir;
  std::unique_ptr<SimServer> s;
  CommandContext ctx;
  VaultLibrary() {
    GenOptions o;
    o.nodes = 3;
    o.days = 1;
    s = create_server((dir / "A.db").string(), o, kT0);
    ctx.server = s.get();
    ctx.now = kT0 + 60;
    for (const char* v : {"V1", "V2", "V3"}) {
      EXPECT_EQ(vault_verb(*s, ctx.now, {"libvolume", "LIB1", v}), "");
      s->exec(std::string("INSERT INTO volumes (volume_name, stgpool_name, devclass_name, status, access, location) "
                          "VALUES ('") + v + "', 'COPYPOOL', 'LTO7', 'FULL', 'READWRITE', '')");
    }
    // Two places for three volumes, so a third checkout finds the station full.
    EXPECT_EQ(vault_verb(*s, ctx.now, {"station", "LIB1", "2"}), "");
  }
  CommandOutput run(const std::string& cmd) { return execute_command(ctx, cmd); }
  std::string text(const CommandOutput& o) {
    std::string out;
    for (const auto& b : o.blocks)
      for (const auto& l : b.lines) out += l + "\n";
    return out;
  }
  // Reads the table directly instead of through a command, so it has to settle the ended processes
  // itself first; otherwise it would see the inventory as it was before they ended.
  bool in_library(const std::string& v) {
    settle_vault_processes(ctx);
    Statement st(s->db(), "SELECT 1 FROM libvolumes WHERE volume_name = ?");
    st.bind(1, v);
    return st.step();
  }
  // A select that returns a nonzero code counts as no processes.
  int running(const std::string& like) {
    CommandOutput o = run("select process_num from processes where process like '" + like + "'");
    return o.rc == 0 ? static_cast<int>(o.blocks.empty() ? 0 : o.blocks[0].rows.size()) : 0;
  }
};

TEST_F(VaultLibrary, CheckoutsFillTheStationThenReportItFull) {
  // The order decides the outcome: V1 and V2 take the two places, and V3 stays in the library.
  for (const char* v : {"V1", "V2", "V3"}) {
    CommandOutput o = run(std::string("checkout libv LIB1 ") + v + " rem=b checkl=no");
    EXPECT_EQ(o.rc, 0) << text(o);
    EXPECT_NE(text(o).find("ANR0609I CHECKOUT LIBVOLUME started as process"), std::string::npos);
  }
  // The clock has not moved since the start, so all three still run, even the one that will find
  // no room.
  EXPECT_EQ(running("CHECKOUT%"), 3);
  // Exactly the run time is enough, since a process counts as ended once ctx.now reaches its end.
  ctx.now += kVaultProcessSeconds;
  EXPECT_EQ(running("CHECKOUT%"), 0);
  EXPECT_FALSE(in_library("V1"));
  EXPECT_FALSE(in_library("V2"));
  EXPECT_TRUE(in_library("V3"));
  EXPECT_EQ(station_volumes(*s, "LIB1"), (std::vector<std::string>{"V1", "V2"}));
  EXPECT_EQ(run("q act begint=-00:01 msgno=8827").rc, 0);

  // A checkin of the station brings them back, one ANR8430I each.
  run("checkin libv LIB1 search=bulk stat=priv checkl=no waittime=0");
  ctx.now += kVaultProcessSeconds;
  EXPECT_TRUE(in_library("V1"));
  EXPECT_TRUE(station_volumes(*s, "LIB1").empty());
  CommandOutput act = run("q act begint=-00:01 msgno=8430");
  // Stops the test here on failure, because the next line indexes the first block.
  ASSERT_EQ(act.rc, 0);
  EXPECT_EQ(act.blocks[0].rows.size(), 2u);
}

TEST_F(VaultLibrary, RemoveNoLeavesTheStationAlone) {
  run("checkout libv LIB1 V1 rem=n checkl=no");
  ctx.now += kVaultProcessSeconds;
  EXPECT_FALSE(in_library("V1"));
  EXPECT_TRUE(station_volumes(*s, "LIB1").empty());
  // A volume the library does not hold is refused by the command itself, with no process to wait
  // for.
  EXPECT_EQ(run("checkout libv LIB1 NOSUCH rem=n").rc, 11);
}

TEST_F(VaultLibrary, Faults) {
  // Three volumes carry one fault each, so the checks below do not disturb one another.
  vault_verb(*s, ctx.now, {"volume", "V1", "stuck"});
  vault_verb(*s, ctx.now, {"volume", "V2", "failing"});
  vault_verb(*s, ctx.now, {"volume", "V3", "inuse"});
  EXPECT_EQ(run("checkout libv LIB1 V1 rem=b").rc, 0);
  // A second checkout of a volume still being checked out is refused.
  CommandOutput again = run("checkout libv LIB1 V1 rem=b checkl=no");
  EXPECT_EQ(again.rc, 11);
  EXPECT_EQ(text(again), "ANR8444E CHECKOUT LIBVOLUME: Library LIB1 is currently unavailable.\n");
  EXPECT_EQ(running("CHECKOUT%"), 1);
  // The failing volume shows in the command's own return code, while the stuck one above starts
  // normally with 0.
  EXPECT_NE(run("checkout libv LIB1 V2 rem=b").rc, 0);
  // 3600 seconds is 120 times the normal run, yet the stuck checkout is still listed and V1 is
  // still in the inventory, which changes only when a process ends.
  ctx.now += 3600;
  EXPECT_EQ(running("CHECKOUT%"), 1);
  EXPECT_TRUE(in_library("V1"));
  CommandOutput u = run("upd vol V3 loc='In library'");
  // rfind with position 0 tests only the start of the text, so this means "begins with ANR2212".
  EXPECT_EQ(text(u).rfind("ANR2212", 0), 0u);
  vault_verb(*s, ctx.now, {"volume", "V3", "mounted"});
  EXPECT_EQ(run("q mo V3").rc, 0);
  EXPECT_EQ(run("q mo V2").rc, 11);
}

TEST_F(VaultLibrary, UpdatesOfVolumesAndTheirHistory) {
  EXPECT_EQ(run("upd vol V1 acc=offsite loc='OFFSITE in Vault slot 00000'").rc, 0);
  Statement st(s->db(), "SELECT access, location FROM volumes WHERE volume_name = 'V1'");
  ASSERT_TRUE(st.step());
  EXPECT_EQ(st.text(0), "OFFSITE");
  EXPECT_EQ(st.text(1), "OFFSITE in Vault slot 00000");
  // Set by SQL so that V1 meets the wherest=emp filter below; its access is already OFFSITE from
  // the first update.
  s->exec("UPDATE volumes SET status = 'EMPTY' WHERE volume_name = 'V1'");
  EXPECT_EQ(run("upd vol * acc=reado whereacc=of wherest=emp wherestg=COPYPOOL").rc, 0);
  Statement st2(s->db(), "SELECT access FROM volumes WHERE volume_name = 'V1'");
  ASSERT_TRUE(st2.step());
  EXPECT_EQ(st2.text(0), "READONLY");
  // V2 is in the same pool but is FULL and READWRITE, so its unchanged access shows that the
  // filters limited the wildcard.
  Statement st3(s->db(), "SELECT access FROM volumes WHERE volume_name = 'V2'");
  ASSERT_TRUE(st3.step());
  EXPECT_EQ(st3.text(0), "READWRITE");
  EXPECT_EQ(run("upd vol * acc=reado whereacc=of wherestg=NOPOOL").rc, 11);
  // Only code 3 is ruled out: a negative day count must be accepted as a date, whatever the delete
  // then finds. The word abc must give 3.
  EXPECT_NE(run("del volh t=dbb todate=-100").rc, 3);
  EXPECT_EQ(run("del volh t=dbb todate=abc").rc, 3);
}

}  // namespace
}  // namespace qorv::standin
