// Checkout, release and checkin against a small library model: volumes in the library's
// inventory, an i/o station with a capacity, and volumes that are mounted, in use or stuck.
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "vaulting/vault_module.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

// State behind the fixture's answer(): commands the module sends read and change it, and tests
// seed or inspect it. Table-driven tests assign a fresh LibraryModel{} per row, so nothing here
// carries over between rows.
struct LibraryModel {
  std::string libtype = "SCSI", manager;
  std::set<std::string> inlib;
  // Keyed by volume name. Values are kept exactly as the update command wrote them, so spelling
  // tells the history: READWRITE is the value add_volumes put in, while readw means the module
  // changed the volume and gave it back.
  std::map<std::string, std::string> access, location;
  std::vector<std::string> candidates;  // copy-pool candidates of pool COPY1
  // The station as the library itself sees it. It is separate from the free slots passed to
  // define_library, so a test can make the two disagree.
  size_t station = 0, station_cap = 2;
  // Stays set once a checkout meets a full station; only replacing the model clears it.
  bool full_message = false;
  // A volume in mounted answers q mo, one in in_use refuses the location-only update, and one in
  // stuck accepts its checkout but never leaves, with a CHECKOUT process listed as long as the set
  // is not empty.
  std::set<std::string> mounted, in_use, stuck;
  int checkin_polls_running = 0;  // CHECKIN process seen on this many polls
};

// Drops the "manager:" prefix, so LIBMGR:q mo C1 and q mo C1 get the same answer. Commands without
// the prefix pass unchanged.
std::string strip_route(const std::string& cmd, const std::string& manager) {
  if (!manager.empty() && cmd.rfind(manager + ":", 0) == 0) return cmd.substr(manager.size() + 1);
  return cmd;
}

// Counts from zero and splits on single spaces: word 3 of "checkout libv LIB1 C1 rem=b" is C1. For
// the last word the end search fails, and substr then takes the rest of the string.
std::string word(const std::string& cmd, size_t n) {
  size_t start = 0;
  for (size_t i = 0; i < n; ++i) start = cmd.find(' ', start) + 1;
  return cmd.substr(start, cmd.find(' ', start) - start);
}

// Returns the text of the last ='...' in the command, so for "upd vol C1 acc=offsite loc='OFFSITE
// in Vault slot 00000'" it is the location without its quotes.
std::string quoted(const std::string& cmd) {
  const size_t a = cmd.rfind("='");
  return cmd.substr(a + 2, cmd.find('\'', a + 2) - a - 2);
}

// Joins a real VaultModule to the model through a scripted TSM: the module's commands go to
// answer(), and tests check the commands sent, the model's state, and the module's lists, slots
// and status.
class VaultCheckout : public VaultTest {
 public:
  LibraryModel lib;
  std::shared_ptr<ScriptedTsm> tsm = std::make_shared<ScriptedTsm>();
  std::shared_ptr<VaultModule> mod = std::make_shared<VaultModule>(tsm);
  std::vector<std::string> report;

  VaultCheckout() {
    // The lambda reads lib when a command arrives, so a test may change or replace the model after
    // the module has started.
    tsm->on("", [this](const std::string& c) { return answer(c); });
    mod->start(0);
    while (mod->any_thread_busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));  // the start's settle
    // Set once the module's threads are idle. Each call replaces the earlier lines, so report
    // holds the last report only.
    mod->set_report_sink([this](int, bool, const std::vector<std::string>& l, const std::string&) { report = l; });
    define_library(2, 2);
  }
  // Runs before the members are destroyed, so the module is stopped while lib and report, which
  // its callbacks use, still exist.
  ~VaultCheckout() override { mod->stop(); }

 public:
  // Rewrites library entry 1 of server record 0 from a fresh entry, so a later call replaces the
  // earlier method and station size. Methods 1 to 3 are accepted by checkout; the tests use 4 as
  // an invalid one.
  void define_library(int method, int station) {
    tvaultrec r = vault_tables().record(0);
    LibraryEntry e;
    e.defined = true;
    e.name = "LIB1";
    e.method = method;
    e.station = station;
    r.set_library(1, e);
    vault_tables().set_record(0, r);
  }

 public:
  // Appends C1 to Cn in order, and the full-station test relies on C1 and C2 going out first. It
  // clears nothing, so reset lib before calling it again or the candidates are listed twice.
  void add_volumes(int n) {
    for (int i = 1; i <= n; ++i) {
      const std::string v = "C" + std::to_string(i);
      lib.inlib.insert(v);
      lib.access[v] = "READWRITE";
      // The fields follow the column order of the candidate select that answer() recognises;
      // change both together.
      lib.candidates.push_back(row({v, "COPY1", "2026-12-15 10:00:00.000000", "FULL", "99.1", "LTO"}));
    }
  }

  // Matches commands by how they start, after removing the route, and the first match wins. Code 0
  // means success; code 11 goes with an empty result, and 14 with a refusal.
  ScriptedTsm::Answer answer(const std::string& raw) {
    const std::string c = strip_route(raw, lib.manager);
    if (c.rfind("select r.devclass_name,r.library_name", 0) == 0)
      return {0, {row({"LTO", "LIB1", lib.libtype, lib.manager})}};
    if (c.rfind("select distinct volume_name,stgpool_name,chg_time,status,pct_utilized,devclass_name from volumes "
                "where stgpool_name='COPY1'", 0) == 0)
    {
      // What TSM selects: the pool's volumes not yet unavailable or off site.
      std::vector<std::string> out;
      // The filter runs on the model's current access, not on the conditions in the command. That
      // is why a second pass no longer sees volumes the first one sent off site.
      for (const auto& l : lib.candidates) {
        // The volume name is the first field of the row, up to the \a separator.
        const std::string a = lib.access[l.substr(0, l.find('\a'))];
        if (a != "offsite" && a != "unavail") out.push_back(l);
      }
      return {0, out};
    }
    if (c.rfind("q mo ", 0) == 0) return lib.mounted.count(word(c, 2)) ? ScriptedTsm::Answer{0, {row({word(c, 2)})}} : ScriptedTsm::Answer{11, {}};
    // This update sets a location but no access. The model stores nothing for it and only refuses
    // it for a volume in use, which lets the module learn that before it changes the access.
    // Giving a volume back also writes 'In library', but with acc=, so it falls to the next case.
    if (c.rfind("upd vol ", 0) == 0 && c.find(" loc='In library'") != std::string::npos && c.find("acc=") == std::string::npos) {
      if (lib.in_use.count(word(c, 2))) return {14, {"ANR2212E UPDATE VOLUME: Volume " + word(c, 2) + " is in use."}};
      return {0, {}};
    }
    if (c.rfind("upd vol ", 0) == 0 && c.find(" acc=") != std::string::npos) {
      // Skips the five characters of " acc=" and cuts at the next space: "acc=offsite loc=..."
      // gives offsite.
      std::string acc = c.substr(c.find(" acc=") + 5);
      acc = acc.substr(0, acc.find(' '));
      lib.access[word(c, 2)] = acc;
      lib.location[word(c, 2)] = quoted(c);
      return {0, {}};
    }
    if (c.rfind("select access,location from volumes where volume_name='", 0) == 0)
      return {0, {row({lib.access[quoted(c)], lib.location[quoted(c)]})}};
    // The answer is code 0 whether the tape leaves, sticks or finds the station full, so the
    // module has to learn the outcome from the process list, message 8827 and the library
    // inventory.
    if (c.rfind("checkout libv ", 0) == 0) {
      const std::string v = word(c, 3);
      // rem=b and rem=y use up a station place. With rem=n the volume leaves the inventory without
      // counting against the station.
      const bool to_station = c.find(" rem=b") != std::string::npos || c.find(" rem=y") != std::string::npos;
      if (lib.stuck.count(v)) return {0, {}};
      // The volume stays in inlib, so the later inventory query still finds it, next to the full
      // message.
      if (to_station && lib.station >= lib.station_cap) {
        lib.full_message = true;
        return {0, {}};
      }
      lib.inlib.erase(v);
      if (to_station) ++lib.station;
      return {0, {}};
    }
    if (c.rfind("select process_num from processes where process like 'CHECKOUT%'", 0) == 0)
      return lib.stuck.empty() ? ScriptedTsm::Answer{11, {}} : ScriptedTsm::Answer{0, {row({"12"})}};
    if (c.rfind("q act begint=-00:01 msgno=8827", 0) == 0)
      return lib.full_message ? ScriptedTsm::Answer{0, {row({"ANR8827I"})}} : ScriptedTsm::Answer{11, {}};
    if (c.rfind("select volume_name from libvolumes where volume_name='", 0) == 0)
      return lib.inlib.count(quoted(c)) ? ScriptedTsm::Answer{0, {row({quoted(c)})}} : ScriptedTsm::Answer{11, {}};
    if (c.rfind("select process from processes where process like 'CHECKIN%'", 0) == 0) {
      // The decrement happens after the test, so a value of 119 shows the process on 119 polls and
      // hides it on the 120th.
      if (lib.checkin_polls_running-- > 0) return {0, {row({"CHECKIN LIBVOLUME"})}};
      return {11, {}};
    }
    if (c.rfind("checkin libv ", 0) == 0) return {0, {}};
    // Lists volumes for the settle at module start. Both the access and the exact temporary
    // location must match, so a volume made unavailable for another reason is left out.
    if (c.rfind(ScriptedTsm::kSettleSelect, 0) == 0) {
      std::vector<std::string> out;
      for (const auto& [v, a] : lib.access)
        if (a == "unavail" && lib.location[v] == "Temporarily set to unavailable by Qorvane vaulting")
          out.push_back(row({v, "COPY1", "LTO"}));
      return {out.empty() ? 11 : 0, out};
    }
    // Other commands find nothing. A test that needs an answer to one registers it with tsm->on.
    return {11, {}};
  }

  VaultJob copy_job(const std::string& wait = "COWAIT=0") { return VaultJob({"JOB=1", "COCOPY=COPY1", wait}); }
  // Looks for the whole command text from position from onwards. Loops need it because the same
  // command may already stand in the history from an earlier row.
  bool sent_since(size_t from, const std::string& cmd) const {
    const auto cmds = tsm->commands();
    return std::find(cmds.begin() + static_cast<long>(from), cmds.end(), cmd) != cmds.end();
  }
  std::string status_message() const { return vault_tables().status(0).str(2); }
  std::string vaultlog() const {
    std::string out;
    for (const auto& l : const_cast<VaultModule&>(*mod).va_log()->get()) out += l + "\n";
    return out;
  }
};

// Five volumes meet a station of two: C1 and C2 take slots 0 and 1, the pass ends with 9, and C3
// to C5 wait for the station to be emptied.
TEST_F(VaultCheckout, AFullStationLeavesTheRestAndAsksToEmptyIt) {
  add_volumes(5);
  std::vector<std::string> list;
  EXPECT_EQ(mod->checkout(copy_job(), list, false), 9);
  EXPECT_EQ(status_message(), "Empty the library's i/o station");
  for (const std::string v : {"C1", "C2"}) {
    EXPECT_TRUE(tsm->sent("checkout libv LIB1 " + v + " rem=b checkl=no")) << v;
    EXPECT_EQ(lib.access[v], "offsite") << v;
  }
  EXPECT_TRUE(tsm->sent("upd vol C1 acc=offsite loc='OFFSITE in Vault slot 00000'"));
  EXPECT_TRUE(tsm->sent("upd vol C2 acc=offsite loc='OFFSITE in Vault slot 00001'"));
  for (const std::string v : {"C3", "C4", "C5"}) {
    EXPECT_FALSE(tsm->sent("checkout libv LIB1 " + v + " rem=b checkl=no")) << v;
    // Still the upper-case starting value, so these volumes were never set to unavailable and
    // given back; they were not touched at all.
    EXPECT_EQ(lib.access[v], "READWRITE") << v;
  }
  EXPECT_EQ(mod->va_content()->get(), (std::vector<std::string>{"C1", "C2"}));
  EXPECT_EQ(list.size(), 2u);  // not the last pass: only what went out is reported
  EXPECT_EQ(mod->va_checkout()->count(), 2u);
  EXPECT_NE(vaultlog().find("library LIB1 has run out of i/o slots"), std::string::npos);
  int sl = -1;
  EXPECT_TRUE(vault_slots().vault(0).findvol(sl, "C2"));
  EXPECT_EQ(sl, 1);
  EXPECT_EQ(vault_slots().vault(0).rows()[1][4], "copypool volume");

  // The operator empties the station: the next pass takes the next two.
  lib.station = 0;
  // C1 and C2 are now offsite and drop out of the candidates, so this pass starts at C3. C5 is
  // still left over, hence 9 again.
  list.clear();
  EXPECT_EQ(mod->checkout(copy_job(), list, false), 9);
  EXPECT_TRUE(tsm->sent("checkout libv LIB1 C3 rem=b checkl=no"));
  EXPECT_TRUE(tsm->sent("checkout libv LIB1 C4 rem=b checkl=no"));
}

// Each row blocks C1 in a different way. READWRITE afterwards means it was refused before its
// access changed, readw that it was changed and given back, and unavail that it waits for a later
// settle.
TEST_F(VaultCheckout, VolumesThatCannotGoKeepTheirState) {
  struct Case {
    const char* what;
    std::function<void(VaultCheckout&)> setup;
    int result;
    bool checkout_sent;
    std::string access_after;
    std::string report_status;
  } cases[] = {
      {"mounted", [](VaultCheckout& t) { t.lib.mounted.insert("C1"); }, 2, false, "READWRITE",
       "Volume was mounted and not checked out"},
      {"in use", [](VaultCheckout& t) { t.lib.in_use.insert("C1"); }, 2, false, "READWRITE",
       "Volume was in use by ISP and not checked out"},
      // The library still works at the last poll: the process decides, so nothing is given back.
      {"stuck read-only", [](VaultCheckout& t) { t.lib.stuck.insert("C1"); t.lib.access["C1"] = "READONLY"; }, 8, true,
       "unavail", "Checkout still running in ISP, the volume is settled when it ends"},
      {"bad method", [](VaultCheckout& t) { t.define_library(4, 2); }, 8, false, "readw",
       "The library's checkout method is not 1, 2 or 3, no change for this volume"},
  };
  for (const Case& c : cases) {
    lib = LibraryModel{};
    add_volumes(1);
    define_library(2, 2);
    c.setup(*this);
    std::vector<std::string> list;
    // Needed for the last row: its checkout must not be sent, yet the stuck row before it sent the
    // very same command.
    const size_t from = tsm->commands().size();
    // The last argument marks the last pass, on which volumes that stayed behind are reported too;
    // hence one list entry per row.
    EXPECT_EQ(mod->checkout(copy_job(), list, true), c.result) << c.what;
    EXPECT_EQ(sent_since(from, "checkout libv LIB1 C1 rem=b checkl=no"), c.checkout_sent) << c.what;
    EXPECT_EQ(lib.access["C1"], c.access_after) << c.what;
    ASSERT_EQ(list.size(), 1u) << c.what;
    EXPECT_NE(list[0].find(c.report_status), std::string::npos) << c.what << " " << list[0];
    EXPECT_EQ(mod->va_content()->count(), 0u) << c.what;
    int sl;
    EXPECT_FALSE(vault_slots().vault(0).findvol(sl, "C1")) << c.what;
  }
}

// The table says two free places and the model has none. The checkout command succeeds, but the
// full message appears and C1 is still in the inventory, so the module checks it in again and
// restores its access.
TEST_F(VaultCheckout, AStationThatReportsFullTakesTheVolumeBack) {
  add_volumes(1);
  lib.station_cap = 0;  // the library says full although the collector counted a free slot
  std::vector<std::string> list;
  EXPECT_EQ(mod->checkout(copy_job(), list, true), 9);
  EXPECT_TRUE(tsm->sent("checkin libv LIB1 search=y stat=priv vollist=C1 checkl=b"));
  EXPECT_EQ(lib.access["C1"], "readw");
}

// Commands about the library's inventory and processes carry the LIBMGR: prefix, while the mount
// query and the volume updates go to the server itself without it.
TEST_F(VaultCheckout, SharedLibraryCommandsGoToTheManager) {
  lib.libtype = "SHARED";
  lib.manager = "LIBMGR";
  add_volumes(1);
  std::vector<std::string> list;
  EXPECT_EQ(mod->checkout(copy_job(), list, true), 0);
  for (const std::string c : {"LIBMGR:checkout libv LIB1 C1 rem=b checkl=no",
                              "LIBMGR:select process_num from processes where process like 'CHECKOUT%'",
                              "LIBMGR:q act begint=-00:01 msgno=8827",
                              "LIBMGR:select volume_name from libvolumes where volume_name='C1'", "q mo C1",
                              "upd vol C1 acc=offsite loc='OFFSITE in Vault slot 00000'"})
    EXPECT_TRUE(tsm->sent(c)) << c;
}

TEST_F(VaultCheckout, MethodsAndLibraryTypes) {
  struct {
    int method;
    std::string libtype, command, status;
  } cases[] = {
      {1, "SCSI", "checkout libv LIB1 C1 rem=b checkl=no", "Checked out to the i/o station"},
      {3, "SCSI", "checkout libv LIB1 C1 rem=n checkl=no", "Checked out, but left inside the library. You must remove it manually."},
      {2, "349X", "checkout libv LIB1 C1 rem=y checkl=no", "Checked out to the i/o station"},
      {2, "MANUAL", "", "Manual library: take the volume out by hand"},
  };
  for (const auto& c : cases) {
    lib = LibraryModel{};
    lib.libtype = c.libtype;
    add_volumes(1);
    // No checkout command is sent for a manual library, so nothing in the model would remove the
    // volume; emptying the inventory stands for it not being listed there.
    if (c.libtype == "MANUAL") lib.inlib.clear();
    define_library(c.method, 2);
    const size_t before = tsm->commands().size();
    std::vector<std::string> list;
    EXPECT_EQ(mod->checkout(copy_job(), list, true), 0) << c.libtype << c.method;
    const auto cmds = tsm->commands();
    // Searches only this row's commands, since earlier rows did send checkouts. The sent() check
    // below is not limited that way and works because each row expects a different command; keep
    // that true when adding rows.
    const bool any_checkout = std::any_of(cmds.begin() + static_cast<long>(before), cmds.end(),
                                          [](const std::string& s) { return s.rfind("checkout libv", 0) == 0; });
    if (c.command.empty()) EXPECT_FALSE(any_checkout) << c.libtype;
    else EXPECT_TRUE(tsm->sent(c.command)) << c.command;
    ASSERT_EQ(list.size(), 1u);
    EXPECT_NE(list[0].find(c.status), std::string::npos) << list[0];
    // The lists and slots belong to the module and the slot table, not to lib, so C1 has to be
    // removed by hand before the next row checks it out again.
    mod->va_content()->clear();
    vault_slots().vault(0).set_rows({});
  }
}

TEST_F(VaultCheckout, AMountedVolumeIsReportedAfterTheTenthPassOnly) {
  add_volumes(1);
  lib.mounted.insert("C1");
  // Only the difference counts, since time may already have been slept before. The expected total
  // is 25,000 + 270,000 = 295,000 ms.
  const auto slept = clock->slept_ms();
  mod->checkout_job(copy_job());
  ASSERT_EQ(report.size(), 3u);
  EXPECT_EQ(report[1], ">2The following volumes must be removed from the library and placed in the vault (1)");
  EXPECT_NE(report[2].find("Volume was mounted and not checked out"), std::string::npos);
  // Ten passes of 2.5 seconds, nine waits of one period (COWAIT 0).
  EXPECT_EQ(clock->slept_ms() - slept, 10 * 2500 + 9 * 30000);
  EXPECT_EQ(vault_tables().status(0).str(0), "Waiting for next checkout");
  EXPECT_EQ(vault_tables().status(0).int_(0), 0);
}

TEST_F(VaultCheckout, ATerminationEndsTheWaitAtOnce) {
  add_volumes(1);
  lib.mounted.insert("C1");
  int passes = 0;
  // Takes over the mount query to count passes, one query per pass, and asks for termination from
  // inside the second. COWAIT=7 is 120 periods, so the one full wait is 3,600,000 ms, and the wait
  // after the second pass adds nothing.
  tsm->on("q mo C1", [&](const std::string&) {
    if (++passes == 2) mod->terminatethread();
    return ScriptedTsm::Answer{0, {row({"C1"})}};
  });
  const auto slept = clock->slept_ms();
  mod->checkout_job(copy_job("COWAIT=7"));
  EXPECT_EQ(passes, 2);
  EXPECT_EQ(clock->slept_ms() - slept, 2 * 2500 + 120 * 30000);  // one whole wait, then none
}

// Unknown, non-numeric and missing values get the same six periods as class 3.
TEST_F(VaultCheckout, WaitClasses) {
  struct {
    std::string value;
    int periods;
  } cases[] = {{"COWAIT=0", 1}, {"COWAIT=3", 6}, {"COWAIT=7", 120}, {"COWAIT=8", 6}, {"COWAIT=x", 6}, {"", 6}};
  for (const auto& c : cases) EXPECT_EQ(VaultJob({c.value}).wait_periods(), c.periods) << c.value;
}

// Job values end up inside TSM commands, so a quote, a space or an equals sign in them could alter
// the command. A threshold above 100 and a volume range with one end are refused as well.
TEST_F(VaultCheckout, JobsWithKeysThatWouldChangeTheirCommandsDoNotRun) {
  struct {
    std::vector<std::string> lines;
    bool runs;
  } cases[] = {
      {{"JOB=1", "COCOPY=COPY1,PO'OL"}, false},
      {{"JOB=1", "COCOPY=COPY1", "COXXCOPYCHECK=1", "COXXCOPYVALUE=0 or 1=1"}, false},
      {{"JOB=1", "COCOPY=COPY1", "COXXCOPYCHECK=1", "COXXCOPYVALUE=101"}, false},
      {{"JOB=1", "COCOPY=COPY1", "COXXCOPYCHECK=1", "COXXCOPYVALUE=80"}, true},
      {{"JOB=3", "CILIBRARY=LIB1 search=y"}, false},
      {{"JOB=3", "CILIBRARY=LIB1", "CIVOLRANGE=A00001"}, false},
      {{"JOB=3", "CILIBRARY=LIB1", "CIVOLRANGE=A00001,A00099"}, true},
  };
  // An empty refusal means the job may run. The failure text reads lines[1], so each row needs at
  // least two lines.
  for (const auto& c : cases) EXPECT_EQ(!VaultJob(c.lines).refusal().has_value(), c.runs) << c.lines[1];
  // Zero and negative retentions fall back to 99 rather than removing recent entries.
  EXPECT_EQ(VaultJob({"RETAINDB=0"}).retain("RETAINDB"), 99);
  EXPECT_EQ(VaultJob({"RETAINDB=-3"}).retain("RETAINDB"), 99);
  EXPECT_EQ(VaultJob({"RETAINDB=14"}).retain("RETAINDB"), 14);

  write("SRV1/vault/VA_1000001.job", "JOB=1\r\nCOCOPY=PO'OL\r\n");
  const size_t before = tsm->commands().size();
  // The start itself succeeds; the refusal shows up in the vault log, and no command may reach
  // TSM.
  ASSERT_TRUE(mod->startthread("VA_1000001.job"));
  while (mod->any_thread_busy()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(tsm->commands().size(), before);
  EXPECT_NE(vaultlog().find("Vault job refused : COCOPY names a pool that is not a plain TSM name"), std::string::npos);
}

TEST_F(VaultCheckout, UtilisationThresholdIsWrittenFromItsNumber) {
  add_volumes(1);
  std::vector<VaultLine> out;
  // The value has a leading space and zero, but the command must contain plain 80, which shows
  // that the parsed number is written and not the text from the job.
  mod->getonsite(VaultJob({"JOB=1", "COCOPY=COPY1", "COXXCOPYCHECK=1", "COXXCOPYVALUE= 080", "COFULLCOPY=1"}), out);
  EXPECT_TRUE(tsm->sent("select distinct volume_name,stgpool_name,chg_time,status,pct_utilized,devclass_name from "
                        "volumes where stgpool_name='COPY1' and access<>'UNAVAILABLE' and access<>'OFFSITE' and "
                        "status<>'EMPTY' and status='FULL' and pct_utilized>80"));
  EXPECT_EQ(vault_tables().status(0).int_(2), 1);
}

TEST_F(VaultCheckout, OldServersSelectDatabaseVolumesByAnEmptyLocation) {
  for (int vers : {550, 810}) {
    core::tservrec r = core::servarr().get(0);
    // Below, 550 must give "location is null" and 810 the "not like" form. The check reads the
    // last command sent, so the database select has to come last in getonsite.
    r.tsmvers = vers;
    core::servarr().set(0, r);
    std::vector<VaultLine> out;
    mod->getonsite(VaultJob({"JOB=1", "CODB=1"}), out);
    const auto cmds = tsm->commands();
    const std::string& last = cmds.back();
    EXPECT_NE(last.find(vers == 550 ? " and location is null  and devclass" : " and location not like 'OFFSITE%'  and devclass"),
              std::string::npos)
        << last;
  }
}

// Where a checkout can be stopped or killed, or TSM can refuse: each row leaves one copy-pool
// volume in some state; a restarted module settles it, and the volume ends in exactly one
// place that TSM and the slot table agree on.
TEST_F(VaultCheckout, EveryFaultPointEndsWithTheTapeInOnePlace) {
  // Must equal the text answer() compares in the settle select; otherwise the seeded rows would
  // not be found after the restart.
  constexpr const char* kTemp = "Temporarily set to unavailable by Qorvane vaulting";
  // The end state follows from the inventory at restart: if C1 has left inlib it must become
  // offsite with a slot, and if it is still there it goes back to readw. Rows with run_checkout
  // false seed the state a kill would leave and skip the checkout.
  struct Point {
    const char* what;
    std::function<void(VaultCheckout&)> before;   // set up, or the state a kill left
    bool run_checkout;
    std::string access_after_run;                 // "" : not looked at
    std::function<void(VaultCheckout&)> between;  // what TSM does while the collector is down
    std::string access_end, location_end;         // after the restart
  } points[] = {
      {"stop during the CHECKOUT poll, the tape leaves",
       [](VaultCheckout& t) {
         t.lib.stuck.insert("C1");
         // Stops the module from within its own poll while still reporting the process as running,
         // so the checkout ends without knowing the outcome and leaves C1 unavailable.
         t.tsm->on("select process_num from processes where process like 'CHECKOUT%'", [&t](const std::string&) {
           t.mod->stop();
           return ScriptedTsm::Answer{0, {row({"12"})}};
         });
       },
       true, "unavail", [](VaultCheckout& t) { t.lib.stuck.clear(); t.lib.inlib.erase("C1"); },
       "offsite", "OFFSITE in Vault slot 00000"},
      {"stop during the CHECKOUT poll, the library keeps the tape",
       [](VaultCheckout& t) {
         t.lib.stuck.insert("C1");
         t.tsm->on("select process_num from processes where process like 'CHECKOUT%'", [&t](const std::string&) {
           t.mod->stop();
           return ScriptedTsm::Answer{0, {row({"12"})}};
         });
       },
       true, "unavail", [](VaultCheckout& t) { t.lib.stuck.clear(); }, "readw", "In library"},
      {"the 120 polls run out while the library works",
       [](VaultCheckout& t) { t.lib.stuck.insert("C1"); }, true, "unavail",
       [](VaultCheckout& t) { t.lib.stuck.clear(); t.lib.inlib.erase("C1"); }, "offsite", "OFFSITE in Vault slot 00000"},
      {"TSM refuses the off-site update",
       [](VaultCheckout& t) {
         t.tsm->on("upd vol C1 acc=offsite", [&t](const std::string&) {
           // Refuses once: the first call puts the model's answer back, so the same update
           // succeeds when the restarted module settles the volume.
           t.tsm->on("upd vol C1 acc=offsite", [&t](const std::string& c) { return t.answer(c); });
           return ScriptedTsm::Answer{14, {"ANR2404E UPDATE VOLUME: Volume C1 is not available."}};
         });
       },
       true, "unavail", nullptr, "offsite", "OFFSITE in Vault slot 00000"},
      {"killed after the slot was taken, before the off-site update",
       [](VaultCheckout& t) {
         t.lib.inlib.erase("C1");
         t.lib.access["C1"] = "unavail";
         t.lib.location["C1"] = kTemp;
         // X9 occupies slot 0 so that C1 holds slot 1. The settle must keep that slot, and the
         // expected 00001 would show a second one being taken.
         vault_slots().vault(0).putvol("X9", "copypool volume", 0);
         vault_slots().vault(0).putvol("C1", "copypool volume", 0);
       },
       false, "", nullptr, "offsite", "OFFSITE in Vault slot 00001"},
      {"killed after the update to unavailable, before the checkout",
       [](VaultCheckout& t) {
         t.lib.access["C1"] = "unavail";
         t.lib.location["C1"] = kTemp;
       },
       false, "", nullptr, "readw", "In library"},
  };
  for (const Point& p : points) {
    lib = LibraryModel{};
    add_volumes(1);
    define_library(2, 2);
    vault_slots().vault(0).set_rows({});
    // Undoes handlers a previous row installed. It must come before p.before, which may install
    // its own.
    tsm->on("select process_num from processes where process like 'CHECKOUT%'",
            [this](const std::string& c) { return answer(c); });
    tsm->on("upd vol C1 acc=offsite", [this](const std::string& c) { return answer(c); });
    p.before(*this);
    const size_t from = tsm->commands().size();
    if (p.run_checkout) {
      std::vector<std::string> list;
      mod->checkout(copy_job(), list, false);
      EXPECT_EQ(lib.access["C1"], p.access_after_run) << p.what;
      // With the outcome open, the run must not give the volume back, nor record it in a slot or
      // the vault contents; that is left to the settle.
      EXPECT_FALSE(sent_since(from, "upd vol C1 acc=readw loc='In library'")) << p.what;
      int sl;
      EXPECT_FALSE(vault_slots().vault(0).findvol(sl, "C1")) << p.what;
      EXPECT_EQ(mod->va_content()->count(), 0u) << p.what;
    }
    if (p.between) p.between(*this);
    // The stopping handlers call stop() on whatever mod points to, so left in place they could
    // stop the new module too.
    tsm->on("select process_num from processes where process like 'CHECKOUT%'",
            [this](const std::string& c) { return answer(c); });
    // The restart: a new module settles what it finds at the temporary location.
    mod->stop();
    mod = std::make_shared<VaultModule>(tsm);
    mod->start(0);
    while (mod->any_thread_busy()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(lib.access["C1"], p.access_end) << p.what;
    EXPECT_EQ(lib.location["C1"], p.location_end) << p.what;
    // Counts slots holding C1: exactly one if it ended off site, none if it is in the library. The
    // contents list must agree with that number.
    int holders = 0;
    for (const auto& r : vault_slots().vault(0).rows()) holders += r[1] == "C1";
    EXPECT_EQ(holders, p.location_end.rfind("OFFSITE", 0) == 0 ? 1 : 0) << p.what;
    const auto content = mod->va_content()->get();
    EXPECT_EQ(std::count(content.begin(), content.end(), "C1"), holders) << p.what;
    mod->va_content()->clear();
    // Saves the emptied contents, so the C1 of this row is not kept in the saved lists for the
    // next row's module.
    mod->savelogs();
  }
}

TEST_F(VaultCheckout, AVolumeTakenOffSiteMeanwhileIsNotTouched) {
  // A second run works from a candidate list of its own: the volume is read again first.
  add_volumes(1);
  // The model still offers C1 as a candidate, but this fresh read says it is off site. That is the
  // state after another run took it, and not even the location-only update may follow.
  tsm->on("select access,location from volumes where volume_name='C1'", {0, {row({"OFFSITE", "OFFSITE in Vault slot 00000"})}});
  std::vector<std::string> list;
  EXPECT_EQ(mod->checkout(copy_job(), list, true), 0);
  for (const auto& c : tsm->commands()) {
    EXPECT_EQ(c.rfind("upd vol C1", 0), std::string::npos) << c;
    EXPECT_EQ(c.rfind("checkout libv", 0), std::string::npos) << c;
  }
  EXPECT_NE(vaultlog().find("C1 is already off site or being checked out and was bypassed by checkout"), std::string::npos);
}

// Scripts two rounds of the vault list: C1 is off site in the first and gone from the second, so
// it counts as released. X9 is in the contents but in neither list.
class VaultRelease : public VaultCheckout {
 protected:
  int getvault_round = 0;
  bool second_fails = false;
  VaultRelease() {
    const std::string list = "select volume_name,stgpool_name,chg_time,status,pct_utilized,location from volumes where stgpool_name in";
    tsm->on(list, [this](const std::string&) {
      ++getvault_round;
      if (getvault_round == 1) return ScriptedTsm::Answer{0, {row({"C1", "COPY1", "", "EMPTY", "0", "OFFSITE"}), row({"C2", "COPY1", "", "FULL", "99", "OFFSITE"})}};
      // The failing answer still carries a row, so the module has to go by the code and not by
      // whether rows came back.
      return ScriptedTsm::Answer{second_fails ? 99 : 0, {row({"C2", "COPY1", "", "FULL", "99", "OFFSITE"})}};
    });
    tsm->on("select count(*) from volumes", [this](const std::string&) {
      // Depends on the round the list select last started, so the count matches that list: 2 rows,
      // then 1.
      return ScriptedTsm::Answer{0, {row({getvault_round == 1 ? "2" : "1"})}};
    });
    tsm->on("select stgpool_name from stgpools where pooltype like 'COPY%'", {0, {row({"COPY1"})}});
    mod->va_content()->add("X9");
    vault_slots().vault(0).putvol("C1", "copypool volume", 0);
  }
};

// C1 returns because it left the list between the rounds, X9 because the contents name it but the
// second list does not. X9 has no slot, so its place is empty. C2 alone remains in the contents.
TEST_F(VaultRelease, VolumesNoLongerOffsiteGoOnTheReturnList) {
  mod->release_job(VaultJob({"JOB=2", "RECOPY=1", "REDB=1", "RETAINDB=abc", "REIRONM=0"}));
  // A RETAINDB that is not a number must still lead to a long retention, here 100 days.
  EXPECT_TRUE(tsm->sent("del volh t=dbb todate=-100"));
  EXPECT_TRUE(tsm->sent("upd vol * acc=reado whereacc=of wherest=emp wherestg=COPY1"));
  const auto ret = mod->va_return()->get();
  ASSERT_EQ(ret.size(), 2u);
  EXPECT_EQ(ret[0], row({"C1", "2026-12-16 06:00:00", "Vault slot 00000"}));
  EXPECT_EQ(ret[1], row({"X9", "2026-12-16 06:00:00", ""}));
  EXPECT_EQ(mod->va_content()->get(), std::vector<std::string>{"C2"});
  // The slot is not freed yet; its row is only marked.
  EXPECT_EQ(vault_slots().vault(0).rows()[0][4], "To be returned");
  ASSERT_EQ(report.size(), 4u);
  EXPECT_EQ(report[1], ">2 The following volumes must be returned from the vault and placed in the library (2)");
}

// Volumes missing from a failed list are not proof of a release. Taking it as one would send tapes
// home that are still needed, so the contents stay at X9.
TEST_F(VaultRelease, AFailedSecondListChangesNoList) {
  second_fails = true;
  mod->release_vault_volumes(VaultJob({"JOB=2"}));
  EXPECT_EQ(mod->va_return()->count(), 0u);
  EXPECT_EQ(mod->va_content()->get(), std::vector<std::string>{"X9"});
}

// Station and library searches become separate commands, search=b and search=y, each with its own
// status. A 349X library also needs the device type, so it gets one command per type found.
TEST_F(VaultCheckout, CheckinByMethodAndDeviceType) {
  tsm->on("select library_type from libraries where library_name='LIB1'", {0, {row({"SCSI"})}});
  mod->checkin(VaultJob({"JOB=3", "CILIBRARY=LIB1", "CIIOSCRATCH=1", "CILIBPRIV=1", "CIBAR=1", "CIVOLRANGE=A1,A9"}));
  EXPECT_TRUE(tsm->sent("checkin libv LIB1 waittime=0 search=b volrange=A1,A9 stat=scr checkl=b"));
  EXPECT_TRUE(tsm->sent("checkin libv LIB1 waittime=0 search=y volrange=A1,A9 stat=priv checkl=b"));
  EXPECT_EQ(vault_tables().status(0).str(1), "Waiting for next checkin");

  tsm->on("select library_type from libraries where library_name='LIB1'", {0, {row({"349X"})}});
  tsm->on("select distinct devtype from devclasses where library_name='LIB1'", {0, {row({"3592"}), row({"LTO"})}});
  mod->checkin(VaultJob({"JOB=3", "CILIBRARY=LIB1", "CIIOPRIV=1"}));
  EXPECT_TRUE(tsm->sent("checkin libv LIB1 waittime=0 search=b stat=priv checkl=n devt=3592"));
  EXPECT_TRUE(tsm->sent("checkin libv LIB1 waittime=0 search=b stat=priv checkl=n devt=LTO"));
}

// With 119 the process is gone at the 120th poll and the checkin counts as complete; with 120 it
// is still there at the last poll and the timeout is logged.
TEST_F(VaultCheckout, CheckinWaitsAtMost120Polls) {
  tsm->on("select library_type from libraries where library_name='LIB1'", {0, {row({"SCSI"})}});
  for (int running : {119, 120}) {
    lib.checkin_polls_running = running;
    mod->va_log()->clear();
    mod->checkin(VaultJob({"JOB=3", "CILIBRARY=LIB1", "CIIOSCRATCH=1"}));
    EXPECT_EQ(vaultlog().find("Timed out waiting for checkin to complete") != std::string::npos, running == 120)
        << running;
  }
}

}  // namespace
}  // namespace qorv::vaulting
