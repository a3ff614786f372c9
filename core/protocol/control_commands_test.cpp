// The control family through the command server on loopback with a scripted client: lists and
// texts, the confinement of client-named files, server controls, the trace switch, the script
// mail's refusals, requests without a server and the customer portal's one command.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <map>
#include <mutex>

#include "core/base/subsystem_entries.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/protocol/command_server_test_env.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/scriptmail/script_mail.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using testenv::kPassword;
using testenv::is_refusal;
using testenv::nul_text;
using testing::read_all;
using testing::write_all;

// A console subsystem that records the calls, with the server's offline flag at each.
class RecordingConsole : public ConsoleEntry {
 public:
  bool has_console(int) override { return true; }
  void start_console(int slot) override { note("start", slot); }
  void stop_console(int slot) override { note("stop", slot); }
  void free_console(int slot) override { note("free", slot); }
  // Notes the state at the moment of the call, for example "stop perm=1 unsaved", so a test can
  // check the order of flag, console and save. "saved" only means that servrec.dat exists, so it
  // shows the order only for the first save of a test.
  void note(const char* what, int slot) {
    std::lock_guard<std::mutex> l(mu);
    calls.push_back(std::string(what) + " perm=" + std::to_string(servarr().get(slot).perm) +
                    (fs::exists(env().datapath + "servrec.dat") ? " saved" : " unsaved"));
  }
  std::mutex mu;
  std::vector<std::string> calls;
};

// The command server shares this process, so tests set up and read the server table, settings and
// audit list directly, and use the wire only for the request under test.
class ControlCommands : public testenv::ServerTest {
 protected:
  // The entries are copied before the recorder is installed; the destructor needs that copy to put
  // them back.
  ControlCommands() : saved_(entries()) {
    entries().console = &console;
    data = chan.dir.path();
    fs::create_directories(data / "SERVER1" / "vault");
    fs::create_directories(data / "myfiles");
    // The settings are global to the process, so the destructor clears the folder again for later
    // tests.
    setrec().update([this](tsetrec& s) { s.report_folder() = chan.dir.str() + "myfiles/"; });
  }
  ~ControlCommands() override {
    // Script mails run in the background and may still use the entries and the data folder, so
    // they must end before either goes away.
    EXPECT_TRUE(wait_script_mails(20000));
    // Must happen here, since the recorder that the entries point to is a member and is destroyed
    // right after this body.
    entries() = saved_;
    setrec().update([](tsetrec& s) { s.report_folder().clear(); });
  }
  ClientReply ask_req(const std::vector<std::string>& f) const {
    RequestFields r;
    // Up to six fields are copied and missing ones keep their default, so the rows of the case
    // tables can be as short as the request allows.
    for (size_t i = 0; i < 6 && i < f.size(); ++i) r.f[i] = f[i];
    r.f[6] = code_credential("ADMIN");
    r.f[7] = code_credential(kPassword);
    return client().request(join_request(r), 63, 5);
  }
  // Returns a marker for a missing file, which tells it apart from an empty one.
  std::string file(const std::string& rel) const { return fs::exists(data / rel) ? read_all(data / rel) : "<none>"; }
  bool audited(const std::string& server, const std::string& text) const {
    for (const auto& l : audit_lines())
      if (l.find("\aADMIN\a" + server + "\a" + text + "\a") != std::string::npos) return true;
    return false;
  }

  SubsystemEntries saved_;
  RecordingConsole console;
  fs::path data;
};

TEST_F(ControlCommands, ListsAndTextsRoundTrip) {
  // The line ends are mixed, and specalert.txt below has none at all; the replies must still close
  // each line with CR LF.
  write_all(data / "cusfilter.txt", "ANR1234\nANR9999E\r\n");
  write_all(data / "SERVER1" / "specalert.txt", "ANR0001");
  write_all(data / "SERVER1" / "vault" / "note.txt", "v1\nv2");
  write_all(data / "rows.txt", "a\a1\a\x06\r\nb\a2\a\x06\r\n");
  // The literals are split after \xa4 so that the digits behind it are not read as part of the hex
  // escape.
  const std::string cust = "anna\xa4" "1secret1\xa4" "2SERVER1\xa4" "3DOM1\r\nbert\xa4" "1secret2\xa4" "2SERVER1\xa4" "3DOM2";
  // On disk without the passwords: they are kept protected in the secrets folder.
  const std::string cust_file = "anna\xa4" "1\xa4" "2SERVER1\xa4" "3DOM1\r\nbert\xa4" "1\xa4" "2SERVER1\xa4" "3DOM2\r\n";
  struct Case {
    std::vector<std::string> f;  // F0..F5
    std::string payload;         // the reply as it arrives
    std::string rel;             // a file it writes ("" none)
    std::string content;         // what that file then holds
  } cases[] = {
      {{"P", "", "B", cust}, nul_text("OK"), "customerlist.txt", cust_file},
      {{"O", "", "b"}, nul_text(cust + "\r\n"), "", ""},
      {{"P", "SERVER1", "A", "NODE1\nTEST*\n*_VM"}, nul_text("OK"), "SERVER1/nodefilter.txt", "NODE1\r\nTEST*\r\n*_VM\r\n"},
      {{"O", "server1", "A"}, nul_text("NODE1\r\nTEST*\r\n*_VM\r\n"), "", ""},
      {{"P", "SERVER1", "C", "call Joe\r\n"}, nul_text("OK"), "SERVER1/notepad.txt", "call Joe\r\n"},
      {{"O", "SERVER1", "C"}, nul_text("call Joe\r\n"), "", ""},
      {{"O", "SERVER1", "D"}, nul_text("ANR0001\r\n"), "", ""},
      {{"E", ""}, nul_text("ANR1234\r\nANR9999E\r\n"), "", ""},
      {{"K", "SERVER1", "N1\nN2"}, nul_text("OK"), "SERVER1/nodelist.dat", "N1\r\nN2\r\n"},
      {{"J", "SERVER1"}, nul_text("N1\r\nN2\r\n"), "", ""},
      {{"P", "", "E", "daily.nos", "NODE1\nNODE2"}, nul_text("OK"), "daily.nos", "NODE1\r\nNODE2\r\n"},
      {{"O", "", "K", "a", "daily"}, nul_text("NODE1\r\nNODE2\r\n"), "", ""},
      {{"O", "", "K", "B", "daily"}, nul_text(""), "", ""},  // no daily.vms
      {{"O", "", "K", "C", "daily"}, nul_text(""), "", ""},
      {{"P", "", "x", "sub\\custtext1.txt", "<b>hi</b>"}, nul_text("OK"), "sub/custtext1.txt", "<b>hi</b>\r\n"},
      {{"O", "", "X", "sub/custtext1.txt"}, nul_text("<b>hi</b>\r\n"), "", ""},
      {{"O", "", "X", "absent.txt"}, nul_text(""), "", ""},
      {{"P", "SERVER1", "Y", "mylist.txt", "x\ny"}, nul_text("OK"), "SERVER1/mylist.txt", "x\r\ny\r\n"},
      {{"O", "SERVER1", "Y", "mylist.txt"}, nul_text("x\r\ny\r\n\a"), "", ""},
      {{"O", "SERVER1", "Z", "note.txt"}, nul_text("v1\r\nv2\r\n\a"), "", ""},
      {{"O", "SERVER1", "Z", "absent.txt"}, nul_text("\a"), "", ""},
      {{"Q", "", "B", "rows.txt"}, "a\a1\a\x06" "b\a2\a\x06", "", ""},
      {{"O", "", "F"}, nul_text(chan.dir.str()), "", ""},
      {{"O", "", "L"}, nul_text("6.3.0.1"), "", ""},
      {{"O", "", "W"}, nul_text("OK"), "", ""},  // other sub-letters: no reply of their own
  };
  // P/X stores into this folder. Its row names the file with a backslash, and the text must land
  // in sub/custtext1.txt, so both separators are taken alike.
  fs::create_directories(data / "sub");
  // Order matters, as most reads return what an earlier row stored. O/K with A and "daily", for
  // instance, reads the daily.nos written by P/E, while B and C find no file and give an empty
  // text.
  for (const auto& c : cases) {
    ClientReply r = ask_req(c.f);
    EXPECT_EQ(r.retcode(), 0) << c.f[0] << c.f[2];
    EXPECT_EQ(r.payload, c.payload) << c.f[0] << c.f[2];
    if (!c.rel.empty()) {
      EXPECT_EQ(file(c.rel), c.content) << c.f[0] << c.f[2];
    }
  }
  // L: all 31 names in slot order, each followed by #7.
  EXPECT_EQ(ask("L", "").payload, nul_text("SERVER1" + std::string(31, '\a')));
  // Q/B of a missing file raises: no reply at all.
  EXPECT_EQ(ask("Q", "", "B", "absent.txt").retcode(), kClientHeaderUnreadable);
  EXPECT_NE(error_text().find("IdTCPServer1Execute exception : Q/B : "), std::string::npos);
  // The customer passwords never reach the trace.
  const std::string t = trace_text();
  EXPECT_EQ(t.find("secret1"), std::string::npos);
  // For this request the trace shows lengths in place of the fields, even for the one-letter F2,
  // so the customer text cannot appear.
  EXPECT_NE(t.find(" received text : 0:P 1: 2:(1 characters) 3:("), std::string::npos);
}

TEST_F(ControlCommands, ClientNamesStayInTheirFolderAndOffTheCollectorsFiles) {
  testing::TempDir outside;
  write_all(outside / "victim.txt", "victim");
  // One ".." is enough, because here the data path is the temporary folder itself and the other
  // one lies beside it.
  const std::string out_rel = "../" + outside.path().filename().string() + "/victim.txt";
  // Each file gets content of its own, so that an overwrite, a truncation or a delete shows in the
  // comparison at the end.
  const std::map<std::string, std::string> sentinels = {
      {"settings.dat", "S"},        {"servrec.dat", "R"},          {"platform.conf", "P"},
      {"instancekey.txt", "I"},     {"client/dsm.sys", "C"},       {"secrets/key", "K"},
      {"dreprec.dat", "D"},         {"SERVER1/locsetrec.dat", "L"}, {"SERVER1/qorv_data.da4", "Q"},
      {"auditcurrent.txt", "A"},    {"SERVER1/qorv_alert.cmd", "#!/bin/sh\n"}};
  for (const auto& [rel, bytes] : sentinels) {
    fs::create_directories((data / rel).parent_path());
    write_all(data / rel, bytes);
  }
  // The name of this link looks harmless and stays inside the folder, so it is caught only if the
  // target is checked and not just the text of the name.
  fs::create_symlink(data / "settings.dat", data / "link.txt");
  // The same for a folder: "outlink/victim.txt" has no ".." in it and yet leads out of the data
  // path.
  fs::create_symlink(outside.path(), data / "outlink");

  // Names relative to D (the data path), S (the server folder) and M (the report folder).
  const std::vector<std::string> d_names = {out_rel, (outside / "victim.txt").string(), "C:\\victim.txt",
                                            "sub\\..\\..\\victim.txt", "secrets/key", "secrets\\key",
                                            "settings.dat", "servrec.dat", "platform.conf", "instancekey.txt",
                                            "client/dsm.sys", "link.txt", "outlink/victim.txt",
                                            "SERVER1/qorv_alert.cmd", "./settings.dat", ""};
  // Missing from the read loop below because only writing and deleting these must be refused.
  const std::vector<std::string> d_change_only = {"dreprec.dat", "SERVER1\\locsetrec.dat", "SERVER1/qorv_data.da4",
                                                  "auditcurrent.txt", "qorv_trace.txt"};
  const std::vector<std::string> s_names = {"../settings.dat", "qorv_alert.cmd", "../secrets/key", "/etc/passwd",
                                            "..\\servrec.dat", "../" + out_rel};
  for (const auto& n : d_names) {
    // To the client a refused read looks just like a missing file; the reason goes to the error
    // log, which is checked further down.
    EXPECT_EQ(ask("O", "", "X", n).payload, nul_text("")) << n;
    EXPECT_EQ(ask("Q", "", "B", n).retcode(), kClientHeaderUnreadable) << n;
  }
  for (const auto& n : s_names) {
    EXPECT_EQ(ask("O", "SERVER1", "Y", n).payload, nul_text("\a")) << n;
    // Z starts in the vault folder, one level below the server folder, so the extra "../" makes it
    // aim at the same file as Y.
    EXPECT_EQ(ask("O", "SERVER1", "Z", "../" + n).payload, nul_text("\a")) << n;
    EXPECT_TRUE(is_refusal(ask("P", "SERVER1", "Y", n, "overwritten"), "P/Y")) << n;
  }
  // O/K adds the extension itself, so the name is given without one; the path in front of it must
  // be refused all the same.
  EXPECT_EQ(ask("O", "", "K", "A", "../" + outside.path().filename().string() + "/x").payload, nul_text(""));
  for (const auto& list : {d_names, d_change_only})
    for (const auto& n : list) {
      for (const char* p : {"E", "X"})
        EXPECT_TRUE(is_refusal(ask("P", "", p, n, "overwritten"), std::string("P/") + p)) << n;
      EXPECT_TRUE(is_refusal(ask("Y", "", "B", "", n), "Y/B")) << n;
      // The report folder lies one level below the data path, and the "../" brings each name back
      // to the file meant.
      EXPECT_TRUE(is_refusal(ask("Y", "", "I", "", "../" + n), "Y/I")) << n;
    }

  // Comparing the content catches changes that a check for existence would miss.
  for (const auto& [rel, bytes] : sentinels) EXPECT_EQ(file(rel), bytes) << rel;
  EXPECT_EQ(read_all(outside / "victim.txt"), "victim");
  // Deleting link.txt would remove the link and leave settings.dat intact, so the sentinel check
  // alone would not notice it.
  EXPECT_TRUE(fs::is_symlink(data / "link.txt"));
  EXPECT_FALSE(fs::exists(data / "qorv_alert.cmd"));
  const std::string e = error_text();
  EXPECT_NE(e.find(" O/X refused \"settings.dat\" : "), std::string::npos);
  // The two refusal texts differ: record files and logs are named as such here, while
  // qorv_alert.cmd below counts as one of the collector's own files.
  EXPECT_NE(e.find(" Y/B refused \"qorv_trace.txt\" : the name is one of the collector's record files or logs"),
            std::string::npos);
  EXPECT_NE(e.find(" P/Y refused \"qorv_alert.cmd\" : the name is one of the collector's own files"), std::string::npos);

  // What may be deleted is: a report in M, a selection in D.
  write_all(data / "myfiles" / "old.pdf", "%PDF");
  write_all(data / "daily.nos", "N");
  // Allowed deletes go through the same two commands, which shows that the refusals above depend
  // on the name and not on the command.
  EXPECT_EQ(ask("Y", "", "I", "", "old.pdf").payload, nul_text("OK"));
  EXPECT_EQ(ask("Y", "", "B", "", "daily.nos").payload, nul_text("OK"));
  EXPECT_EQ(ask("Y", "", "B", "", "daily.nos").payload, nul_text("OK"));  // gone: skipped silently
  EXPECT_FALSE(fs::exists(data / "myfiles" / "old.pdf"));
  EXPECT_FALSE(fs::exists(data / "daily.nos"));
}

// A reporting subsystem that counts the schedule rebuilds.
class CountingReporting : public ReportingEntry {
 public:
  void rebuild_report_schedule() override { ++rebuilds; }
  // Atomic because the command may run on another thread than the test that reads the count.
  std::atomic<int> rebuilds{0};
};

// A console subsystem whose every slot has a console, counting the lookup reloads.
class CountingConsoles : public ConsoleEntry {
 public:
  bool has_console(int) override { return true; }
  void reload_message_lookup(int) override { ++reloads; }
  std::atomic<int> reloads{0};
};

TEST_F(ControlCommands, MessageListsAndJobFilesAreStored) {
  CountingReporting reporting;
  entries().reporting = &reporting;
  CountingConsoles consoles;
  // The fixture's recorder is kept to be put back after the loop, while the local consoles object
  // still exists.
  ConsoleEntry* const before = entries().console;
  entries().console = &consoles;
  struct Case {
    std::vector<std::string> f;
    std::string rel;
    std::string content;
    const char* traced;  // the reload that follows with the consoles ("" none)
  } cases[] = {
      {{"B", "", "ANR1234\nANR9999E"}, "cusfilter.txt", "ANR1234\r\nANR9999E\r\n",
       " B : message lookup tables reloaded"},
      {{"P", "SERVER1", "D", "ANR0001\r\nANR0002"}, "SERVER1/specalert.txt", "ANR0001\r\nANR0002\r\n",
       " P/D : message lookup tables reloaded"},
      {{"P", "", "h", "ANE4991"}, "specmsgrecv.txt", "ANE4991\r\n",
       " P/H : message lookup tables reloaded"},
      {{"P", "", "G", "weekly.re1", "SCHED=A2,C0,D23\nREP=1"}, "weekly.re1", "SCHED=A2,C0,D23\r\nREP=1\r\n", ""},
  };
  for (const auto& c : cases) {
    ClientReply r = ask_req(c.f);
    EXPECT_EQ(r.payload, nul_text("OK")) << c.f[0] << c.f[2];
    EXPECT_EQ(file(c.rel), c.content) << c.f[0] << c.f[2];
    // An empty text in the row means that no reload may follow.
    if (*c.traced) {
      EXPECT_NE(trace_text().find(c.traced), std::string::npos) << c.traced;
      // exchange reads the count and sets it back to 0, so each row is judged alone. How many
      // slots are reloaded is left open; at least one must be.
      EXPECT_GT(consoles.reloads.exchange(0), 0) << c.traced;
    } else {
      // Storing a report job must leave the message lookup alone.
      EXPECT_EQ(consoles.reloads.exchange(0), 0) << c.f[0] << c.f[2];
    }
  }
  entries().console = before;
  // Of the four rows only the P/G one stores a job, so the schedule is rebuilt exactly once; the
  // refused names below must leave the count at 1.
  EXPECT_EQ(reporting.rebuilds, 1);
  // The list that B stored comes back through E.
  EXPECT_EQ(ask("E", "").payload, nul_text("ANR1234\r\nANR9999E\r\n"));
  // P/G stores report job files only, and rebuilds nothing for a refused one.
  for (const char* name : {"notes.txt", "../x.re1", "settings.dat", "sub/x.rea"})
    EXPECT_TRUE(is_refusal(ask("P", "", "G", name, "SCHED=A3"), "P/G")) << name;
  EXPECT_EQ(reporting.rebuilds, 1);
  EXPECT_EQ(file("notes.txt"), "<none>");
  // P/D needs its server.
  EXPECT_EQ(ask("P", "NOSUCH", "D", "x").payload, nul_text("OK"));
}

TEST_F(ControlCommands, ServerControls) {
  // All values start away from their reset state, otherwise the checks below would pass without
  // the commands doing anything.
  servarr().update([](tservtable& t) {
    t[0].yellowalert = 3;
    t[0].attention_unacked() = 1;
    t[0].completed_count() = 5;
    t[0].failed_count() = 6;
    t[0].missed_count() = 7;
    t[0].logon_rc() = 52;
    t[0].d1 = 1.0;
  });
  // A clears yellowalert, Y/E the attention mark and U/N the three counts; the lower-case name
  // here is what the audit check expects later.
  EXPECT_EQ(ask("A", "server1").payload, nul_text("OK"));
  EXPECT_EQ(ask("Y", "SERVER1", "e").payload, nul_text("OK"));
  EXPECT_EQ(ask("U", "SERVER1", "N").payload, nul_text("OK"));
  // A copy, not a view: it has to be fetched again after T to see the new flags.
  tservrec r = servarr().get(0);
  EXPECT_EQ(r.yellowalert, 0);
  EXPECT_EQ(r.attention_unacked(), 0);
  EXPECT_EQ(r.completed_count() + r.failed_count() + r.missed_count(), 0);
  // The reset of the statistics must leave the logon result as it was.
  EXPECT_EQ(r.logon_rc(), 52);
  // Equality works only while the clock of the test stands still between the command and this
  // call.
  EXPECT_DOUBLE_EQ(r.d1, platform::now());
  EXPECT_TRUE(audited("server1", "Error message flag reset"));  // the server as F1 names it
  EXPECT_TRUE(audited("SERVER1", "Attention signal reset"));
  EXPECT_NE(trace_text().find(" Resetting statistics"), std::string::npos);

  // Offline and online by choice: the flags first, then the console, then servrec.dat.
  servarr().update([](tservtable& t) { t[0].temp = 1; });
  // Going offline by choice also clears the offline-by-fault flag set just before.
  EXPECT_EQ(ask("T", "SERVER1", "F").payload, nul_text("OK"));
  r = servarr().get(0);
  EXPECT_EQ(r.perm, 1);
  EXPECT_EQ(r.temp, 0);
  // 26288 is 31 times 848, one record per slot. ASSERT guards the access to byte 1 in the next
  // line.
  ASSERT_EQ(file("servrec.dat").size(), 26288u);
  EXPECT_EQ(file("servrec.dat")[1], 1);
  EXPECT_EQ(ask("T", "SERVER1", "o").payload, nul_text("OK"));
  EXPECT_EQ(servarr().get(0).perm, 0);
  EXPECT_EQ(file("servrec.dat")[1], 0);
  // The stop saw perm already 1 and no file yet, which proves the order flag, console, save. The
  // start shows "saved" merely because the first T had written the file.
  EXPECT_EQ(console.calls, (std::vector<std::string>{"stop perm=1 unsaved", "start perm=0 saved"}));
  EXPECT_TRUE(audited("SERVER1", "Server is set offline manually"));
  EXPECT_TRUE(audited("SERVER1", "Server is set online manually"));
  EXPECT_EQ(file("servrec.dat").find(kPassword), std::string::npos);

  // Delete: the vault lists go, the slot is freed, the table saved; the server folder stays.
  for (const char* f : {"vaultcontent.txt", "return_from_vault.txt", "checkout.log", "checkin.txt", "vault.txt", "keep.txt"})
    write_all(data / "SERVER1" / "vault" / f, "x");
  EXPECT_EQ(ask("D", "", "server1").payload, nul_text("OK"));
  EXPECT_EQ(servarr().get(0).inuse, 0);
  EXPECT_EQ(file("servrec.dat")[0], 0);
  // "saved" tells nothing about the order here, since the file has existed since the first T;
  // perm=0 is left from the online command.
  EXPECT_EQ(console.calls.back(), "free perm=0 saved");
  for (const char* f : {"vaultcontent.txt", "return_from_vault.txt", "checkout.log", "checkin.txt", "vault.txt"})
    EXPECT_FALSE(fs::exists(data / "SERVER1" / "vault" / f)) << f;
  // Only the five known lists are deleted, not the folder with whatever else it holds.
  EXPECT_TRUE(fs::exists(data / "SERVER1" / "vault" / "keep.txt"));
  EXPECT_TRUE(audited("server1", "ISP server deleted"));
  EXPECT_NE(trace_text().find(" deleting server : server1"), std::string::npos);
  // An unknown name: audit and save all the same.
  fs::remove(data / "servrec.dat");
  EXPECT_EQ(ask("D", "", "NOSUCH").payload, nul_text("OK"));
  EXPECT_TRUE(audited("NOSUCH", "ISP server deleted"));
  // The file was removed just before, so its full size shows that a new save took place.
  EXPECT_EQ(file("servrec.dat").size(), 26288u);
}

TEST_F(ControlCommands, CommandsStartedWithoutWaiting) {
  EXPECT_EQ(ask("R", "SERVER1", "cancel process 9", "A").payload, nul_text("OK"));
  EXPECT_EQ(ask("R", "SERVER1", "cancel process 1\ncancel process 2", "b").payload, nul_text("OK"));
  // An unknown sub-letter answers OK too, so the run count and the missing audit entry have to
  // show that nothing was started.
  EXPECT_EQ(ask("R", "SERVER1", "cancel process 3", "C").payload, nul_text("OK"));  // no such sub-letter
  // Two runs for three valid commands: the two lines sent with sub-letter B share one run. ASSERT
  // protects the indexing below.
  ASSERT_EQ(runner.runs(), 2u);
  EXPECT_EQ(runner.specs[0].argv.back(), "cancel process 9");
  // Several commands are handed over as a macro, where a single one is the last argument itself.
  EXPECT_EQ(runner.specs[1].argv.back().rfind("macro ", 0), 0u);
  for (const auto& launch : runner.specs)
    EXPECT_NE(std::find(launch.argv.begin(), launch.argv.end(), "-id=ADMIN"), launch.argv.end());
  // The audit has an entry for each command, also for those that shared a run.
  for (const char* c : {"cancel process 9", "cancel process 1", "cancel process 2"}) EXPECT_TRUE(audited("SERVER1", c)) << c;
  EXPECT_FALSE(audited("SERVER1", "cancel process 3"));
  EXPECT_EQ(trace_text().find(kPassword), std::string::npos);
}

TEST_F(ControlCommands, TheTraceSwitch) {
  ClientReply r = ask("U", "", "C");
  EXPECT_EQ(r.text().rfind("ON. Size of trace file : ", 0), 0u) << r.text();
  EXPECT_EQ(ask("U", "", "F").payload, nul_text("OK"));
  EXPECT_FALSE(tracing());
  EXPECT_FALSE(fs::exists(data / "trace.txt"));
  // The size is reported in either state, but asking while the trace is off must not switch it on.
  EXPECT_EQ(ask("U", "", "c").text().rfind("OFF. Size of trace file : ", 0), 0u);
  EXPECT_FALSE(tracing());  // as it was
  EXPECT_EQ(ask("U", "", "O").payload, nul_text("OK"));
  EXPECT_TRUE(tracing());
  EXPECT_TRUE(fs::exists(data / "trace.txt"));
  std::string t = trace_text();
  for (const char* line : {"Starting trace manually\r\n", "Collector version : 6.3.0.1\r\n", "Build date : "})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // Left by the first U/C, which reads the size and starts the trace again. That it is still here
  // shows that O continued the old file.
  EXPECT_NE(t.find("Starting trace after trace file size read"), std::string::npos);
  EXPECT_EQ(ask("U", "", "B").payload, nul_text("OK"));
  t = trace_text();
  EXPECT_NE(t.find("Starting trace after manual file reset"), std::string::npos);
  EXPECT_EQ(t.find("Starting trace manually"), std::string::npos);  // the file began anew
  // No trace file: the state alone, unchanged.
  fs::remove(data / "qorv_trace.txt");
  // Without a file there is no size to give, and the reply says so in its place.
  EXPECT_EQ(ask("U", "", "C").text(), "ON. No trace file present");
  EXPECT_TRUE(tracing());
}

TEST_F(ControlCommands, ScriptMailRequestsAreCheckedBeforeAnythingRuns) {
  // The refused names include one with a blank, one with a path and an empty one. The client still
  // gets OK, so the proof lies in the run count.
  for (const char* script : {"Q_DAILY X", "Q'X", "Q\"X", "../Q", ""})
    EXPECT_EQ(ask("Y", "SERVER1", "G", script, "ops@example.test").payload, nul_text("OK")) << script;
  // The line break would let the recipient field carry a second SMTP command.
  EXPECT_EQ(ask("Y", "SERVER1", "G", "Q_DAILY", "ops@example.test\nRCPT TO:<x@y.z>").payload, nul_text("OK"));
  // Waiting first makes the zero below meaningful: a job still under way would not have been
  // counted yet.
  EXPECT_TRUE(wait_script_mails(20000));
  EXPECT_EQ(runner.runs(), 0u);
  EXPECT_NE(error_text().find("111 run_script_mail refused : script name \"Q'X\""), std::string::npos);

  // A plain one runs "run" and the script with the request's administrator (the mail fails:
  // no mail server is set).
  EXPECT_EQ(ask("Y", "SERVER1", "g", "Q_DAILY", "ops@example.test").payload, nul_text("OK"));
  ASSERT_TRUE(wait_script_mails(20000));
  ASSERT_EQ(runner.runs(), 1u);
  // The last argument is the whole command as one string, not split at the blank.
  EXPECT_EQ(runner.specs[0].argv.back(), "run Q_DAILY");
  EXPECT_NE(std::find(runner.specs[0].argv.begin(), runner.specs[0].argv.end(), "-id=ADMIN"),
            runner.specs[0].argv.end());
}

TEST_F(ControlCommands, WithoutAServerNothingChanges) {
  // Commands that change something answer OK and reads an empty text. The O/Y row lacks the #7
  // that a known server with a missing file would get.
  struct Case {
    std::vector<std::string> f;
    std::string payload;
  } cases[] = {
      {{"A", "NOSUCH"}, nul_text("OK")},
      {{"J", "NOSUCH"}, nul_text("")},
      {{"K", "", "N1"}, nul_text("OK")},
      {{"O", "SERVER1 '", "Y", "x.txt"}, nul_text("")},
      {{"P", "NOSUCH", "Y", "x.txt", "y"}, nul_text("OK")},
      {{"T", "NOSUCH", "F"}, nul_text("OK")},
      {{"T", "", "O"}, nul_text("OK")},
      {{"R", "NOSUCH", "cancel process 1", "A"}, nul_text("OK")},
      {{"Y", "NOSUCH", "G", "Q_DAILY", "ops@example.test"}, nul_text("OK")},
  };
  for (const auto& c : cases) {
    ClientReply r = ask_req(c.f);
    EXPECT_EQ(r.retcode(), 0) << c.f[0] << c.f[1];
    EXPECT_EQ(r.payload, c.payload) << c.f[0] << c.f[1];
  }
  EXPECT_EQ(runner.runs(), 0u);
  // Nothing reaches the audit for an unknown server here, in contrast to D, which audits the name
  // in any case.
  EXPECT_TRUE(audit_lines().empty());
  EXPECT_TRUE(console.calls.empty());
  // The T rows would have written this file had they found a server.
  EXPECT_FALSE(fs::exists(data / "servrec.dat"));
  EXPECT_NE(trace_text().find(" Unknown server, exiting NOSUCH"), std::string::npos);
}

TEST_F(ControlCommands, TheCustomerPortalMayReadTheAccountListOnly) {
  // The password stands in the file itself this time, and the reply returns the text as it is.
  write_all(data / "customerlist.txt", "anna\xa4" "1pw\r\n");
  ClientReply r = ask98("O", "", "B");
  EXPECT_EQ(r.retcode(), 0);
  EXPECT_EQ(r.text(), "anna\xa4" "1pw\r\n");
  EXPECT_EQ(ask98("P", "", "B", "mallory\xa4" "1x").retcode(), 9994);
  EXPECT_EQ(ask98("O", "", "X", "customerlist.txt").retcode(), 9994);
  EXPECT_EQ(ask98("U", "", "F").retcode(), 9994);
  EXPECT_EQ(file("customerlist.txt"), "anna\xa4" "1pw\r\n");
  // Shows that the refused U/F did not switch the trace off.
  EXPECT_TRUE(tracing());
}


// A reporting subsystem that records what is queued.
class RecordingReports : public ReportingEntry {
 public:
  void queue_daily_report(const std::string& what, int slot) override {
    std::lock_guard<std::mutex> l(mu);
    // An entry is the kind followed by the slot: "a" for slot 2 becomes "a2", and slot -1 with "c"
    // gives "c-1".
    queued.push_back(what + std::to_string(slot));
  }
  std::mutex mu;
  std::vector<std::string> queued;
};

TEST_F(ControlCommands, DailyReportsAreQueuedForServersInUseAndOnline) {
  RecordingReports reports;
  entries().reporting = &reports;
  servarr().update([](tservtable& t) {
    // Copies of slot 0 count as servers in use, so only the name and the offline flags differ
    // between them.
    t[1] = t[0];
    t[1].name() = "SERVER2";
    t[1].temp = 1;  // offline by fault
    t[2] = t[0];
    t[2].name() = "SERVER3";
    t[3] = t[0];
    t[3].name() = "SERVER4";
    t[3].perm = 1;  // offline by choice
  });
  struct Case {
    std::vector<std::string> f;
    std::vector<std::string> queued;
  } cases[] = {
      {{"U", "", "Q"}, {"a0", "a2"}},
      {{"U", "", "q"}, {"a0", "a2"}},
      {{"U", "SERVER3", "S"}, {"a2"}},
      {{"U", "SERVER2", "S"}, {}},
      {{"U", "SERVER4", "s"}, {}},
      {{"U", "NOSUCH", "S"}, {}},
      {{"U", "", "W"}, {"c-1"}},
  };
  // Q takes every server that is online, so slots 1 and 3 are left out. S takes just the one in
  // F1, and only if it is online. W queues a single report with slot -1, tied to no server.
  for (const auto& c : cases) {
    reports.queued.clear();
    ClientReply r = ask_req(c.f);
    // The reply is OK even when nothing is queued, so the list decides.
    EXPECT_EQ(r.payload, nul_text("OK")) << c.f[1] << c.f[2];
    EXPECT_EQ(reports.queued, c.queued) << c.f[1] << c.f[2];
  }
}

}  // namespace
}  // namespace qorv::core
