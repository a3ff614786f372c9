// The console family through the command server: the message files saved and the consoles'
// lookup reloads, the process and mount lists, and the message batches with their texts.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <mutex>

#include "core/text/row_text.h"
#include "core/base/subsystem_entries.h"
#include "core/protocol/command_server_test_env.h"
#include "core/records/server_record.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using testenv::nul_text;
using testing::read_all;
using Store = ConsoleEntry::MessageStore;

// Consoles for the slots in `with`; each store holds two lines, ids 2 and 3.
class FakeConsoles : public ConsoleEntry {
 public:
  // Counts the key and ignores the mapped value: an entry {2, false} would still be a console.
  bool has_console(int slot) override { return with.count(slot) > 0; }
  // Reads the filter file at the moment of the reload, not at the end of the test. That is how a
  // test can tell that the file was stored before the consoles were told to reload.
  void reload_message_lookup(int slot) override {
    std::lock_guard l(mu);
    reloads.push_back(slot);
    reloaded_file = fs::exists(env().datapath + "cusfilter.txt") ? read_all(env().datapath + "cusfilter.txt") : "";
  }
  bool message_batch(int slot, MessageStore store, int lastid, int count, const std::string& server,
                     std::vector<std::string>& lines, int& newest) override {
    // Global stores answer whatever the slot is; the per-server ones refuse a slot without a
    // console, which leads to the not-active text.
    const bool global = store == Store::GlobalSpecial || store == Store::GlobalSchedules || store == Store::GlobalErrors;
    newest = 0;
    if (!global && !has_console(slot)) return false;
    std::lock_guard l(mu);
    // The store is kept as its enumerator's number, so the numbers in the batch test's cases
    // depend on the order of MessageStore.
    asked = {static_cast<int>(store), lastid, count};
    asked_server = server;
    newest = 3;
    // Ids run from lastid + 1 up to 3, cut off at count. lastid 1 with count 10 gives 2 and 3,
    // with count 1 just 2; lastid 3 gives no line while newest is still 3.
    for (int id = lastid + 1; id <= 3 && static_cast<int>(lines.size()) < count; ++id)
      lines.push_back("line " + std::to_string(static_cast<int>(store)) + "." + std::to_string(id));
    return true;
  }
  bool process_list(int slot, std::vector<std::string>& rows) override {
    if (!has_console(slot)) return false;
    // Assigns, so whatever the caller had in rows is gone. The slot number in the row shows which
    // server it came from.
    rows = {row_line({"12", "MIGRATION", std::to_string(slot), "P"})};
    return true;
  }
  bool mount_list(int slot, std::vector<std::string>& rows) override {
    if (!has_console(slot)) return false;
    rows = {row_line({"DRV1 (/dev/st0)", "VOL001", std::to_string(slot), "M"})};
    return true;
  }
  std::map<int, bool> with{{0, true}};
  std::mutex mu;
  std::vector<int> reloads;
  std::string reloaded_file;
  std::vector<int> asked;
  std::string asked_server;
};

class ConsoleCommands : public testenv::ServerTest {
 protected:
  // The initializers copy the global entries and server table before the body installs the fake,
  // so the copies hold the state from before.
  ConsoleCommands() : saved_(entries()), saved_servers_(servarr().snapshot()) {
    entries().console = &consoles;
    data = chan.dir.path();
  }
  // Runs before the members are destroyed, so the global entry no longer points to the fake when
  // that goes away.
  ~ConsoleCommands() override {
    entries() = saved_;
    servarr().replace(saved_servers_);
  }
  // Copies slot 0, so the new server is as ready as that one; just the name and the perm flag
  // differ.
  void add_server(int slot, const std::string& name, bool perm = false) {
    servarr().update([&](tservtable& t) {
      t[slot] = t[0];
      t[slot].name() = name;
      t[slot].perm = perm ? 1 : 0;
    });
  }

  SubsystemEntries saved_;
  tservtable saved_servers_;
  FakeConsoles consoles;
  fs::path data;
};

// Each slot stands for one case: 0 is ready and has a console, 1 is ready without a console, 2 has
// a console but is not ready. A reload may therefore reach slot 0 alone.
TEST_F(ConsoleCommands, MessageFilesAreSavedBeforeTheReadyConsolesReload) {
  add_server(1, "SERVER2");
  add_server(2, "SERVER3", true);  // offline by choice: not ready
  consoles.with = {{0, true}, {2, true}};
  EXPECT_EQ(ask("B", "", "AANR2507\nCANR1234").payload, nul_text("OK"));
  // The lines arrive separated by a bare LF and are stored with CR LF after each, the last one
  // included.
  EXPECT_EQ(read_all(data / "cusfilter.txt"), "AANR2507\r\nCANR1234\r\n");
  EXPECT_EQ(consoles.reloads, (std::vector<int>{0}));
  EXPECT_EQ(consoles.reloaded_file, "AANR2507\r\nCANR1234\r\n");

  EXPECT_EQ(ask("P", "", "H", "ANR9999=ops@example.org").payload, nul_text("OK"));
  EXPECT_EQ(read_all(data / "specmsgrecv.txt"), "ANR9999=ops@example.org\r\n");
  // The list of reloads is not cleared between commands, so it grows by one entry per stored file.
  EXPECT_EQ(consoles.reloads, (std::vector<int>{0, 0}));

  // With a server named in F1 this file goes to that server's folder, while the two before it went
  // straight to the data path.
  EXPECT_EQ(ask("P", "SERVER1", "d", "ANR0001").payload, nul_text("OK"));
  EXPECT_EQ(read_all(data / "SERVER1" / "specalert.txt"), "ANR0001\r\n");
  EXPECT_EQ(consoles.reloads, (std::vector<int>{0, 0, 0}));
}

TEST_F(ConsoleCommands, ProcessAndMountListsOfOneServerAndOfAllReadyOnes) {
  add_server(1, "SERVER2");
  add_server(2, "SERVER3");
  consoles.with = {{0, true}, {2, true}};
  const std::string p0 = row_line({"12", "MIGRATION", "0", "P"});
  const std::string m0 = row_line({"DRV1 (/dev/st0)", "VOL001", "0", "M"});
  const std::string p2 = row_line({"12", "MIGRATION", "2", "P"});
  const std::string m2 = row_line({"DRV1 (/dev/st0)", "VOL001", "2", "M"});
  EXPECT_EQ(ask("Q", "SERVER1", "H").payload, p0);
  EXPECT_EQ(ask("Q", "SERVER1", "j").payload, m0);
  EXPECT_EQ(ask("Q", "SERVER2", "H").payload, "");  // no console: empty rows
  // Slot 1 is ready but has no console, so command_qn passes over it without leaving a gap between
  // the rows of slots 0 and 2.
  EXPECT_EQ(ask("Q", "", "N").payload, p0 + m0 + p2 + m2);
}

TEST_F(ConsoleCommands, BatchesCarryTheNewestIdAndTheirLines) {
  add_server(1, "SERVER2");
  struct Case {
    std::vector<std::string> f;  // F0..F5
    std::string payload;
    int store;
  } cases[] = {
      {{"X", "SERVER1", "J", "1", "", "10"}, "3\aline 0.2\r\nline 0.3\r\n", 0},
      {{"X", "SERVER1", "k", "2", "", "10"}, "3\aline 1.3\r\n", 1},
      {{"X", "SERVER1", "V", "1", "", "1"}, "3\aline 2.2\r\n", 2},
      {{"X", "", "Q", "0", "server1", "5"}, "3\aline 3.1\r\nline 3.2\r\nline 3.3\r\n", 3},
      {{"X", "", "Y", "3", "S", "5"}, "3\a", 4},
      {{"X", "", "Y", "0", "e", "1"}, "3\aline 5.1\r\n", 5},
  };
  for (const auto& c : cases) {
    // Builds the request field by field: F0 to F5 come from the case, F6 and F7 carry the coded
    // administrator and password.
    ClientReply r = client().request(
        [&] {
          RequestFields q;
          for (size_t i = 0; i < c.f.size(); ++i) q.f[i] = c.f[i];
          q.f[6] = code_credential("ADMIN");
          q.f[7] = code_credential(testenv::kPassword);
          return join_request(q);
        }(),
        63, 5);
    // Text replies end with a NUL, hence nul_text. In the Y/S case the client already has id 3, so
    // the payload is the newest id and the delimiter with no lines.
    EXPECT_EQ(r.payload, nul_text(c.payload)) << c.f[2];
    EXPECT_EQ(consoles.asked.at(0), c.store) << c.f[2];
  }
  // The last case was Y/e, whose handler passes no server; this shows that the name from the
  // earlier Q case was not carried over.
  EXPECT_EQ(consoles.asked_server, "");
  ask("X", "", "Q", "0", "server1", "5");
  // p3 was sent as "server1"; x_special upper-cases it before the console sees it.
  EXPECT_EQ(consoles.asked_server, "SERVER1");
  // A server without a console, for each per-server batch.
  for (const char* sub : {"J", "K", "V"})
    EXPECT_EQ(ask("X", "SERVER2", sub, "0", "", "10").payload, nul_text("0\a             Server is not active\r\n")) << sub;
  // X/Y of another kind sends nothing.
  EXPECT_EQ(ask("X", "", "Y", "0", "Z", "10").payload, nul_text("OK"));
}

}  // namespace
}  // namespace qorv::core
