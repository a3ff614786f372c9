// Vaulting against the real qorvmgr_serv on the test clock with simulated servers and the real
// stand-in client: the vault records through the protocol, and checkout, release and checkin
// jobs started with V/C that move volumes between the library, its i/o station and the vault.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <set>
#include <thread>

#include "core/base/row_text.h"
#include "core/daydb/day_database.h"
#include "core/protocol/collector_e2e_fixture.h"
#include "core/wire/wire_format.h"
#include "testsupport/sim_db.h"
#include "vaulting/vault_records.h"

namespace qorv::vaulting {
namespace {

using namespace std::chrono_literals;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::RunningCollector;
namespace fs = std::filesystem;

std::vector<std::string> reply_rows(const std::string& payload) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start < payload.size()) {
    const size_t end = payload.find(core::rowdelimit, start);
    if (end == std::string::npos) break;
    out.push_back(payload.substr(start, end - start + 1));
    start = end + 1;
  }
  return out;
}

std::string first_cell(const std::string& row) { return row.substr(0, row.find(core::delimit)); }

class VaultEndToEnd : public ::testing::Test {
 protected:
  RunningCollector c;
  fs::path srv1() const { return c.sims() / "SRV1.db"; }
  // More files of the data folder before the start.
  std::function<void(const fs::path&)> files;

  void SetUp() override {
    CollectorSetup s;
    s.servers = {{"SRV1", 1651}, {"SRV2", 1652}};
    if (const char* name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string(name) == "OldSettingsBecomeJobFilesAtTheStart")
      s.files = [](const fs::path& data) {
        // The layout before 4.7 in slot 0: a Monday checkout at 08:05 of two primary pools, one
        // of them a copy-container pool.
        platform::RecordImage img(kVaultarrFileSize);
        img.put_i32(tvaultrec::int_offset(1), 8);
        img.put_i32(tvaultrec::int_offset(2), 5);
        img.put_u8(tvaultrec::flag_offset(26), 1);
        img.put_u8(tvaultrec::flag_offset(1), 1);
        img.put_short(tvaultrec::str_offset(11), 255, "TAPEPOOL");
        img.put_short(tvaultrec::str_offset(12), 255, "COPYCONT");
        qorv::testing::write_all(data / "vaultarr.dat", img.str());
      };
    std::string err;
    ASSERT_TRUE(c.start(s, &err)) << err;
    // The vault modules start in the console walk after the delayed start.
    ASSERT_TRUE(c.wait_trace("110 vaultmod SRV1 start ended", 120s));
  }
  core::ClientReply ask(std::vector<std::string> f) { return RunningCollector::ask(f); }
  int qorvsim(std::vector<std::string> args) {
    std::vector<std::string> argv = {core::testenv::e2e::standin("qorvsim"), "--dir", c.sims().string(), "vault"};
    argv.insert(argv.end(), args.begin(), args.end());
    return qorv::testing::run_to_end(argv, c.dir.path() / "qorvsim-vault.txt", {});
  }
  tvaultstatrec status() {
    const auto r = ask({"X", "SRV1", "R"});
    platform::RecordImage img(r.payload.data(), std::min<size_t>(r.payload.size(), kVaultstatSize));
    tvaultstatrec s;
    const_cast<platform::RecordImage&>(s.image()) = img;
    return s;
  }
  // Waits until the checkout status shows text (or the time runs out).
  bool wait_status(const std::string& text, std::chrono::seconds limit) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < until) {
      if (status().str(0).find(text) != std::string::npos) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }
  void upload_record(int method, int station) {
    tvaultrec r = default_vaultrec(0);
    r.set_str(1, "ftp");
    r.set_str(2, "ftp-secret");
    LibraryEntry e;
    e.defined = true;
    e.name = "LIB1";
    e.method = method;
    e.station = station;
    r.set_library(1, e);
    ASSERT_EQ(RunningCollector::client().upload('D', r.image().str(), 63).text(), "OK");
  }
  void write_job(const std::string& name, const std::string& body) {
    qorv::testing::write_all(c.data() / "SRV1" / "vault" / name, body);
  }
  // Five copy-pool volumes in LIB1 that are to go off site; every other copy-pool volume is
  // off site already.
  void five_candidates() {
    std::string s = "UPDATE volumes SET access='OFFSITE', location='OFFSITE VAULT' WHERE stgpool_name='COPYPOOL';";
    for (int i = 1; i <= 5; ++i) {
      const std::string v = "CV00" + std::to_string(i);
      s += "INSERT INTO volumes (volume_name, stgpool_name, devclass_name, est_capacity_mb, pct_utilized, status, "
           "access, location, chg_time) VALUES ('" + v + "', 'COPYPOOL', 'LTO7', 2400000, 95.5, 'FULL', 'READONLY', '', "
           "'2026-12-15 10:00:00');"
           "INSERT INTO libvolumes (library_name, volume_name, status, owner, last_use, home_element, device_type, "
           "mediatype) VALUES ('LIB1', '" + v + "', 'Private', '', 'Data', 4200, 'LTO', 0);";
    }
    testing::simdb::exec(srv1(), s);
    ASSERT_EQ(qorvsim({"SRV1", "station", "LIB1", "2"}), 0);
  }
  // Starts the collector again on the same data folder, its clock from `clock`.
  void restart(const std::string& clock) {
    ASSERT_TRUE(core::testenv::e2e::wait_port_free(core::testenv::e2e::kPort, 60s));
    // The start begins a new trace file; the last run's is put aside first.
    fs::rename(c.data() / "qorv_trace.txt", c.data() / "qorv_trace.run.txt");
    const size_t from = 0;
    ASSERT_TRUE(c.proc.start({(qorv::testing::build_dir() / "apps" / "qorvmgr_serv").string(), "1", "--data-dir",
                              c.data().string()},
                             {"QORV_CLOCK=" + clock, "QORV_SIM_DIR=" + c.sims().string()}, c.dir.path() / "stdout2.txt"));
    const auto until = std::chrono::steady_clock::now() + 120s;
    while (c.trace().find("110 vaultmod SRV1 start ended", from) == std::string::npos &&
           std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(50ms);
    ASSERT_NE(c.trace().find("110 vaultmod SRV1 start ended", from), std::string::npos);
  }
  void kill9() {
    c.proc.signal(SIGKILL);
    c.proc.wait_exit(10s);
  }
  // The slot rows of vault 0 on disk: volume and server slot.
  std::vector<std::pair<std::string, std::string>> slots() {
    std::vector<std::pair<std::string, std::string>> out;
    const std::string text = c.file("vaultdata0.dat");
    for (size_t a = 0, b; (b = text.find("\r\n", a)) != std::string::npos; a = b + 2) {
      std::vector<std::string> cells;
      const std::string line = text.substr(a, b - a);
      for (size_t x = 0, y; (y = line.find(core::delimit, x)) != std::string::npos; x = y + 1)
        cells.push_back(line.substr(x, y - x));
      if (cells.size() >= 4) out.emplace_back(cells[1], cells[3]);
    }
    return out;
  }
  // Every CV00x volume in exactly one place: in the library (and no slot), or off site at the
  // one slot of vault 0 that holds it; nothing at the temporary location.
  void expect_one_place_each() {
    const auto table = slots();
    for (const auto& v : testing::simdb::rows(srv1(), "SELECT volume_name, access, location FROM volumes WHERE volume_name "
                                                      "LIKE 'CV00%' ORDER BY volume_name")) {
      const bool in_lib = !testing::simdb::rows(srv1(), "SELECT 1 FROM libvolumes WHERE volume_name='" + v[0] + "'").empty();
      std::vector<size_t> held;
      for (size_t i = 0; i < table.size(); ++i)
        if (table[i].first == v[0]) held.push_back(i);
      EXPECT_NE(v[2], "Temporarily set to unavailable by Qorvane vaulting") << v[0];
      if (v[1] == "OFFSITE") {
        EXPECT_FALSE(in_lib) << v[0];
        ASSERT_EQ(held.size(), 1u) << v[0];
        EXPECT_EQ(table[held[0]].second, "0") << v[0];
        EXPECT_EQ(v[2], fmt::format("OFFSITE in Vault slot {:05d}", held[0])) << v[0];
      } else {
        EXPECT_TRUE(in_lib) << v[0] << " " << v[1] << " " << v[2];
        EXPECT_TRUE(held.empty()) << v[0];
      }
    }
  }};

TEST_F(VaultEndToEnd, RecordsThroughTheProtocol) {
  upload_record(2, 2);
  const auto l = ask({"X", "SRV1", "L"});
  ASSERT_EQ(l.payload.size(), kVaultrecSize);
  const tvaultrec got(platform::RecordImage(l.payload.data(), l.payload.size()));
  EXPECT_EQ(got.str(2), core::kPasswordMask);
  EXPECT_EQ(got.str(1), "ftp");
  EXPECT_EQ(got.library(1).name, "LIB1");
  EXPECT_EQ(qorv::testing::read_all(c.data() / "vaultarr.dat").find("ftp-secret"), std::string::npos);
  // The mask sent back keeps the password; a record of the wrong size changes nothing.
  ASSERT_EQ(RunningCollector::client().upload('D', l.payload, 63).text(), "OK");
  tvaultrec other = got;
  other.set_str(1, "changed");
  RunningCollector::client().upload('D', other.image().str().substr(0, 8000), 63);
  EXPECT_EQ(ask({"X", "SRV1", "L"}).payload, l.payload);

  auto defs = default_vaultctrl();
  defs[2].set_defined(true);
  defs[2].set_name("Offsite 2");
  ASSERT_EQ(RunningCollector::client().upload('G', vaultctrl_image(defs).str(), 63).text(), "OK");
  EXPECT_EQ(ask({"X", "", "U"}).payload, vaultctrl_image(defs).str());
  defs[3].set_defined(true);
  defs[3].set_name("Bad'name");
  RunningCollector::client().upload('G', vaultctrl_image(defs).str(), 63);
  EXPECT_EQ(tvaultdef(platform::RecordImage(ask({"X", "", "U"}).payload.data(), 12524), 3 * 404).name(), "");

  const tvaultstatrec s = status();
  EXPECT_EQ(s.str(0), "Waiting for next job to start");
  EXPECT_EQ(s.str(1), "Waiting for next job to start");
  EXPECT_EQ(ask({"Y", "", "A", "0"}).text(), "INUSE");
  EXPECT_EQ(ask({"Y", "", "A", "2"}).text(), "OK");

  // V/A lists what the simulated server has off site.
  const auto offsite = testing::simdb::rows(srv1(), "SELECT volume_name FROM volumes WHERE access='OFFSITE' AND stgpool_name IN "
                                       "(SELECT stgpool_name FROM stgpools s, devclasses d WHERE s.devclass=d.devclass_name "
                                       "AND d.devtype<>'FILE')");
  std::set<std::string> want;
  for (const auto& r : offsite) want.insert(r[0]);
  std::set<std::string> got_names;
  for (const auto& r : reply_rows(ask({"V", "SRV1", "A"}).payload)) got_names.insert(first_cell(r));
  for (const auto& v : want) EXPECT_TRUE(got_names.count(v)) << v;
  EXPECT_FALSE(want.empty());
}

TEST_F(VaultEndToEnd, CheckoutThroughAFullStationThenReleaseAndCheckin) {
  upload_record(2, 2);
  five_candidates();
  write_job("VA_1000001.job", "JOB=1\r\nDESC=Daily checkout\r\nCOCOPY=COPYPOOL\r\nCOWAIT=2\r\n");
  ask({"V", "SRV1", "C", "VA_1000001.job"});
  // Each pass takes two volumes into the station and leaves the rest with result 9; the
  // operator empties the station while the job waits.
  for (int round = 0; round < 2; ++round) {
    ASSERT_TRUE(wait_status("Checkout will retry in", 180s)) << round << " " << status().str(0);
    EXPECT_EQ(status().str(2), "Empty the library's i/o station");
    EXPECT_EQ(qorv::testing::read_all(c.dir.path() / "qorvsim-vault.txt"), "");
    ASSERT_EQ(qorvsim({"SRV1", "station", "LIB1", "empty"}), 0);
    ASSERT_TRUE(wait_status("Checkout is running", 180s));
  }
  ASSERT_TRUE(wait_status("Waiting for next checkout", 180s)) << status().str(0);
  EXPECT_EQ(status().str(2), "");
  // The job's running mark clears once its vault report is saved, mailed and printed.
  for (auto until = std::chrono::steady_clock::now() + 60s; status().int_(0) != 0 && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status().int_(0), 0);
  const auto vols = testing::simdb::rows(srv1(), "SELECT volume_name, access, location FROM volumes WHERE volume_name LIKE 'CV00%' "
                                    "ORDER BY volume_name");
  ASSERT_EQ(vols.size(), 5u);
  std::set<std::string> locations;
  for (const auto& v : vols) {
    EXPECT_EQ(v[1], "OFFSITE") << v[0];
    EXPECT_EQ(v[2].rfind("OFFSITE in Vault slot 0000", 0), 0u) << v[0] << " " << v[2];
    locations.insert(v[2]);
  }
  EXPECT_EQ(locations.size(), 5u);
  EXPECT_TRUE(testing::simdb::rows(srv1(), "SELECT 1 FROM libvolumes WHERE volume_name LIKE 'CV00%'").empty());
  const auto checkout_list = reply_rows(ask({"V", "SRV1", "K"}).payload);
  EXPECT_EQ(checkout_list.size(), 5u);

  // The vault takes CV001 back: a release puts it on the return list.
  testing::simdb::exec(srv1(), "UPDATE volumes SET access='READWRITE', location='' WHERE volume_name='CV001'");
  write_job("VA_1000002.job", "JOB=2\r\nDESC=Release\r\n");
  ask({"V", "SRV1", "C", "VA_1000002.job"});
  std::vector<std::string> ret;
  // Real seconds: the job's commands run through the stand-in client, slow on a loaded machine.
  for (auto until = std::chrono::steady_clock::now() + 120s; ret.empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    ret = reply_rows(ask({"V", "SRV1", "L"}).payload);
  }
  ASSERT_EQ(ret.size(), 1u);
  EXPECT_EQ(first_cell(ret[0]), "CV001");
  EXPECT_NE(ret[0].find("Vault slot 0000"), std::string::npos);
  EXPECT_EQ(status().int_(3), 1);

  // Two volumes sit in the station again: a checkin puts them back into the library.
  testing::simdb::exec(srv1(), "INSERT INTO sim_vault_station_vols (library_name, volume_name) VALUES ('LIB1', 'CV001'), ('LIB1', 'RT002')");
  write_job("VA_1000003.job", "JOB=3\r\nCILIBRARY=LIB1\r\nCIIOPRIV=1\r\nCIBAR=1\r\n");
  ask({"V", "SRV1", "C", "VA_1000003.job"});
  for (auto until = std::chrono::steady_clock::now() + 120s;
       status().str(1) != "Waiting for next checkin" && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  EXPECT_EQ(status().str(1), "Waiting for next checkin");
  EXPECT_EQ(testing::simdb::rows(srv1(), "SELECT volume_name FROM libvolumes WHERE volume_name IN ('CV001','RT002')").size(), 2u);
  EXPECT_EQ(testing::simdb::rows(srv1(), "SELECT 1 FROM actlog WHERE msgno=8430 AND message LIKE '%RT002%'").size(), 1u);
  const std::string log = ask({"O", "SRV1", "S"}).text();
  EXPECT_NE(log.find("issued : checkin libv LIB1 waittime=0 search=b stat=priv checkl=b"), std::string::npos);
}

TEST_F(VaultEndToEnd, FaultsAndAStop) {
  upload_record(1, 10);
  five_candidates();
  ASSERT_EQ(qorvsim({"SRV1", "station", "LIB1", "10"}), 0);
  // CV001 is mounted, the checkout of CV002 fails (a checkout that never ends is the unit
  // tests' case: its 120 polls take minutes of real time here).
  ASSERT_EQ(qorvsim({"SRV1", "volume", "CV001", "mounted"}), 0);
  ASSERT_EQ(qorvsim({"SRV1", "volume", "CV002", "failing"}), 0);
  write_job("VA_1000001.job", "JOB=1\r\nCOCOPY=COPYPOOL\r\nCOWAIT=7\r\n");
  ask({"V", "SRV1", "C", "VA_1000001.job"});
  ASSERT_TRUE(wait_status("Checkout will retry in", 180s)) << status().str(0);
  EXPECT_EQ(status().str(2), "Checkout process had bad return code");
  const auto cv = testing::simdb::rows(srv1(), "SELECT volume_name, access FROM volumes WHERE volume_name IN ('CV001','CV002','CV003') "
                                  "ORDER BY volume_name");
  ASSERT_EQ(cv.size(), 3u);
  EXPECT_EQ(cv[0][1], "READONLY");  // mounted: untouched
  EXPECT_EQ(cv[1][1], "READONLY");  // failed: its access given back
  EXPECT_EQ(cv[2][1], "OFFSITE");
  EXPECT_EQ(reply_rows(ask({"V", "SRV1", "K"}).payload).size(), 3u);  // CV003..CV005
  // The mounted volume is reported only after the tenth pass: not yet.
  EXPECT_EQ(c.file("SRV1/vault/checkout.log").find("CV001"), std::string::npos);

  // The job waits an hour of the test clock (a minute here); a stop ends the wait at once.
  std::this_thread::sleep_for(2s);
  EXPECT_NE(status().str(0).find("Checkout will retry in"), std::string::npos);
  const auto t0 = std::chrono::steady_clock::now();
  c.stop();
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_NE(c.trace().find("110 vaultmod SRV1 stopped"), std::string::npos);
}

TEST_F(VaultEndToEnd, SharedLibraryCommandsReachTheManager) {
  upload_record(3, 0);
  five_candidates();
  const fs::path srv2 = c.sims() / "SRV2.db";
  ASSERT_EQ(qorvsim({"SRV1", "library", "LIB1", "SHARED", "SRV2"}), 0);
  ASSERT_EQ(qorvsim({"SRV2", "library", "LIB1", "SCSI"}), 0);
  std::string s;
  for (int i = 1; i <= 5; ++i) s += "INSERT INTO libvolumes (library_name, volume_name, status) VALUES ('LIB1', 'CV00" + std::to_string(i) + "', 'Private');";
  testing::simdb::exec(srv2, s);
  write_job("VA_1000001.job", "JOB=1\r\nCOCOPY=COPYPOOL\r\n");
  ask({"V", "SRV1", "C", "VA_1000001.job"});
  ASSERT_TRUE(wait_status("Waiting for next checkout", 240s)) << status().str(0);
  EXPECT_TRUE(testing::simdb::rows(srv2, "SELECT 1 FROM libvolumes WHERE volume_name LIKE 'CV00%'").empty());
  EXPECT_EQ(testing::simdb::rows(srv1(), "SELECT 1 FROM volumes WHERE volume_name LIKE 'CV00%' AND access='OFFSITE'").size(), 5u);
  EXPECT_EQ(status().str(2), "");
}

TEST_F(VaultEndToEnd, AVaultDayOfTwoServersWhoseLibrariesShareALabelRange) {
  upload_record(3, 0);
  five_candidates();
  write_job("VA_1000001.job", "JOB=1\r\nDESC=Daily checkout\r\nCOCOPY=COPYPOOL\r\n");
  ask({"V", "SRV1", "C", "VA_1000001.job"});
  // A second start of the running job (an operator's second V/C) is refused and says so.
  const auto second = reply_rows(ask({"V", "SRV1", "C", "va_1000001.JOB"}).payload);
  ASSERT_EQ(second.size(), 1u);
  EXPECT_EQ(first_cell(second[0]), "va_1000001.JOB is running already");
  ASSERT_TRUE(wait_status("Waiting for next checkout", 240s)) << status().str(0);
  EXPECT_EQ(testing::simdb::rows(srv1(), "SELECT 1 FROM volumes WHERE volume_name LIKE 'CV00%' AND access='OFFSITE'").size(), 5u);
  expect_one_place_each();

  // SRV2's own library holds tapes labelled CV001 and CV002 too; the sync of both servers
  // leaves SRV1's slots and locations alone.
  const fs::path srv2 = c.sims() / "SRV2.db";
  ASSERT_EQ(qorvsim({"SRV2", "libvolume", "LIB1", "CV001"}), 0);
  ASSERT_EQ(qorvsim({"SRV2", "libvolume", "LIB1", "CV002"}), 0);
  const size_t from = c.trace().size();
  ASSERT_EQ(ask({"U", "", "D"}).text(), "OK");
  for (auto until = std::chrono::steady_clock::now() + 120s;
       c.trace().find("112 Leaving Synchronizing return lists", from) == std::string::npos &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  ASSERT_NE(c.trace().find("112 Leaving Synchronizing return lists", from), std::string::npos);
  EXPECT_NE(c.trace().find("112 syncthread keeps the slot of CV001 : it holds a volume of another server", from),
            std::string::npos);
  EXPECT_EQ(c.trace().find("112 syncthread cleaning volume : CV00", from), std::string::npos);
  expect_one_place_each();
  EXPECT_EQ(testing::simdb::rows(srv1(), "SELECT 1 FROM volumes WHERE volume_name LIKE 'CV00%' AND access='OFFSITE'").size(), 5u);

  // The vault sends CV001 back and SRV1's own library takes it in: its slot is freed.
  testing::simdb::exec(srv1(), "UPDATE volumes SET access='READWRITE', location='' WHERE volume_name='CV001'");
  write_job("VA_1000002.job", "JOB=2\r\nDESC=Release\r\n");
  ask({"V", "SRV1", "C", "VA_1000002.job"});
  std::vector<std::string> ret;
  for (auto until = std::chrono::steady_clock::now() + 120s; ret.empty() && std::chrono::steady_clock::now() < until;) {
    std::this_thread::sleep_for(50ms);
    ret = reply_rows(ask({"V", "SRV1", "L"}).payload);
  }
  ASSERT_EQ(ret.size(), 1u);
  ASSERT_EQ(qorvsim({"SRV1", "checkin", "LIB1", "CV001", "private"}), 0);
  const size_t from2 = c.trace().size();
  ASSERT_EQ(ask({"U", "", "D"}).text(), "OK");
  for (auto until = std::chrono::steady_clock::now() + 120s;
       c.trace().find("112 Leaving Synchronizing return lists", from2) == std::string::npos &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  // The sync or the checkin message frees the slot; either way the tape has one place.
  expect_one_place_each();
  for (const auto& [vol, serv] : slots()) EXPECT_NE(vol, "CV001");
}

// The kill and stop points of a checkout that the real collector can be stopped at, and the
// states the others leave (written as a kill leaves them), all settled by the next start.
TEST_F(VaultEndToEnd, StopsAndKillsDuringACheckoutAreSettledAtTheNextStart) {
  upload_record(3, 0);
  five_candidates();
  // CV001's checkout runs a simulated day: the collector is stopped and killed during its poll.
  ASSERT_EQ(qorvsim({"SRV1", "volume", "CV001", "stuck"}), 0);
  write_job("VA_1000001.job", "JOB=1\r\nCOCOPY=COPYPOOL\r\nCOWAIT=7\r\n");
  ask({"V", "SRV1", "C", "VA_1000001.job"});
  for (auto until = std::chrono::steady_clock::now() + 120s;
       testing::simdb::rows(srv1(), "SELECT 1 FROM sim_vault_procs WHERE volume_name='CV001'").empty() &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(50ms);
  std::this_thread::sleep_for(1s);  // in the CHECKOUT poll
  c.stop();  // SIGTERM: the checkout goes on in TSM, so nothing is given back
  auto cv001 = testing::simdb::rows(srv1(), "SELECT access, location FROM volumes WHERE volume_name='CV001'");
  ASSERT_EQ(cv001.size(), 1u);
  EXPECT_EQ(cv001[0][0], "UNAVAILABLE");
  EXPECT_EQ(cv001[0][1], "Temporarily set to unavailable by Qorvane vaulting");

  // Started again while the checkout still runs: the start waits for it, and is killed.
  restart("2026-12-16T10:00:00 x60");
  // 20 slots added by a client are on disk before the answer.
  ASSERT_EQ(reply_rows(ask({"V", "SRV1", "P", "0"}).payload).size(), 0u);
  std::this_thread::sleep_for(1s);
  kill9();
  EXPECT_EQ(slots().size(), 20u);
  EXPECT_EQ(testing::simdb::rows(srv1(), "SELECT access FROM volumes WHERE volume_name='CV001'")[0][0], "UNAVAILABLE");

  // What kills at the other points leave: CV002 set unavailable before its checkout was sent;
  // CV003 checked out and given slot 3 before TSM heard of the slot.
  testing::simdb::exec(srv1(),
                       "UPDATE volumes SET access='UNAVAILABLE', location='Temporarily set to unavailable by Qorvane "
                       "vaulting' WHERE volume_name IN ('CV002','CV003');"
                       "DELETE FROM libvolumes WHERE volume_name='CV003';");
  {
    std::string table = c.file("vaultdata0.dat");
    const std::string row3 = std::string("3") + core::delimit + "CV003" + core::delimit + "2026-12-16 09:05:00" +
                             core::delimit + "0" + core::delimit + "copypool volume" + core::delimit + core::delimit +
                             core::delimit + core::rowdelimit + "\r\n";
    size_t at = 0;
    for (int i = 0; i < 3; ++i) at = table.find("\r\n", at) + 2;
    const size_t end = table.find("\r\n", at) + 2;
    table.replace(at, end - at, row3);
    qorv::testing::write_all(c.data() / "vaultdata0.dat", table);
  }
  // A save of a vault list that the kill cut short.
  qorv::testing::write_all(c.data() / "SRV1" / "vault" / "vaultcontent.txt.tmpAb12Cd", "CV0");
  // A day later CV001's checkout has ended: the next start settles all three.
  restart("2026-12-17T12:00:00 x60");
  EXPECT_FALSE(fs::exists(c.data() / "SRV1" / "vault" / "vaultcontent.txt.tmpAb12Cd"));
  for (auto until = std::chrono::steady_clock::now() + 120s;
       c.file("SRV1/vault/vault_trace.txt").find("settle_interrupted : 0 volume(s) left for later") == std::string::npos &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  ASSERT_NE(c.file("SRV1/vault/vault_trace.txt").find("settle_interrupted : 0 volume(s) left for later"), std::string::npos);
  const auto vols = testing::simdb::rows(srv1(), "SELECT volume_name, access, location FROM volumes WHERE volume_name IN "
                                                 "('CV001','CV002','CV003') ORDER BY volume_name");
  ASSERT_EQ(vols.size(), 3u);
  EXPECT_EQ(vols[0][1], "OFFSITE");
  EXPECT_EQ(vols[1][1], "READWRITE");
  EXPECT_EQ(vols[1][2], "In library");
  EXPECT_EQ(vols[2][1], "OFFSITE");
  EXPECT_EQ(vols[2][2], "OFFSITE in Vault slot 00003");
  expect_one_place_each();
  // The lists and the log are saved just after the trace line.
  std::string log;
  for (auto until = std::chrono::steady_clock::now() + 30s;
       (log = c.file("SRV1/vault/vault.txt")).find("after its interrupted checkout") == std::string::npos &&
       std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(100ms);
  EXPECT_NE(log.find("updated copypool volume CV002 to readwrite state because its checkout was interrupted"), std::string::npos);
  EXPECT_NE(log.find("updated copypool volume CV001 to offsite state after its interrupted checkout"), std::string::npos);
  EXPECT_NE(c.file("SRV1/vault/vaultcontent.txt").find("CV003"), std::string::npos);
}

TEST_F(VaultEndToEnd, OldSettingsBecomeJobFilesAtTheStart) {
  // The modules start in the console walk, and the layout becomes 63 at its end.
  ASSERT_TRUE(c.wait_trace("110 vaultmod SRV1 convert_from_pre63 end", 120s));
  std::vector<std::string> jobs;
  for (const auto& e : fs::directory_iterator(c.data() / "SRV1" / "vault"))
    if (e.path().extension() == ".job") jobs.push_back(qorv::testing::read_all(e.path()));
  ASSERT_EQ(jobs.size(), 2u);  // checkout and (from the same old schedule) release
  std::sort(jobs.begin(), jobs.end(), [](const std::string& a, const std::string& b) {
    return a.find("JOB=1") != std::string::npos && b.find("JOB=1") == std::string::npos;
  });
  EXPECT_EQ(jobs[0].rfind("SCHHTIME=08\r\nSCHMTIME=05\r\nSCHTYPE=2\r\nSCHWDAY=0\r\nACTIVE=1\r\nJOB=1\r\n", 0), 0u) << jobs[0];
  EXPECT_NE(jobs[0].find("COPRIM=TAPEPOOL\r\n"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[0].find("COCOPY=COPYCONT\r\n"), std::string::npos) << jobs[0];
  EXPECT_NE(jobs[1].find("JOB=2\r\n"), std::string::npos) << jobs[1];
  const auto l = ask({"X", "SRV1", "L"});
  ASSERT_EQ(l.payload.size(), kVaultrecSize);
  const tvaultrec r(platform::RecordImage(l.payload.data(), l.payload.size()));
  EXPECT_EQ(r.int_(1), 63);
  EXPECT_EQ(r.str(11), "");
  EXPECT_EQ(r.flag_byte(26), 0);
}

TEST_F(VaultEndToEnd, HistoryRunWritesTheOffsiteCounts) {
  const auto offsite = testing::simdb::rows(srv1(), "SELECT count(*) FROM volumes WHERE access='OFFSITE' AND stgpool_name='COPYPOOL'");
  ASSERT_EQ(ask({"U", "", "R"}).text(), "OK");
  const auto until = std::chrono::steady_clock::now() + 300s;
  while (core::testenv::e2e::count_of(c.trace(), "History collection ended OK") < 2 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(100ms);
  ASSERT_GE(core::testenv::e2e::count_of(c.trace(), "History collection ended OK"), 2u);
  c.stop();
  const core::ServiceEnv saved = core::env();
  core::env().datapath = c.data().string() + "/";
  core::tdatabase db(0, "SRV1");
  ASSERT_TRUE(db.load());
  std::vector<std::string> keys;
  db.getkeys(keys, "VAC", false);
  const core::trec730 copy = db.getfullrecord("VACO_COPYPOOL");
  core::env() = saved;
  std::set<std::string> names(keys.begin(), keys.end());
  for (const char* k : {"VACO_COPYPOOL", "VACH_COPYPOOL", "VACO_COPYPOOL TOTAL", "VACO_DATABASE", "VACO_BACKUPSET",
                        "VACO_TOTAL", "VACH_TOTAL"})
    EXPECT_TRUE(names.count(k)) << k;
  ASSERT_EQ(offsite.size(), 1u);
  EXPECT_EQ(std::to_string(copy.dat[static_cast<size_t>((copy.nextfree + 729) % 730)]), offsite[0][0]);
}

}  // namespace
}  // namespace qorv::vaulting
