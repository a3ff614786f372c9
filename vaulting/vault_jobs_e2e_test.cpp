// Vault jobs, slot tables, the library sync and the manual checkin against the real
// qorvmgr_serv on the test clock, with simulated servers and the stand-in client: a weekly job
// saved through P/L runs at its time and fills the slots; the slot commands, U/D and an
// operator's checkin change the simulated server's volumes; a server's delete ends a waiting job.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/base/row_text.h"
#include "core/protocol/collector_e2e_fixture.h"
#include "testsupport/sim_db.h"
#include "platform/clock.h"
#include "platform/text/format_settings.h"
#include "vaulting/vault_records.h"

namespace qorv::vaulting {
namespace {

using namespace std::chrono_literals;
using core::testenv::e2e::CollectorSetup;
using core::testenv::e2e::RunningCollector;
namespace fs = std::filesystem;

// The lines of a text that hold one of the words, for a failure's message.
std::string lines_with(const std::string& text, std::initializer_list<const char*> words) {
  std::string out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    const std::string_view line(text.data() + start, nl - start);
    for (const char* w : words)
      if (line.find(w) != std::string_view::npos) {
        out.append(line).push_back('\n');
        break;
      }
    start = nl + 1;
  }
  return out;
}

std::vector<std::string> rows_in(const std::string& payload) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t end; (end = payload.find(core::rowdelimit, start)) != std::string::npos; start = end + 1)
    out.push_back(payload.substr(start, end - start + 1));
  return out;
}

std::string cell(const std::string& row, size_t c) {
  size_t start = 0;
  for (size_t i = 0; i < c; ++i) start = row.find(core::delimit, start) + 1;
  return row.substr(start, row.find(core::delimit, start) - start);
}

class VaultJobsEndToEnd : public ::testing::Test {
 protected:
  RunningCollector c;
  fs::path srv1() const { return c.sims() / "SRV1.db"; }
  // One time line for the collector and the console lines qorvsim emits beside it. It starts
  // just after the 13:03 library sync, so that the next (21:03) comes hours of test time after
  // the end even on a loaded machine: a sync that finds a volume back in the library empties its
  // slot itself, before the checkin worker can.
  const std::string clock_text =
      platform::SystemClock(platform::encode_date(2026, 12, 16) + platform::encode_time(13, 4, 0), 60).test_clock_text();

  void SetUp() override {
    CollectorSetup s;
    s.clock = clock_text;
    s.servers = {{"SRV1", 1661}, {"SRV2", 1662}};
    std::string err;
    ASSERT_TRUE(c.start(s, &err)) << err;
    ASSERT_TRUE(c.wait_trace("110 vaultmod SRV1 start ended", 120s));
    tvaultrec r = default_vaultrec(0);
    LibraryEntry e;
    e.defined = true;
    e.name = "LIB1";
    e.method = 2;
    e.station = 10;
    r.set_library(1, e);
    ASSERT_EQ(RunningCollector::client().upload('D', r.image().str(), 63).text(), "OK");
    // Three copy-pool volumes in LIB1 to go off site; the pool's others are off site already.
    // Like every tape of a server, each says whether it came from scratch (a server never leaves
    // that empty); CVA003 did.
    std::string sql = "UPDATE volumes SET access='OFFSITE', location='OFFSITE VAULT' WHERE stgpool_name='COPYPOOL';";
    for (int i = 1; i <= 3; ++i) {
      const std::string v = "CVA00" + std::to_string(i);
      sql += "INSERT INTO volumes (volume_name, stgpool_name, devclass_name, est_capacity_mb, pct_utilized, status, "
             "access, location, scratch, chg_time) VALUES ('" + v + "', 'COPYPOOL', 'LTO7', 2400000, 95.5, 'FULL', "
             "'READONLY', '', '" + (i == 3 ? "YES" : "NO") + "', '2026-12-15 10:00:00');"
             "INSERT INTO libvolumes (library_name, volume_name, status, owner, last_use, home_element, device_type, "
             "mediatype) VALUES ('LIB1', '" + v + "', 'Private', '', 'Data', 4200, 'LTO', 0);";
    }
    testing::simdb::exec(srv1(), sql);
  }
  core::ClientReply ask(std::vector<std::string> f) { return RunningCollector::ask(f); }
  int qorvsim(std::vector<std::string> args) {
    std::vector<std::string> argv = {core::testenv::e2e::standin("qorvsim"), "--dir", c.sims().string()};
    argv.insert(argv.end(), args.begin(), args.end());
    return qorv::testing::run_to_end(argv, c.dir.path() / "qorvsim-jobs.txt", {"QORV_CLOCK=" + clock_text});
  }
  std::string vtrace() const { return c.file("SRV1/vault/vault_trace.txt"); }
  // The collector's time now, from the stamp of the vault trace's last line.
  platform::TDateTime collector_now() {
    ask({"P", "SRV1", "L", "holidays.txt", ""});  // rebuilds the schedule: a fresh trace line
    const std::string t = vtrace();
    const size_t end = t.rfind("Leaving rebuildschedctrl");
    const size_t start = t.rfind('\n', end) + 1;
    platform::TDateTime now = 0;
    EXPECT_TRUE(platform::parse_datetime_fs(t.substr(start, 19), platform::format_settings(), now)) << t.substr(start, 19);
    return now;
  }
  std::string job_row(const std::string& name) {
    for (const auto& r : rows_in(ask({"Q", "SRV1", "K", "B"}).payload))
      if (cell(r, 3) == name) return r;
    return "";
  }
  template <class Pred>
  bool until(Pred p, std::chrono::seconds limit) {
    for (auto end = std::chrono::steady_clock::now() + limit; std::chrono::steady_clock::now() < end;) {
      if (p()) return true;
      std::this_thread::sleep_for(50ms);
    }
    return p();
  }
  std::vector<std::string> slots(int vault = 0) { return rows_in(ask({"V", "SRV1", "M", std::to_string(vault)}).payload); }
  std::string access_of(const std::string& vol) {
    const auto r = testing::simdb::rows(srv1(), "SELECT access || '|' || location FROM volumes WHERE volume_name='" + vol + "'");
    return r.empty() ? "none" : r[0][0];
  }
};

TEST_F(VaultJobsEndToEnd, AWeeklyJobRunsAtItsTimeThenSlotsSyncAndCheckinFreeTheSlots) {
  // Today, Wednesday, a few minutes on; a holiday today moves it a week.
  const platform::TDateTime now = collector_now();
  const platform::DateParts p = platform::decode(now + 7.0 / 1440);
  const std::string hh = std::to_string(p.hour), mm = std::to_string(p.minute);
  ask({"P", "SRV1", "L", "holidays.txt", std::to_string(static_cast<long long>(now))});
  ask({"P", "SRV1", "L", "VA_2000001.job",
       "JOB=1\r\nDESC=Weekly out\r\nACTIVE=1\r\nSCHTYPE=2\r\nSCHWDAY=2\r\nSCHHTIME=" + hh + "\r\nSCHMTIME=" + mm +
           "\r\nCOCOPY=COPYPOOL\r\nCOWAIT=0\r\n"});
  const std::string at = fmt::format("{:02d}:{:02d}:00", p.hour, p.minute);
  EXPECT_EQ(job_row("VA_2000001.job"),
            core::row_line({"Weekly out", "Checkout", "Yes", "VA_2000001.job", "2026-12-23 " + at}));
  ask({"P", "SRV1", "L", "holidays.txt", ""});
  EXPECT_EQ(cell(job_row("VA_2000001.job"), 4), "2026-12-16 " + at);
  // A script-controlled job never runs from the due check.
  ask({"P", "SRV1", "L", "VA_2000002.job", "JOB=7\r\nDESC=scripted\r\nACTIVE=1\r\n"});
  EXPECT_EQ(cell(job_row("VA_2000002.job"), 4), "Script controlled");

  // The due check after that time starts it: the volumes leave the library and fill slots (each
  // takes a minute or more of real time through the stand-in on a loaded machine).
  ASSERT_TRUE(until([&] { return vtrace().find("Schedthread (0) DESC=Weekly out") != std::string::npos; }, 120s));
  ASSERT_TRUE(until([&] { return slots().size() >= 3 && access_of("CVA003").rfind("OFFSITE|", 0) == 0; }, 600s))
      << access_of("CVA003") << "\n" << c.file("SRV1/vault/vault.txt");
  EXPECT_EQ(cell(job_row("VA_2000001.job"), 4), "2026-12-23 " + at);
  const auto table = slots();
  ASSERT_EQ(table.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(cell(table[static_cast<size_t>(i)], 1), "CVA00" + std::to_string(i + 1));
    EXPECT_EQ(cell(table[static_cast<size_t>(i)], 4), "copypool volume");
    EXPECT_EQ(access_of("CVA00" + std::to_string(i + 1)), fmt::format("OFFSITE|OFFSITE in Vault slot {:05d}", i));
  }
  EXPECT_TRUE(testing::simdb::rows(srv1(), "SELECT 1 FROM libvolumes WHERE volume_name LIKE 'CVA00%'").empty());
  EXPECT_EQ(vtrace().find("Schedthread (0) DESC=scripted"), std::string::npos);

  // The script-controlled job runs on an upper-cased console line (said again until the console
  // has shown it: a loaded machine may be between console reads).
  auto said = std::chrono::steady_clock::now() - 1h;
  auto scripted_ran = [&] {
    const std::string t = vtrace();
    if (t.find("Schedthread (0) DESC=scripted") != std::string::npos ||
        t.find("Schedthread (1) DESC=scripted") != std::string::npos)
      return true;
    if (std::chrono::steady_clock::now() - said > 20s) {
      said = std::chrono::steady_clock::now();
      qorvsim({"emit", "SRV1", "ANR1496I", "QORVANE", "START", "VA_2000002.JOB"});
    }
    return false;
  };
  ASSERT_TRUE(until(scripted_ran, 300s))
      << (c.trace().find("ANR1496 jobname : VA_2000002.JOB") == std::string::npos ? "the console line was not seen"
                                                                                  : "the console line was seen");

  // Slot commands, each with its update on the simulated server.
  EXPECT_EQ(rows_in(ask({"V", "SRV1", "T", "CVA003"}).payload), std::vector<std::string>{core::row_line({"CVA003 was moved to slot 00002"})});
  EXPECT_EQ(rows_in(ask({"V", "SRV1", "O", "CVA002"}).payload), std::vector<std::string>{core::row_line({"Vault", "1"})});
  EXPECT_EQ(rows_in(ask({"V", "SRV1", "S", "CVA001"}).payload),
            std::vector<std::string>{core::row_line({"CVA001 was moved to onsite storage, slot 00000"})});
  EXPECT_EQ(access_of("CVA001"), "OFFSITE|Onsite storage, slot 00000");
  ask({"V", "SRV1", "X", "CVA002"});
  const auto ret = rows_in(ask({"V", "SRV1", "L"}).payload);
  ASSERT_EQ(ret.size(), 1u);
  EXPECT_EQ(cell(ret[0], 2), "Vault slot 00001");
  ask({"V", "SRV1", "N", "0", "1", "* acc=destroyed"});
  EXPECT_EQ(cell(slots()[1], 1), "CVA002");
  ask({"V", "SRV1", "P", "0"});
  EXPECT_EQ(slots().size(), 23u);
  ask({"V", "SRV1", "D", "0"});
  EXPECT_EQ(slots().size(), 3u);

  // CVA002 is back in the library: U/D frees its slot and makes it read-write.
  ASSERT_EQ(qorvsim({"vault", "SRV1", "libvolume", "LIB1", "CVA002"}), 0);
  ask({"U", "", "D"});
  ASSERT_TRUE(until([&] { return access_of("CVA002") == "READWRITE|"; }, 300s)) << access_of("CVA002");
  EXPECT_EQ(cell(slots()[1], 4), "Slot is empty");
  // The lists follow the update on the sync's thread.
  EXPECT_TRUE(until([&] { return rows_in(ask({"V", "SRV1", "L"}).payload).empty(); }, 30s));

  // A 5-character name is not queued. Each console line below is said again only while the
  // collector has not had it: a console session sees only what comes after it connected, and a
  // loaded machine may be reconnecting.
  said = std::chrono::steady_clock::now() - 1h;
  ASSERT_TRUE(until(
      [&] {
        if (c.trace().find("110 Message 8430 received on server SRV1 with vol CVA01\r\n") != std::string::npos) return true;
        if (std::chrono::steady_clock::now() - said > 20s) {
          said = std::chrono::steady_clock::now();
          qorvsim({"emit", "SRV1", "ANR8430I", "Volume", "CVA01", "has", "been", "checked", "into", "library", "LIB1."});
        }
        return false;
      },
      300s));
  // An operator checks CVA003 in: the console's ANR8430 reaches the worker, which empties its
  // slot and, CVA003 having come from scratch, makes it read-only with no location.
  said = std::chrono::steady_clock::now() - 1h;
  ASSERT_TRUE(until(
      [&] {
        // The worker updates the volume before it empties the slot.
        if (access_of("CVA003") == "READONLY|" &&
            c.trace().find("110 mancheckin has cleaned volume : CVA003") != std::string::npos)
          return true;
        if (c.trace().find("110 Message 8430 received on server SRV1 with vol CVA003") == std::string::npos &&
            std::chrono::steady_clock::now() - said > 20s) {
          said = std::chrono::steady_clock::now();
          qorvsim({"vault", "SRV1", "checkin", "LIB1", "CVA003"});
        }
        return false;
      },
      300s))
      << access_of("CVA003") << "\n" << lines_with(c.trace(), {"8430", "mancheckin", "CVA003"});
  EXPECT_EQ(cell(slots()[2], 4), "Slot is empty");
  const auto checkin = rows_in(ask({"V", "SRV1", "B"}).payload);
  ASSERT_FALSE(checkin.empty());
  EXPECT_EQ(cell(checkin.back(), 1), "CVA003");
  EXPECT_EQ(cell(checkin.back(), 2), "copypool volume");
  EXPECT_EQ(c.trace().find("mancheckin general cleaning volume : CVA01"), std::string::npos);
}

TEST_F(VaultJobsEndToEnd, HostileNamesChangeNothingAndADeleteEndsAWaitingJob) {
  ask({"P", "SRV1", "L", "vaultcontent.txt", "CVA009"});
  ask({"P", "SRV1", "L", "../../settings.txt", "x"});
  ask({"V", "SRV1", "Z", "vault_trace.txt", "x"});
  ask({"V", "SRV1", "Y", "vault.txt"});
  EXPECT_EQ(ask({"O", "SRV1", "R", "", "../../qorv_trace.txt"}).text(), "");
  EXPECT_FALSE(fs::exists(c.data() / "settings.txt"));
  EXPECT_EQ(c.file("SRV1/vault/vaultcontent.txt").find("CVA009"), std::string::npos);
  EXPECT_NE(vtrace().find("Starting vaulting trace"), std::string::npos);

  // A checkout that waits an hour of the test clock between passes: CVA001 stays mounted.
  ASSERT_EQ(qorvsim({"vault", "SRV1", "volume", "CVA001", "mounted"}), 0);
  ask({"P", "SRV1", "L", "VA_2000003.job", "JOB=1\r\nCOCOPY=COPYPOOL\r\nCOWAIT=7\r\n"});
  ask({"V", "SRV1", "C", "va_2000003.JOB"});
  ASSERT_TRUE(until([&] { return vtrace().find("Checkout will retry in") != std::string::npos ||
                                 c.file("SRV1/vault/vault.txt").find("retry") != std::string::npos ||
                                 access_of("CVA003").rfind("OFFSITE", 0) == 0; }, 180s));
  std::this_thread::sleep_for(2s);
  const auto t0 = std::chrono::steady_clock::now();
  ASSERT_EQ(ask({"D", "", "SRV1"}).text(), "OK");
  ASSERT_TRUE(c.wait_trace("110 vaultmod SRV1 stopped", 30s));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 30s);
  EXPECT_TRUE(until([&] { return vtrace().find("Schedthread (0) ended") != std::string::npos; }, 10s));
  EXPECT_EQ(c.trace().find("vault jobs still running after the wait"), std::string::npos);
  c.stop();
  EXPECT_EQ(c.errors().find("AddressSanitizer"), std::string::npos);
}

}  // namespace
}  // namespace qorv::vaulting
