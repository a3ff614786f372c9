// The client package module against a real FTP server on loopback: the catalogue and its
// hostile rows, downloads with their checksum, a cut transfer, the sixteen slots, deletion and
// registration confined to the deploy folder.
#include "console/deploy_catalogue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <thread>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "platform/file_store.h"
#include "testsupport/ftp_server.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

namespace qorv::console {
namespace {

namespace fs = std::filesystem;

// Runs the client package module against an FTP server and a temporary data folder, and judges it
// by the rows it returns, the files left in the deploy folder and the trace text. The fixture lays
// out the packages and the served catalogue; serve() then starts the server, writes its URL to
// platform.conf and makes the module, so a case calls it before touching module. Downloads run on
// threads of their own, so cases wait with downloads_done() before they look at files or final
// states.
std::string catalogue_package(const std::string& name, const std::string& subdir, const std::string& version = "8.1.23") {
  return "  <package><version>" + version + "</version><platform>Linux</platform><architecture>x86_64</architecture>"
         "<datePublished>2026-11-02</datePublished><name>" + name + "</name><subdir>" + subdir + "</subdir></package>\n";
}

// The cell delimiter follows every cell, the last one too, and the row delimiter closes the row:
// {"a", "b"} gives a, \x07, b, \x07, \x06.
std::string deploy_row(std::initializer_list<std::string> cells) {
  std::string r;
  for (const auto& c : cells) r += c + core::delimit;
  return r + core::rowdelimit;
}

class DeployCatalogueTest : public ::testing::Test {
 protected:
  // saved_env is filled from core::env() before the body overwrites datapath, so the destructor
  // can put the shared settings back for the tests that follow.
  DeployCatalogueTest() : saved_env(core::env()) {
    core::env().datapath = dir.str();
    fs::create_directories(folder());
    fs::create_directories(base() / "catalog/client");
    fs::create_directories(base() / "client/v8/linux");
    testing::write_all(dir / "trace", "");
    core::open_logs();
    // 70000 bytes plus "end" make the 70003 that the checksum file must report, and the different
    // tail would show a lost end of file.
    testing::write_all(base() / "client/v8/linux/pkg.exp", std::string(70000, 'P') + "end");
    testing::write_all(base() / "client/v8/linux/newpkg.exp", "new package");
    testing::write_all(base() / "client/v8/linux/cutpkg.exp", std::string(5000, 'C'));
    testing::write_all(dir / "settings.dat", "settings");
    // Nine packages, of which only the first three are plain, so a listing has three package rows
    // and the date row: four in all.
    write_catalogue(catalogue_package("pkg.exp", "client/v8/linux") + catalogue_package("newpkg.exp", "client/v8/linux") +
                    catalogue_package("cutpkg.exp", "client/v8/linux") +
                    // Hostile rows: none of them may reach a path.
                    catalogue_package("../evil.exp", "client/v8/linux") + catalogue_package("a/b.exp", "client") +
                    catalogue_package("ok.exp", "/etc") + catalogue_package("ok2.exp", "client/../../..") +
                    catalogue_package("catalog.xml", "client") + catalogue_package(".hidden.exp", "client"));
  }
  // Stopping the server first makes running transfers fail, so shutdown() need not sit out a slow
  // one. The logs close and the environment is restored only afterwards, because download threads
  // still trace until they end.
  ~DeployCatalogueTest() override {
    if (module) {
      server.reset();
      module->shutdown(30000);
    }
    core::close_logs();
    core::set_tracing(false);
    core::env() = saved_env;
  }

  fs::path folder() const { return dir / "deploypackages"; }
  fs::path base() const { return dir / "ftproot/storage/tivoli-storage-management"; }
  void write_catalogue(const std::string& packages) {
    // Changes only the copy on the server; the module keeps reading catalog.xml in its deploy
    // folder until it fetches again.
    testing::write_all(base() / "catalog/client/catalog.xml",
                       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<catalog>\n" + packages + "</catalog>\n");
  }
  // The server has to run before platform.conf is written, because that file carries its URL.
  // create() wants the folder with a trailing slash, which folder() lacks, so it is added here.
  void serve(testing::FtpServerOptions opt = {}) {
    opt.host = testing::test_address();
    server = std::make_unique<testing::FtpServer>((dir / "ftproot").string(), opt);
    ASSERT_TRUE(server->running()) << server->error();
    testing::write_all(dir / "platform.conf", "package_base_url = " + server->url() +
                                                  "/storage/tivoli-storage-management\n"
                                                  "package_ftp_password = test@example.test\n");
    module = DeployCatalogue::create(folder().string() + "/");
  }
  // Polls every 5 ms until no slot is busy and gives up after ms. A slot is already taken when
  // getdeploypackage returns, so a wait started right after it cannot mistake a download that has
  // not begun for a finished one.
  bool downloads_done(int ms = 30000) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (module->busy_slots() > 0)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return true;
  }
  std::string trace_text() const { return testing::read_all(dir / "qorv_trace.txt"); }
  std::vector<std::string> names_of(const std::vector<std::string>& rows) {
    std::vector<std::string> out;
    for (const auto& r : rows) {
      size_t p = 0;
      // The name is the fifth cell, so four delimiters are stepped over: with 8.1.23, Linux,
      // x86_64 and 2026-11-02 in front, p moves through 7, 13, 20 and 31. In a one-cell row such
      // as the date row the second search fails and npos + 1 wraps to 0; the fourth ends at 0 too,
      // and the row is returned whole.
      for (int i = 0; i < 4 && p != std::string::npos; ++i) p = r.find(core::delimit, p) + 1;
      out.push_back(p == 0 ? r : r.substr(p, r.find(core::delimit, p) - p));
    }
    return out;
  }
  // Directory order is unspecified, hence the sort. Names with a leading dot are included, so a
  // forgotten temporary file makes a comparison fail.
  std::vector<std::string> folder_files() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(folder())) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  // Members are destroyed in reverse order, so module and server are gone before dir, whose paths
  // they use.
  core::ServiceEnv saved_env;
  testing::TempDir dir;
  std::unique_ptr<testing::FtpServer> server;
  std::shared_ptr<DeployCatalogue> module;
};

TEST_F(DeployCatalogueTest, CatalogueListsPlainRowsAndTheDateAndIsReusedUntilARefreshFails) {
  serve();
  const auto rows = module->getftpcatalog(true);
  ASSERT_EQ(rows.size(), 4u) << trace_text();
  EXPECT_EQ(rows[0], deploy_row({"8.1.23", "Linux", "x86_64", "2026-11-02", "pkg.exp", "client/v8/linux"}));
  EXPECT_EQ(names_of({rows[1], rows[2]}), (std::vector<std::string>{"newpkg.exp", "cutpkg.exp"}));
  // Only the length of the date row is compared: 19 characters of date and time plus the two
  // delimiters.
  EXPECT_EQ(rows[3].size(), std::string("2026-12-16 06:00:00\x07\x06").size()) << rows[3];
  const std::string t = trace_text();
  // The count of 9 is taken before the filter, and each of the six refused packages must be traced
  // by its name or its subdir.
  for (const char* s : {"120 starting getftpcontent", "120 catalog fetched OK", "120 getftpcatalog childnodes.count=9",
                        "skipped a package whose name or subdir is not plain : \"../evil.exp\"", "\"ok2.exp\"",
                        "\"/etc\"", "\"catalog.xml\"", "\".hidden.exp\"", "\"a/b.exp\""})
    EXPECT_NE(t.find(s), std::string::npos) << s;
  // From the deploy folder, "../evil.exp" would have landed here, one level up.
  EXPECT_FALSE(fs::exists(dir / "evil.exp"));

  server->stop();
  // With the server stopped, equal rows can only have come from the kept file.
  EXPECT_EQ(module->getftpcatalog(false), rows);  // the local file, no fetch
  EXPECT_EQ(module->getftpcatalog(true), std::vector<std::string>{"Catalog could not be obtained, exiting...\x07\x06"});
  EXPECT_NE(trace_text().find("120 FTP function failed : "), std::string::npos);
  EXPECT_NE(trace_text().find("120 getftpcatalog could not deliver"), std::string::npos);
  // A failed fetch leaves the kept catalogue as it was.
  EXPECT_EQ(module->getftpcatalog(false), rows);
}

TEST_F(DeployCatalogueTest, DownloadKeepsTheFileWithItsChecksumAndAgainReplacesItsRow) {
  serve();
  module->getdeploypackage("pkg.exp");
  ASSERT_TRUE(downloads_done()) << trace_text();
  EXPECT_EQ(testing::read_all(folder() / "pkg.exp"), testing::read_all(base() / "client/v8/linux/pkg.exp"));
  const auto mode = fs::status(folder() / "pkg.exp").permissions();
  // A downloaded package must carry no execute bit for owner, group or others.
  EXPECT_EQ(mode & (fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec), fs::perms::none);
  // The check runs inside the folder because the checksum file names the package without a path.
  // sha256sum skips lines that start with "#", so the size line does not disturb it.
  EXPECT_EQ(std::system(("cd '" + folder().string() + "' && sha256sum --quiet -c pkg.exp.sha256").c_str()), 0);
  EXPECT_NE(testing::read_all(folder() / "pkg.exp.sha256").find("# size 70003\n"), std::string::npos);
  EXPECT_EQ(module->deploy_list(),
            std::vector<std::string>{deploy_row({"8.1.23", "Linux", "x86_64", "2026-11-02", "pkg.exp", "client/v8/linux", "Downloaded"})});
  // On disk a row is stored as it is listed, followed by CR LF.
  EXPECT_EQ(testing::read_all(folder() / "deploylocal.txt"), module->deploy_list()[0] + "\r\n");
  for (const char* s : {"120 getdeploypackage is using thread : 0", "120 ftpgetthread 0 starting getting pkg.exp",
                        "120 path is now : /storage/tivoli-storage-management/client/v8/linux",
                        "120 ftpgetthread 0 ended getting pkg.exp"})
    EXPECT_NE(trace_text().find(s), std::string::npos) << s;

  module->getdeploypackage("newpkg.exp");
  // The second download of pkg.exp has to update the existing row in place: one row per name, and
  // pkg.exp still ahead of newpkg.exp.
  module->getdeploypackage("pkg.exp");
  ASSERT_TRUE(downloads_done());
  EXPECT_EQ(names_of(module->deploy_list()), (std::vector<std::string>{"pkg.exp", "newpkg.exp"}));

  // A name the catalogue does not have frees its slot and starts nothing.
  module->getdeploypackage("nosuch.exp");
  // Read without waiting, so the slot must be free again by the time the call returns.
  EXPECT_EQ(module->busy_slots(), 0);
  EXPECT_EQ(module->deploy_list().size(), 2u);
}

TEST_F(DeployCatalogueTest, CutTransferIsAFailedDownloadAndLeavesNoFile) {
  testing::FtpServerOptions opt;
  // The package has 5000 bytes, so a cut at 1000 ends the transfer in the middle.
  opt.cut = 1000;
  serve(opt);
  module->getdeploypackage("cutpkg.exp");
  ASSERT_TRUE(downloads_done()) << trace_text();
  EXPECT_EQ(module->deploy_list(),
            std::vector<std::string>{deploy_row({"8.1.23", "Linux", "x86_64", "2026-11-02", "cutpkg.exp", "client/v8/linux", "Download failed"})});
  // The row stays, with its failed state, but no package, checksum or temporary file may be left
  // beside the folder's own two files.
  EXPECT_EQ(folder_files(), (std::vector<std::string>{"catalog.xml", "deploylocal.txt"}));
  EXPECT_NE(trace_text().find("120 FTP function failed : "), std::string::npos);
}

TEST_F(DeployCatalogueTest, ASeventeenthDownloadWhileSixteenRunIsNotStarted) {
  testing::FtpServerOptions opt;
  opt.rate = 2000;  // 70 kB take half a minute
  serve(opt);
  // Fetches the catalogue before the slots fill up, as no local copy exists yet.
  ASSERT_EQ(module->getftpcatalog(false).size(), 4u);
  // The same package sixteen times takes sixteen slots but gives one row: slots count downloads,
  // rows count names.
  for (int i = 0; i < 16; ++i) module->getdeploypackage("pkg.exp");
  EXPECT_EQ(module->busy_slots(), 16);
  module->getdeploypackage("newpkg.exp");
  EXPECT_NE(trace_text().find("120 getdeploypackage ran out of threads"), std::string::npos);
  // The refused download must not leave a row either.
  EXPECT_EQ(names_of(module->deploy_list()), std::vector<std::string>{"pkg.exp"});
  server->stop();  // the sixteen fail and end
  ASSERT_TRUE(downloads_done()) << trace_text();
  EXPECT_FALSE(fs::exists(folder() / "newpkg.exp"));
  EXPECT_FALSE(fs::exists(folder() / "pkg.exp"));
}

TEST_F(DeployCatalogueTest, DeleteTakesOnlyAPlainNameAndItsOwnRow) {
  serve();
  module->getdeploypackage("pkg.exp");
  module->getdeploypackage("newpkg.exp");
  ASSERT_TRUE(downloads_done());
  // Covers paths out of the folder, the folder's own files, a checksum and a temporary file, empty
  // and dot names, and a subfolder. Some of these are single plain components and must be refused
  // all the same.
  for (const char* bad : {"../settings.dat", "/etc/passwd", "catalog.xml", "deploylocal.txt", "pkg.exp.sha256",
                          ".pkg.exp.partialAbC123", "", "..", "sub/pkg.exp"})
    module->deletedeploypackage(bad);
  EXPECT_EQ(testing::read_all(dir / "settings.dat"), "settings");
  // The full listing is compared, so the loss of any file in the folder would show.
  EXPECT_EQ(folder_files(), (std::vector<std::string>{"catalog.xml", "deploylocal.txt", "newpkg.exp",
                                                      "newpkg.exp.sha256", "pkg.exp", "pkg.exp.sha256"}));
  EXPECT_NE(trace_text().find("deletedeploypackage refused : \"../settings.dat\""), std::string::npos);

  module->deletedeploypackage("pkg.exp");  // "newpkg.exp" holds the name too, and stays
  EXPECT_EQ(names_of(module->deploy_list()), std::vector<std::string>{"newpkg.exp"});
  EXPECT_EQ(folder_files(), (std::vector<std::string>{"catalog.xml", "deploylocal.txt", "newpkg.exp", "newpkg.exp.sha256"}));
  // A name without a row: only the file goes.
  testing::write_all(folder() / "loose.exp", "x");
  module->deletedeploypackage("loose.exp");
  EXPECT_FALSE(fs::exists(folder() / "loose.exp"));
  EXPECT_EQ(module->deploy_list().size(), 1u);
}

TEST_F(DeployCatalogueTest, RegisterAddsListedExpFilesOfAnyCaseOnce) {
  serve();
  // Replaced before the first fetch, so the module sees only this catalogue. notes.txt is listed
  // but is no .exp file, and unknown.exp is one but is not listed; each misses one of the two
  // conditions.
  write_catalogue(catalogue_package("pkg.exp", "client/v8/linux") + catalogue_package("UPPER.EXP", "client") +
                  catalogue_package("notes.txt", "client"));
  testing::write_all(folder() / "pkg.exp", "p");
  testing::write_all(folder() / "UPPER.EXP", "u");
  testing::write_all(folder() / "notes.txt", "n");
  testing::write_all(folder() / "unknown.exp", "x");
  module->registerdeploypackage();
  // The second run finds both files in the list already and must add no duplicates.
  module->registerdeploypackage();
  EXPECT_EQ(names_of(module->deploy_list()), (std::vector<std::string>{"UPPER.EXP", "pkg.exp"}));
  // 12 is the ten letters of "Downloaded" plus the two delimiters.
  EXPECT_EQ(module->deploy_list()[0].substr(module->deploy_list()[0].size() - 12), "Downloaded\x07\x06");
  // The unlisted file is looked at and traced, yet gets no row.
  EXPECT_NE(trace_text().find("120 registerdeploypackage starting to register : unknown.exp"), std::string::npos);

  // The list survives a restart.
  auto again = DeployCatalogue::create(folder().string() + "/");
  // A new module does not read the list by itself, so load_list() comes before the comparison.
  again->load_list();
  EXPECT_EQ(again->deploy_list(), module->deploy_list());
}

// Resident memory of this process in kB: the current size and the peak.
long deploy_status_kb(const char* key) {
  // The key is given with its colon, and the + 1 steps over the tab behind it; stol skips the
  // padding and stops at " kB". A missing key gives -1.
  const std::string s = testing::read_all("/proc/self/status");
  const size_t p = s.find(key);
  return p == std::string::npos ? -1 : std::stol(s.substr(p + std::strlen(key) + 1));
}

TEST_F(DeployCatalogueTest, AHundredMegabytePackageStreamsToDiskAndAStartClearsLeftTemporaries) {
  {
    // resize_file needs an existing file, and the block closes the stream before the size is
    // changed.
    std::ofstream big(base() / "client/v8/linux/big.exp", std::ios::binary);
  }
  fs::resize_file(base() / "client/v8/linux/big.exp", 100LL * 1024 * 1024);  // sparse
  write_catalogue(catalogue_package("big.exp", "client/v8/linux"));
  serve();
  ASSERT_EQ(module->getftpcatalog(true).size(), 2u);
  // The peak starts anew here (earlier tests of this process may have set it higher).
  { std::ofstream("/proc/self/clear_refs") << "5"; }
  // Read after the peak was reset, so the growth below belongs to this download alone.
  const long before = deploy_status_kb("VmRSS:");
  module->getdeploypackage("big.exp");
  ASSERT_TRUE(downloads_done(240000)) << trace_text();
  const long peak = deploy_status_kb("VmHWM:");
  ASSERT_EQ(fs::file_size(folder() / "big.exp"), 100ull * 1024 * 1024) << trace_text();
  std::printf("RSS before %ld kB, peak after %ld kB, growth %ld kB\n", before, peak, peak - before);
  // The limit is 20480 kB for a package of 102400 kB, so holding the whole file in memory would
  // break it.
  EXPECT_LT(peak - before, 20 * 1024);

  testing::write_all(folder() / ".big.exp.partialAb12Cd", "left by a stop");
  // Loading the list also clears left temporaries, while the finished package keeps its row.
  module->load_list();
  EXPECT_FALSE(fs::exists(folder() / ".big.exp.partialAb12Cd"));
  EXPECT_EQ(names_of(module->deploy_list()), std::vector<std::string>{"big.exp"});
}

}  // namespace
}  // namespace qorv::console
