// The recovery plan: the files fetched from a share folder and by FTP, the macros, the plan
// text, the archive as python3's zipfile reads it, the folder checks and the connection tests.
#include "vaulting/recovery_plan.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "testsupport/ftp_server.h"
#include "testsupport/sftp_server.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_test_fixture.h"

namespace qorv::vaulting {
namespace {

namespace fs = std::filesystem;

// Checks the two helpers that turn outside text into something the plan may open. option_file_name
// keeps what follows the last slash, backslash or drive colon, so "D:volhist.out" gives
// "volhist.out", and a path ending in "." or ".." gives an empty name because neither is a file.
TEST(RecoveryPlanNames, OptionFileNamesAndFolders) {
  const std::pair<const char*, const char*> names[] = {
      {"/opt/tivoli/tsm/server/bin/devcnfg.out", "devcnfg.out"},
      {"C:\\tsm\\server1\\devconfig.txt", "devconfig.txt"},
      {"D:volhist.out", "volhist.out"},
      {"/srv/tsm/..", ""},
      {"C:\\tsm\\.", ""},
      {"", ""}};
  for (const auto& [in, out] : names) EXPECT_EQ(option_file_name(in), out) << in;

  testing::TempDir d;
  fs::create_directories(d / "roots" / "srv1");
  platform::PlatformConfig cfg;
  cfg.vault_folders = {(d / "roots").string()};
  // A share prefix stands for a local folder, and the rest of the path is appended to it:
  // "\\TSMHOST\c$\tsm" becomes roots/srv1/tsm, with the host matched in either case.
  cfg.vault_shares = {{"\\\\tsmhost\\c$", (d / "roots" / "srv1").string()}};
  std::string why;
  EXPECT_EQ(vault_local_folder((d / "roots" / "srv1").string(), cfg, &why), (d / "roots" / "srv1").string());
  EXPECT_EQ(vault_local_folder("\\\\TSMHOST\\c$\\tsm", cfg, &why), (d / "roots" / "srv1" / "tsm").string());
  // One case for each way out of the vault folders: climbing with "..", an absolute path
  // elsewhere, a relative path, a share that is not mapped, and "rootsx", which begins with the
  // same letters as "roots" but is a different folder.
  for (const std::string& bad : std::vector<std::string>{(d / "roots" / ".." / "etc").string(), std::string("/etc"), std::string("relative"),
                                std::string("\\\\otherhost\\c$\\tsm"), (d / "rootsx").string()}) {
    // Cleared before each case, so a reason left by the previous refusal cannot satisfy the check
    // below.
    why.clear();
    EXPECT_FALSE(vault_local_folder(bad, cfg, &why)) << bad;
    EXPECT_FALSE(why.empty()) << bad;
  }
}

// The archive's entries and the text of one of them, as python3 reads the file.
std::string zip_listing(const fs::path& zip) {
  // Prints name:method pairs in archive order, where method 8 is deflate. Standard error is joined
  // to the output, so an archive that python3 cannot open shows its error in the failed
  // comparison.
  const std::string cmd = "/usr/bin/python3 -c \"import sys,zipfile; z=zipfile.ZipFile(sys.argv[1]); "
                          "print(' '.join(i.filename+':'+str(i.compress_type) for i in z.infolist()))\" '" +
                          zip.string() + "' 2>&1";
  std::string out;
  if (std::FILE* p = ::popen(cmd.c_str(), "r")) {
    char buf[4096];
    while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Scripts the answers TSM gives, fills a share folder under roots and drives a real VaultModule on
// server index 0. Tests write the configuration and the record first, then call start, then build
// the plan and read the results under SRV1/vault.
class RecoveryPlanRun : public VaultTest {
 protected:
  RecoveryPlanRun() {
    fs::create_directories(dir / "roots" / "share");
    fs::create_directories(dir / "roots" / "copies");
    tsm->on("select option_value from options where upper(option_name)='DEVCONFIG'",
            ScriptedTsm::Answer{0, {row({"C:\\tsm\\server1\\devconfig.txt"})}});
    tsm->on("select option_value from options where upper(option_name)='VOLUMEHISTORY'",
            ScriptedTsm::Answer{0, {row({"C:\\tsm\\server1\\volhist.txt"})}});
    tsm->on("select volume_name from volumes where location is NULL", ScriptedTsm::Answer{0, {row({"A00001"})}});
    tsm->on("select volume_name from volumes where location like", ScriptedTsm::Answer{0, {row({"B00001"})}});
    // Capacities come as text with a thousands comma and a fraction; the macro must carry a bare
    // number, so "2,048.0" has to end up as f=2048.
    tsm->on("select volume_name,stgpool_name,est_capacity_mb", ScriptedTsm::Answer{0, {row({"/d/v1", "DISKPOOL", "2,048.0"})}});
    tsm->on("select stgpool_name from stgpools", ScriptedTsm::Answer{0, {row({"BACKUPPOOL"}), row({"ARCHPOOL"})}});
    tsm->on("select copy1_name,alloc_space_mb from dbvolumes", ScriptedTsm::Answer{0, {row({"/db/db1.dsm", "1,024.0"})}});
    tsm->on("select copy1_name,alloc_space_mb from logvolumes",
            ScriptedTsm::Answer{0, {row({"/log/l1.dsm", "512.0"}), row({"/log/l2.dsm", "512.0"})}});
    tsm->on("q lic", ScriptedTsm::Answer{0, {"Last License Audit: 12/16/2026"}});
    tsm->on("q sys", ScriptedTsm::Answer{0, {"Server Name: SRV1"}});
    // cert.crl is not in this list on purpose: the share test needs one file that cannot be found.
    for (const char* f : {"dsmserv.opt", "devconfig.txt", "volhist.txt", "cert.kdb", "cert.arm"})
      write(std::string("roots/share/") + f, std::string(f) + " text\r\n");
  }
  // Stopped here because a derived destructor runs before the members and the base fixture are
  // torn down.
  ~RecoveryPlanRun() override { mod->stop(); }
  // The roots folder is permitted in every configuration, and extra holds whole lines, each with
  // its own line end.
  void conf(const std::string& extra) {
    write("platform.conf", "vault_folders = " + (dir / "roots").string() + "\n" + extra);
  }
  // Works on a copy of the record, so a change counts only once set_record has stored it. Fields
  // that f leaves alone keep their values from earlier calls in the same test.
  void record(std::function<void(tvaultrec&)> f) {
    tvaultrec r = vault_tables().record(0);
    f(r);
    vault_tables().set_record(0, r);
  }
  // The address is set along with the version because the FTP and SFTP test servers are reached on
  // the local host.
  void version(int v) {
    core::tservrec r = core::servarr().get(0);
    r.tsmvers = v;
    r.address() = "127.0.0.1";
    core::servarr().set(0, r);
  }
  std::string vfile(const std::string& n) const { return file("SRV1/vault/" + n); }
  std::string vault_trace() const { return vfile("vault_trace.txt"); }

  // Declared before mod, whose initialiser takes it: members are built in the order of
  // declaration.
  std::shared_ptr<ScriptedTsm> tsm = std::make_shared<ScriptedTsm>();
  std::shared_ptr<VaultModule> mod = std::make_shared<VaultModule>(tsm);
};

// The plan for a version 720 server read from a share folder: fetched files, macros, plan text and
// archive, with no key file setting in the configuration.
TEST_F(RecoveryPlanRun, WindowsHostFromAShareFolderWithoutKeyFiles) {
  conf("");
  version(720);
  record([&](tvaultrec& r) {
    r.set_str(4, (dir / "roots" / "share").string());
    r.set_str(10, (dir / "roots" / "copies").string());
    r.set_flag(19, 1);
  });
  mod->start(0);
  mod->buildrecoveryplan();
  // The source name comes from the server's option and the stored name is fixed: devconfig.txt is
  // kept as devcnfg.out, and volhist.txt as volhist.out.
  EXPECT_EQ(vfile("devcnfg.out"), "devconfig.txt text\r\n");
  EXPECT_EQ(vfile("volhist.out"), "volhist.txt text\r\n");
  EXPECT_FALSE(has("SRV1/vault/cert.kdb"));
  // Two different reasons for a file to be left out: cert.kdb exists but is not allowed, cert.crl
  // is allowed but does not exist. Neither ends the run.
  EXPECT_NE(vault_trace().find("cert.kdb is left out, platform.conf does not allow key files"), std::string::npos);
  EXPECT_NE(vault_trace().find("File access exception on file : cert.crl"), std::string::npos);
  EXPECT_EQ(vfile("build_diskvol.mac"), "define vol DISKPOOL \"/d/v1_new\" w=y f=2048\r\n");
  EXPECT_EQ(vfile("restore_stg.mac"), "restore stg BACKUPPOOL\r\nrestore stg ARCHPOOL\r\n");
  EXPECT_EQ(vfile("mark_readonly.mac"), "upd vol \"B00001\" acc=reado loc=''\r\n");
  const std::string plan = vfile("recoveryplan.txt");
  EXPECT_EQ(plan.rfind("RECOVERY PLAN FOR SRV1 BUILT ", 0), 0u);
  // The shell steps belong to the old Unix plan, which the FTP test checks with version 550.
  EXPECT_EQ(plan.find("Issue command"), std::string::npos);
  EXPECT_NE(plan.find("   \"..\\server\\dsmserv restore db todate=today s=dbs\"\r\n"), std::string::npos);
  EXPECT_NE(plan.find("Reregister your licenses :\r\n \r\nLast License Audit: 12/16/2026\r\n \r\nServer Name: SRV1\r\n"),
            std::string::npos);
  EXPECT_TRUE(tsm->sent("q lic") && tsm->sent("q sys"));
  EXPECT_FALSE(has("SRV1/vault/dbvol.txt"));
  // The full listing is compared, so it fixes the order of the entries as well as their presence.
  // The two key files that were not fetched must not appear.
  EXPECT_EQ(zip_listing(dir / "SRV1" / "vault" / "recoveryplanfiles.zip"),
            "recoveryplan.txt:8 devcnfg.out:8 volhist.out:8 dsmserv.opt:8 cert.arm:8 mark_destroyed.mac:8 "
            "mark_readonly.mac:8 build_diskvol.mac:8 restore_stg.mac:8");
  // The copy's name holds the server name and a time down to the minute, so this check needs the
  // fixture's clock to stand still.
  EXPECT_TRUE(has("roots/copies/recoveryplan_SRV1_202612160600.zip"));
}

// With key files allowed, cert.kdb is both kept and archived. The copy target /tmp lies outside
// the vault folders, so only the copying is refused and the archive itself is still made.
TEST_F(RecoveryPlanRun, KeyFilesOnlyWhenAllowedAndFoldersOnlyUnderTheVaultFolders) {
  conf("vault_key_files = yes\n");
  version(720);
  record([&](tvaultrec& r) {
    r.set_str(4, (dir / "roots" / "share").string());
    r.set_str(10, "/tmp");
    r.set_flag(19, 1);
  });
  mod->start(0);
  mod->buildrecoveryplan();
  EXPECT_EQ(vfile("cert.kdb"), "cert.kdb text\r\n");
  EXPECT_NE(zip_listing(dir / "SRV1" / "vault" / "recoveryplanfiles.zip").find("cert.kdb:8"), std::string::npos);
  EXPECT_NE(vault_trace().find("the archive is not copied : the folder is not under a vault folder"), std::string::npos);

  record([&](tvaultrec& r) { r.set_str(4, dir.str()); });  // the data path itself: refused
  // Puts a file with a wanted name in the refused folder, so there is something to fetch if the
  // folder check did not hold.
  write("dsmserv.opt", "collector's own\r\n");
  mod->buildrecoveryplan();
  EXPECT_NE(vault_trace().find("fetching ended : the folder is not under a vault folder"), std::string::npos);
  EXPECT_TRUE(has("SRV1/vault/recoveryplanfiles.zip"));
}

// Version 550 brings in the database and log scripts. volhist.txt is missing from the FTP folder
// at first, to show that one failed file does not stop the others or the plan.
TEST_F(RecoveryPlanRun, OldUnixServerByFtpWithDatabaseAndLogScripts) {
  fs::create_directories(dir / "ftproot" / "tsm");
  write("ftproot/tsm/dsmserv.opt", "COMMMETHOD TCPIP\n");
  write("ftproot/tsm/devconfig.txt", "DEFINE DEVCLASS\n");
  testing::FtpServer ftp((dir / "ftproot").string(), {.user = "tsmuser:s3cret"});
  ASSERT_TRUE(ftp.running()) << ftp.error();
  conf("ftp_port = " + std::to_string(ftp.port()) + "\n");
  version(550);
  record([&](tvaultrec& r) {
    r.set_flag(29, 1);
    r.set_str(1, "tsmuser");
    r.set_str(2, "s3cret");
    r.set_str(3, "tsm");
  });
  mod->start(0);
  mod->buildrecoveryplan();
  EXPECT_EQ(vfile("dsmserv.opt"), "COMMMETHOD TCPIP\n");
  EXPECT_EQ(vfile("devcnfg.out"), "DEFINE DEVCLASS\n");
  EXPECT_NE(vault_trace().find("Getftp FTP exception on file : volhist.txt"), std::string::npos);
  // Each volume is removed and then formatted at its size from the scripted rows, "1,024.0"
  // becoming 1024. The closing format command counts the rows: two log volumes and one database
  // volume.
  EXPECT_EQ(vfile("build_dbandlog.txt"),
            "rm /db/db1.dsm\r\n./dsmfmt -db /db/db1.dsm 1024\r\nrm /log/l1.dsm\r\n./dsmfmt -log /log/l1.dsm 512\r\n"
            "rm /log/l2.dsm\r\n./dsmfmt -log /log/l2.dsm 512\r\n./dsmserv format 2 file:logvol.txt 1 file:dbvol.txt\r\n");
  EXPECT_EQ(vfile("dbvol.txt"), "\"/db/db1.dsm\"\r\n");
  const std::string plan = vfile("recoveryplan.txt");
  EXPECT_NE(plan.find("Change directory to : tsm\r\nIssue command : \"chmod 777 build_dbandlog.txt\"\r\n"
                      "Issue command : \"./build_dbandlog.txt\"\r\n"),
            std::string::npos);
  // The login is used for the fetch, but the password must not reach the trace.
  EXPECT_EQ(vault_trace().find("s3cret"), std::string::npos);

  std::vector<std::string> lines;
  mod->testftp(lines);
  ASSERT_EQ(lines.size(), 6u);  // the volume history is missing: its error ends the test
  // The error line is dropped because only the lines before it have a fixed wording here.
  lines.pop_back();
  EXPECT_EQ(lines, (std::vector<std::string>{"Testing FTP connection", "connected OK", "changedir OK",
                                             "dsmserv.opt fetched OK", "devconfig.txt fetched OK"}));
  write("ftproot/tsm/volhist.txt", "v\n");
  mod->testftp(lines);
  EXPECT_EQ(lines.back(), "FTP connection test is OK");
}

// Runs the same fetch with an empty known_hosts, with another key and with the right key; only the
// last may bring files in.
TEST_F(RecoveryPlanRun, SftpFetchesOnlyFromAKnownHostKey) {
  testing::SftpServer sshd;
  ASSERT_TRUE(sshd.running()) << sshd.error();
  // Group and others get read and search rights on the test folder, so that a login under another
  // account can reach the folders below it.
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  fs::create_directories(dir / "host" / "tsm");
  write("host/tsm/dsmserv.opt", "OPT\n");
  write("host/tsm/devconfig.txt", "DEV\n");
  write("host/tsm/volhist.txt", "VOL\n");
  sshd.hand_over((dir / "host").string());
  sshd.hand_over((dir / "host" / "tsm").string());
  version(810);
  record([&](tvaultrec& r) {
    r.set_flag(29, 1);
    r.set_flag(17, 1);
    r.set_str(1, testing::SftpServer::user());
    r.set_str(2, sshd.password());
    r.set_str(3, (dir / "host" / "tsm").string());
  });
  const std::string kh = (dir / "known_hosts").string();
  conf("sftp_port = " + std::to_string(sshd.port()) + "\nsftp_known_hosts = " + kh + "\n");
  mod->start(0);
  struct Case {
    std::string known;
    bool fetched;
    const char* trace;
  } cases[] = {
      {"", false, "(unknown)"},
      {sshd.other_key_line(), false, "(changed)"},
      {sshd.known_hosts_line(), true, "SFTP connection established"},
  };
  for (const auto& c : cases) {
    write("known_hosts", c.known);
    // Removed before each run, so that finding the file afterwards proves that this run fetched
    // it.
    fs::remove(dir / "SRV1" / "vault" / "dsmserv.opt");
    mod->buildrecoveryplan();
    EXPECT_EQ(has("SRV1/vault/dsmserv.opt"), c.fetched) << c.trace;
    // The trace is searched as a whole, which works because the three cases look for three
    // different texts.
    EXPECT_NE(vault_trace().find(c.trace), std::string::npos) << c.trace;
    EXPECT_TRUE(has("SRV1/vault/recoveryplanfiles.zip"));
  }
  EXPECT_NE(vault_trace().find("host key not known for 127.0.0.1 : SHA256:"), std::string::npos);
  EXPECT_EQ(vfile("volhist.out"), "VOL\n");
  // A refused fetch after the good one: the plan's first lines name what is an earlier run's.
  write("known_hosts", sshd.other_key_line());
  mod->buildrecoveryplan();
  const std::string plan = vfile("recoveryplan.txt");
  // Only the text before the first dashed line is searched, so the warnings about older files must
  // stand ahead of the plan's steps.
  const std::string head = plan.substr(0, plan.find("-----"));
  EXPECT_NE(head.find("\r\nNot fetched by this run, from an earlier one : volhist.out of "), std::string::npos) << plan;
  EXPECT_NE(head.find("\r\nNot fetched by this run, from an earlier one : devcnfg.out of "), std::string::npos) << plan;
  EXPECT_NE(head.find("\r\nThe key database and stash files are left out : platform.conf does not allow key files\r\n"),
            std::string::npos)
      << plan;
  write("known_hosts", sshd.known_hosts_line());
  EXPECT_EQ(vault_trace().find(sshd.password()), std::string::npos);
  std::vector<std::string> lines;
  mod->testftp(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Testing SFTP connection", "dsmserv.opt fetched OK",
                                             "devconfig.txt fetched OK", "volhist.txt fetched OK",
                                             "FTP connection test is OK"}));
}

// A peer that sends more than the cap (a lying FTP or SFTP server, or a share folder) cannot
// fill the vault folder: the file is not kept, nothing stays under its temporary name, and the
// refusal is in the vault trace and the vault log; the access test does not call it fetched.
TEST_F(RecoveryPlanRun, AFileLargerThanTheCapIsNotKeptFromAnyPeer) {
  // One byte over the limit: the cap of 1 MB is 1048576 bytes and this text has 1048577.
  const std::string big(1024 * 1024 + 1, 'x');
  const std::string refusal = "dsmserv.opt is larger than the cap of 1048576 bytes and is not kept";
  fs::create_directories(dir / "ftproot" / "tsm");
  write("ftproot/tsm/dsmserv.opt", big);
  write("ftproot/tsm/devconfig.txt", "DEFINE DEVCLASS\n");
  write("roots/share/dsmserv.opt", big);
  testing::FtpServer ftp((dir / "ftproot").string(), {.user = "tsmuser:s3cret"});
  ASSERT_TRUE(ftp.running()) << ftp.error();
  testing::SftpServer sshd;
  ASSERT_TRUE(sshd.running()) << sshd.error();
  fs::permissions(dir.path(), fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                  fs::perms::others_read | fs::perms::others_exec);
  sshd.hand_over((dir / "ftproot").string());
  sshd.hand_over((dir / "ftproot" / "tsm").string());
  const std::string kh = (dir / "known_hosts").string();
  write("known_hosts", sshd.known_hosts_line());
  conf("vault_fetch_cap_mb = 1\nftp_port = " + std::to_string(ftp.port()) + "\nsftp_port = " +
       std::to_string(sshd.port()) + "\nsftp_known_hosts = " + kh + "\n");
  version(720);
  mod->start(0);
  struct Case {
    const char* peer;
    std::function<void(tvaultrec&)> set;
    const char* test_line;  // "" for the share's test
  } cases[] = {
      {"FTP",
       [](tvaultrec& r) {
         r.set_flag(29, 1);
         // Both flags are set where they matter because the record keeps the values of the case
         // before: the share case has to turn flag 29 off again after SFTP.
         r.set_flag(17, 0);
         r.set_str(1, "tsmuser");
         r.set_str(2, "s3cret");
         r.set_str(3, "tsm");
       },
       "FTP"},
      {"SFTP",
       [&](tvaultrec& r) {
         r.set_flag(29, 1);
         r.set_flag(17, 1);
         r.set_str(1, testing::SftpServer::user());
         r.set_str(2, sshd.password());
         r.set_str(3, (dir / "ftproot" / "tsm").string());
       },
       "SFTP"},
      {"share",
       [&](tvaultrec& r) {
         r.set_flag(29, 0);
         r.set_str(4, (dir / "roots" / "share").string());
       },
       ""},
  };
  for (const auto& c : cases) {
    record(c.set);
    // An earlier fetch is already in place, so the size check below also covers a file being
    // replaced by the oversized one.
    write("SRV1/vault/dsmserv.opt", "older fetch\n");
    // The three peers cause the same refusal text, so only what this run adds to the log and the
    // trace is searched.
    const size_t log_before = vfile("vault.txt").size(), trace_before = vault_trace().size();
    mod->buildrecoveryplan();
    mod->savelogs();
    EXPECT_NE(vfile("dsmserv.opt").size(), big.size()) << c.peer;
    for (const auto& e : fs::directory_iterator(dir / "SRV1" / "vault"))
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << c.peer << " " << e.path();
    // The share's message gives the path in front of the file name, hence the slash. The
    // comparison goes through std::string because two char pointers would compare by address.
    EXPECT_NE(vault_trace().substr(trace_before).find(std::string(c.peer == std::string("share") ? "/" : "") +
                                                      refusal),
              std::string::npos)
        << c.peer << vault_trace().substr(trace_before);
    EXPECT_NE(vfile("vault.txt").substr(log_before).find("is larger than the cap of 1048576 bytes"), std::string::npos)
        << c.peer;
    std::vector<std::string> lines;
    if (*c.test_line) mod->testftp(lines); else mod->testwinaccess(lines);
    for (const auto& l : lines) EXPECT_NE(l, "dsmserv.opt fetched OK") << c.peer;
  }
}

TEST_F(RecoveryPlanRun, ShareTestLines) {
  conf("");
  record([&](tvaultrec& r) { r.set_str(4, (dir / "roots" / "share").string()); });
  mod->start(0);
  std::vector<std::string> lines;
  mod->testwinaccess(lines);
  EXPECT_EQ(lines, (std::vector<std::string>{"Testing Windows access connection", "dsmserv.opt fetched OK",
                                             "devconfig.txt fetched OK", "volhist.txt fetched OK",
                                             "Windows access connection test is OK"}));
  // The same vector is passed again, and the two lines expected show that the first test's lines
  // are gone: a heading and the refusal.
  record([&](tvaultrec& r) { r.set_str(4, "/etc"); });
  mod->testwinaccess(lines);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("not under a vault folder"), std::string::npos);
}

}  // namespace
}  // namespace qorv::vaulting
