// The registry operations: add, look up, change with the folder rename, delete, and what they
// leave in servrec.dat, the server folders, dsm.sys and the per-slot entry points.
#include "core/registry/server_registry.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/registry/registry_test_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;

// Fields of one slot in servrec.dat, read at the record's byte offsets.
struct DiskSlot {
  bool inuse;
  std::string name;
  int32_t index;
};

// Reads one slot out of the raw file text: records lie 848 bytes apart, so slot 1 starts at 848,
// its name length is the byte at 935 and its name starts at 936. The numbers are spelled out here
// instead of taken from the record code, so a layout change there shows up as a failing test. A
// file too short for the slot makes at() throw.
DiskSlot disk_slot(const std::string& file, int slot) {
  const size_t at = static_cast<size_t>(slot) * 848;
  auto u8 = [&](size_t off) { return static_cast<uint8_t>(file.at(at + off)); };
  DiskSlot d;
  d.inuse = u8(0) != 0;
  // The byte at 87 is the length and the text follows it without a terminator, so a length of 0
  // gives an empty name whatever bytes come after.
  d.name = file.substr(at + 88, u8(87));
  // Four bytes, lowest first. The top byte is widened to unsigned before the shift, because 0x80
  // or more would not fit an int after a shift by 24; FF FF FF FF comes back as -1.
  d.index = static_cast<int32_t>(u8(600) | u8(601) << 8 | u8(602) << 16 | static_cast<uint32_t>(u8(603)) << 24);
  return d;
}

class ServerRegistryTest : public RegistryTest {};

TEST_F(ServerRegistryTest, AddTakesTheLowestFreeSlotMakesTheFolderAndSaves) {
  std::string err;
  EXPECT_EQ(addserver(server("TSM1"), &err), 0);
  EXPECT_EQ(addserver(server("TSM2"), &err), 1);
  EXPECT_TRUE(err.empty());
  EXPECT_EQ(numservers(), 2);
  EXPECT_TRUE(fs::is_directory(dir / "TSM1"));
  EXPECT_TRUE(fs::is_directory(dir / "TSM2"));
  EXPECT_TRUE(traced("creating directory  : " + dir.str() + "TSM2"));

  const std::string disk = file("servrec.dat");
  // 31 slots of 848 bytes make 26288: the whole table is written even with two servers in it, so a
  // slot's offset never depends on how many are in use.
  ASSERT_EQ(disk.size(), 26288u);
  EXPECT_TRUE(disk_slot(disk, 1).inuse);
  EXPECT_EQ(disk_slot(disk, 1).name, "TSM2");
  EXPECT_EQ(disk_slot(disk, 1).index, 1);
  // Byte 249 lies in slot 0's record. The one-character string has to be built by count, since the
  // literal "\0" would make an empty string and the comparison would fail.
  EXPECT_EQ(disk.substr(249, 1), std::string(1, '\0'));  // the password is never in the file

  const tservrec r = servarr().get(1);
  EXPECT_EQ(r.lastacc, clock->now());
  EXPECT_EQ(r.password(), "secret");
  EXPECT_TRUE(log.has("db.load 1"));
  EXPECT_FALSE(log.has("console.create 1"));  // the caller adds the console
  const std::string sys = file("client/dsm.sys");
  // The stanza is keyed by the slot number; the server's name stands only in the "*" comment line
  // above it, so a rename does not change the SErvername.
  EXPECT_NE(sys.find("* TSM2\nSErvername  SLOT_1\n"), std::string::npos);
}

TEST_F(ServerRegistryTest, AddOfAKnownNameInAnotherCaseReplacesIt) {
  tservrec flagged = server("TSM1");
  flagged.badlogon = 1;
  flagged.perm = 1;
  flagged.emailalert = 7;
  ASSERT_EQ(addserver(flagged), 0);
  ASSERT_EQ(addserver(server("TSM2")), 1);
  // Gives slot 0 both modules, so that their stop and free calls can appear in the expected list.
  addconsole(0);
  log.calls.clear();

  EXPECT_EQ(addserver(server("tsm1")), 0);  // freed first, then the lowest free slot again
  EXPECT_EQ(numservers(), 2);
  EXPECT_EQ(serverindex("TSM1"), 0);
  EXPECT_EQ(servarr().get(0).name(), "tsm1");
  EXPECT_EQ(servarr().get(0).badlogon, 0);
  EXPECT_EQ(servarr().get(0).perm, 0);
  EXPECT_EQ(servarr().get(0).emailalert, 0);
  // Each module is stopped before it is freed, and the old server's database and 15-minute store
  // are gone before db.load 0 fills the same slot for the new one.
  const std::vector<std::string> want = {"console.stop 0", "console.free 0", "vault.stop 0", "vault.free 0",
                                         "db.delete 0",    "min15.unload 0", "db.load 0"};
  EXPECT_EQ(log.calls, want);
}

TEST_F(ServerRegistryTest, AFullTableRefusesAThirtySecondServer) {
  // Checking each returned slot against s also proves that slots are handed out upwards from 0
  // with no gap.
  for (int s = 0; s < kSlots; ++s) ASSERT_EQ(addserver(server("S" + std::to_string(s))), s);
  const std::string before = file("servrec.dat");
  std::string err;
  EXPECT_EQ(addserver(server("EXTRA"), &err), -1);
  EXPECT_EQ(err, "no free server slot");
  EXPECT_EQ(numservers(), 31);
  // Identical bytes and no folder show that the refusal comes before anything is written.
  EXPECT_EQ(file("servrec.dat"), before);
  EXPECT_FALSE(has("EXTRA"));
}

TEST_F(ServerRegistryTest, NamesThatAreNotPlainAreRefusedAndNothingChanges) {
  ASSERT_EQ(addserver(server("KEEP")), 0);
  const std::string before = file("servrec.dat");
  // The temporary folders' parent is shared with other programs: only a folder this test made counts.
  const fs::path outside = dir.path().parent_path() / "x";
  // "../x" taken as a folder name would land beside the test's own folder. When an "x" is there
  // beforehand, the check at the end could prove nothing and is left out.
  const bool outside_before = fs::exists(outside);
  // The name becomes a folder name, hence the separators and dot names. The 81 letters are one
  // over the limit, with 80 accepted below, and the byte E9 shows that an accented letter does not
  // count as a letter.
  const std::string bad[] = {"", ".", "..", "../x", "a/b", "a\\b", "with blank", "tab\there", std::string(81, 'a'),
                             "caf\xE9"};
  for (const auto& name : bad) {
    std::string err;
    EXPECT_EQ(addserver(server(name), &err), -1) << name;
    EXPECT_NE(err.find("is not a plain name"), std::string::npos) << name;
  }
  EXPECT_EQ(numservers(), 1);
  EXPECT_EQ(file("servrec.dat"), before);
  if (!outside_before) {
    EXPECT_FALSE(fs::exists(outside));
  }
  EXPECT_TRUE(is_plain_server_name("TSM_1.prod-a"));
  EXPECT_TRUE(is_plain_server_name(std::string(80, 'a')));
}

TEST_F(ServerRegistryTest, ServerindexFindsTheLastInUseMatchWithoutRegardToCase) {
  tservrec r = server("Alpha");
  // Written straight into the table, because addserver would remove the first "Alpha" before
  // storing the second.
  servarr().set(2, r);
  servarr().set(5, r);
  r.inuse = 0;
  servarr().set(9, r);  // a free slot is never found
  r = server("S\xC4");  // "SÄ"
  servarr().set(7, r);
  // Slots 2, 5 and 9 all carry the name. 5 is right only if the search goes on past 2 and passes
  // over the free slot 9.
  EXPECT_EQ(serverindex("ALPHA"), 5);
  // C4 and E4 are the upper and lower case of one letter in the single-byte Western code page, so
  // the comparison must fold more than a to z.
  EXPECT_EQ(serverindex("s\xE4"), 7);
  EXPECT_EQ(serverindex("Alph"), -1);
  EXPECT_EQ(serverindex(""), -1);
  EXPECT_EQ(numservers(), 3);
}

TEST_F(ServerRegistryTest, RenameMovesTheFolderAndRestartsTheSlot) {
  ASSERT_EQ(addserver(server("OLD")), 0);
  // A file inside tells a moved folder from a new one made under the new name.
  testing::write_all(dir / "OLD" / "qorv_data.da4", "data");
  addconsole(0);
  log.calls.clear();

  tservrec next = server("NEW", "new.example.com");
  // The index, not the name, chooses the slot to change; the name is compared with the stored one
  // to detect the rename.
  next.index = 0;
  bool started = false;
  EXPECT_EQ(updateserver(next, nullptr, &started), 0);
  EXPECT_TRUE(started);  // the upload does not start it a second time

  EXPECT_FALSE(has("OLD"));
  EXPECT_EQ(file("NEW/qorv_data.da4"), "data");
  // The rename path pauses five seconds in all; tests of updates without a rename expect 0 here.
  EXPECT_EQ(clock->slept_ms(), 5000);
  // The console's lines are saved into the folder before it moves.
  const std::vector<std::string> want = {"console.stop 0", "console.save 0", "vault.stop 0", "db.free 0",
                                         "vault.start 0", "console.start 0", "db.rename 0 OLD NEW"};
  // Both modules stop before db.free and are running again before db.rename, which comes last and
  // gets both names.
  EXPECT_EQ(log.calls, want);
  EXPECT_EQ(servarr().get(0).name(), "NEW");
  EXPECT_EQ(disk_slot(file("servrec.dat"), 0).name, "NEW");
  EXPECT_TRUE(traced("updateserver will attempt to rename from OLD to NEW"));
  EXPECT_TRUE(traced("updateserver rename went OK"));
  const std::string sys = file("client/dsm.sys");
  EXPECT_NE(sys.find("* NEW\n"), std::string::npos);
  EXPECT_NE(sys.find("new.example.com"), std::string::npos);
}

TEST_F(ServerRegistryTest, RenameOntoAnExistingFolderFailsEvenWhenItIsEmpty) {
  // The empty target matters because a POSIX rename silently replaces an empty directory. Only a
  // check made beforehand refuses that case, while a folder with a file in it would make the
  // system call fail by itself.
  for (bool empty : {true, false}) {
    SCOPED_TRACE(empty ? "empty target" : "target with a file");
    // Empties the table so that the second pass gets slot 0 again.
    servarr().replace(tservtable{});
    fs::remove_all(dir / "OLD");
    fs::remove_all(dir / "TAKEN");
    ASSERT_EQ(addserver(server("OLD")), 0);
    testing::write_all(dir / "OLD" / "mine", "old");
    fs::create_directory(dir / "TAKEN");
    if (!empty) testing::write_all(dir / "TAKEN" / "theirs", "x");
    addconsole(0);
    log.calls.clear();
    const std::string before = file("servrec.dat");

    tservrec next = server("TAKEN");
    next.index = 0;
    // The slot is returned although the rename failed, so the return value alone does not tell a
    // caller that the old name was kept.
    EXPECT_EQ(updateserver(next), 0);

    EXPECT_EQ(file("OLD/mine"), "old");
    EXPECT_EQ(fs::is_empty(dir / "TAKEN"), empty);
    EXPECT_EQ(servarr().get(0).name(), "OLD");
    EXPECT_EQ(file("servrec.dat"), before);
    // Same stop and restart as in a successful rename; only the last call differs, db.create 0 in
    // place of db.rename.
    const std::vector<std::string> want = {"console.stop 0", "console.save 0", "vault.stop 0", "db.free 0",
                                           "vault.start 0", "console.start 0", "db.create 0"};
    EXPECT_EQ(log.calls, want);
    EXPECT_TRUE(traced("updateserver could not rename from OLD to TAKEN"));
  }
}

TEST_F(ServerRegistryTest, ALetterCaseChangeRenamesNothing) {
  ASSERT_EQ(addserver(server("tsm1")), 0);
  addconsole(0);
  log.calls.clear();
  tservrec next = server("TSM1");
  next.index = 0;
  next.desc = "changed";
  // Starts as true so that the check proves updateserver writes false, and does not merely leave
  // the variable alone.
  bool started = true;
  EXPECT_EQ(updateserver(next, nullptr, &started), 0);
  EXPECT_FALSE(started);  // the upload restarts the console itself
  EXPECT_EQ(clock->slept_ms(), 0);
  EXPECT_TRUE(log.calls.empty());
  // The folder keeps its old spelling while the record and servrec.dat take the new one. The next
  // check needs a file system that tells upper from lower case.
  EXPECT_TRUE(fs::is_directory(dir / "tsm1"));
  EXPECT_FALSE(fs::exists(dir / "TSM1"));
  EXPECT_EQ(servarr().get(0).name(), "TSM1");
  EXPECT_EQ(servarr().get(0).desc, "changed");
  EXPECT_EQ(disk_slot(file("servrec.dat"), 0).name, "TSM1");
  EXPECT_FALSE(traced("will attempt to rename"));
}

TEST_F(ServerRegistryTest, UpdatesOfABadSlotOrToABadNameAreRefused) {
  ASSERT_EQ(addserver(server("TSM1")), 0);
  const std::string before = file("servrec.dat");
  struct Case {
    int index;
    std::string name;
    std::string why;
  };
  // 31 is one past the last slot, 30, and slot 4 is in range but free. The two name cases use the
  // valid slot 0, so only the name can be the reason for the refusal.
  const Case cases[] = {{31, "TSM1", "31 is no server slot"},
                        {-1, "TSM1", "-1 is no server slot"},
                        {4, "TSM4", "slot 4 is not in use"},
                        {0, "../elsewhere", "is not a plain name"},
                        {0, "", "is not a plain name"}};
  for (const auto& c : cases) {
    tservrec next = server(c.name);
    next.index = c.index;
    std::string err;
    EXPECT_EQ(updateserver(next, &err), -1) << c.name;
    EXPECT_NE(err.find(c.why), std::string::npos) << err;
  }
  EXPECT_EQ(file("servrec.dat"), before);
  EXPECT_EQ(servarr().get(0).name(), "TSM1");
  // The refused record must not bring a free slot into use.
  EXPECT_FALSE(servarr().get(4).inuse);
  EXPECT_EQ(clock->slept_ms(), 0);

  // A stored name from an older table may stay as it is.
  tservrec legacy = server("My Server");
  legacy.index = 1;
  // addserver would refuse the blank in this name, so the record is put in directly. The update
  // passes because the plain-name rule applies only to a name that changes.
  servarr().set(1, legacy);
  legacy.desc = "kept";
  EXPECT_EQ(updateserver(legacy), 1);
  EXPECT_EQ(servarr().get(1).desc, "kept");
}

TEST_F(ServerRegistryTest, DeleteFreesTheSlotAndResetsTheRecordInMemoryOnly) {
  tservrec r = server("GONE");
  r.os390 = 1;
  r.desc = "desc";
  r.genbol.fill(1);
  const size_t reserved_flag = 12;  // no meaning of its own
  // Set to 0 while the check below expects 1: the reset must write this flag, since leaving it
  // untouched would fail.
  r.genbol[reserved_flag] = 0;
  r.genint.fill(9);
  r.d2 = r.d3 = 5;
  ASSERT_EQ(addserver(r), 0);
  testing::write_all(dir / "GONE" / "qorv_data.da4", "data");
  addconsole(0);
  log.calls.clear();
  const std::string before = file("servrec.dat");
  // Moves the clock on by a minute, so that lastacc and d1 can equal now() only if the delete
  // itself stamped them.
  clock->advance_ms(60000);

  deleteserverinmem("gone");

  const tservrec d = servarr().get(0);
  EXPECT_FALSE(d.inuse);
  for (const auto& c : d.con) EXPECT_TRUE(c.empty());
  EXPECT_TRUE(d.port.empty());
  EXPECT_TRUE(d.desc.empty());
  EXPECT_EQ(d.os390, 0);
  EXPECT_EQ(d.tsmvers, 0);
  EXPECT_EQ(d.lastacc, clock->now());
  EXPECT_EQ(d.d1, clock->now());
  EXPECT_EQ(d.d2, 0);
  // The reset does not zero everything: flags 0 to 10 become 0, and 11 to 20 become 1.
  for (int i = 0; i <= 20; ++i) EXPECT_EQ(d.genbol[i], i <= 10 ? 0 : 1) << i;
  for (int v : d.genint) EXPECT_EQ(v, 0);
  const std::vector<std::string> want = {"console.stop 0", "console.free 0", "vault.stop 0", "vault.free 0",
                                         "db.delete 0", "min15.unload 0"};
  EXPECT_EQ(log.calls, want);
  EXPECT_EQ(file("servrec.dat"), before);          // the caller saves
  EXPECT_EQ(file("GONE/qorv_data.da4"), "data");  // the files stay
  // Unlike servrec.dat, dsm.sys is brought up to date by the delete itself.
  EXPECT_EQ(file("client/dsm.sys").find("SLOT_0"), std::string::npos);
  EXPECT_TRUE(traced("deleteserverinmem doing server gone"));
}

TEST_F(ServerRegistryTest, AddRenameAndDeleteLeaveTheRightFoldersAndFile) {
  ASSERT_EQ(addserver(server("FIRST")), 0);
  ASSERT_EQ(addserver(server("SECOND")), 1);
  tservrec next = server("RENAMED");
  next.index = 1;
  ASSERT_EQ(updateserver(next), 1);
  deleteserverinmem("FIRST");
  // The delete changed memory only; without this save slot 0 would still be in use on disk.
  ASSERT_TRUE(saveservers());

  EXPECT_TRUE(fs::is_directory(dir / "FIRST"));  // a later server of that name finds its files
  EXPECT_TRUE(fs::is_directory(dir / "RENAMED"));
  EXPECT_FALSE(fs::exists(dir / "SECOND"));
  const std::string disk = file("servrec.dat");
  EXPECT_FALSE(disk_slot(disk, 0).inuse);
  EXPECT_TRUE(disk_slot(disk, 0).name.empty());
  EXPECT_TRUE(disk_slot(disk, 1).inuse);
  EXPECT_EQ(disk_slot(disk, 1).name, "RENAMED");

  // Clears the memory first, so that what is checked afterwards can come only from loadservers.
  servarr().replace(tservtable{});
  loadservers();
  EXPECT_EQ(serverindex("renamed"), 1);
  // servrec.dat holds no password, so loading has to bring it back from another place.
  EXPECT_EQ(servarr().get(1).password(), "secret");
  EXPECT_EQ(numservers(), 1);
}

TEST_F(ServerRegistryTest, ConsoleWrappersCreateWhenMissingAndStopOnlyWhatExists) {
  ASSERT_EQ(addserver(server("TSM1")), 0);
  log.calls.clear();
  stopconsole(0);
  restartconsole(0);
  EXPECT_TRUE(log.calls.empty());
  EXPECT_TRUE(traced(">>> stopconsole cons=nil"));
  startconsole(0);
  EXPECT_TRUE(traced(">>> startconsole cons=nil"));
  restartconsole(0);
  // A single console.create: the later restart reuses the module that startconsole made. No vault
  // call appears, as only addconsole deals with the vault module.
  const std::vector<std::string> want = {"console.create 0", "console.start 0", "console.stop 0", "console.start 0"};
  EXPECT_EQ(log.calls, want);
  EXPECT_TRUE(traced(">>> startconsole ended, serv=TSM1"));
  startconsole(31);  // out of range: nothing
  EXPECT_EQ(log.calls.size(), want.size());
}

}  // namespace
}  // namespace qorv::core
