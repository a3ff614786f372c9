// The node family through the real collector: node comments written, read, listed and
// deleted, the I/O error rows, the file-name lists of the data path and the report folder, and
// hostile names (ways out, absolute paths, the secrets folder, the collector's own files) that
// are refused and change nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/protocol/collector_e2e_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using testenv::e2e::RunningCollector;
using qorv::testing::read_all;
using qorv::testing::write_all;

// Built with a count because the literal "\0" would convert to an empty string. nul("OK") is three
// bytes: O, K and 0. Ok and Text replies carry this end byte in their payload, while the rows of
// Q/L and Q/E are compared without it.
std::string nul(const std::string& s) { return s + std::string(1, '\0'); }

// One collector serves all tests of the suite, so a file that one test leaves in the data folder
// is there for the next. The comment test deletes what it wrote, and the exact lists in
// FileNameLists rely on no test adding a matching file.
class NodeCommandsEndToEnd : public ::testing::Test {
 protected:
  // Runs once, before the first test. A failed start is only kept in setup_error here; SetUp then
  // turns it into a failure of each test.
  static void SetUpTestSuite() {
    c = new RunningCollector;
    testenv::e2e::CollectorSetup s;
    s.servers = {{"SRVN", 1642}};
    s.settings = [](tsetrec&) {};  // settings.dat on disk, so that its bytes can be watched
    s.files = [](const fs::path& d) {
      fs::create_directories(d / "SRVN");
      fs::create_directories(d / "tsmsupport");
      fs::create_directories(d / "myfiles");
      // The upper-case audit name shows that "audit*.txt" matches without regard to case.
      for (const char* f : {"audit20261201.txt", "AUDIT20261202.TXT", "a.nos", "b.nos", "v.vms", "job.re1"})
        write_all(d / f, "x");
      // Both files are cut to "sup1": O/H takes only the .tx1 one, while the pattern *.tx? gives
      // the name twice.
      write_all(d / "tsmsupport" / "sup1.tx1", "x");
      write_all(d / "tsmsupport" / "sup1.tx2", "x");
      write_all(d / "myfiles" / "trend.pdf", "x");
      write_all(d / "myfiles" / "Anal.xlsx", "x");
      write_all(d / "SRVN" / "qorv_alert.cmd", "#!/bin/sh\necho alert\n");
      write_all(d / "SRVN" / "ioerror45.txt", "2026-12-15 10:00:00.000000\aLIB1\a\aANR8300E\ttext\a\x06\r\n");
    };
    if (!c->start(s, &setup_error)) return;
  }
  static void TearDownTestSuite() {
    delete c;
    c = nullptr;
  }
  // A fatal failure in SetUp keeps the test body from running, so no test asks a collector that
  // did not start.
  void SetUp() override { ASSERT_TRUE(setup_error.empty()) << setup_error; }
  // The fields are letter, server, subcommand, then p2, p3 and so on. Y/C takes its name from p3,
  // hence the empty field before it in the calls below.
  static ClientReply ask(const std::vector<std::string>& f) { return RunningCollector::ask(f); }

  static inline RunningCollector* c = nullptr;
  static inline std::string setup_error;
};

TEST_F(NodeCommandsEndToEnd, NodeCommentsFromWriteToDelete) {
  EXPECT_EQ(ask({"P", "SRVN", "N", "nc_NODE01.txt", "Owner: ops\r\nCall first"}).payload, nul("OK"));
  const std::string saved = c->file("SRVN/nc_NODE01.txt");
  ASSERT_TRUE(saved.starts_with("Owner: ops\r\nCall first\r\n$2026-12-16 ")) << saved;
  ASSERT_TRUE(saved.ends_with("  ADMIN\r\n")) << saved;
  // Cuts out what lies between "$" and the closing CR LF: the 3 taken off the length is the "$"
  // and those two bytes. With "a\r\n$S\r\n", size 7 and "$" at 3, it takes 1 character from 4,
  // "S". The comment text itself must hold no "$".
  const std::string stamp = saved.substr(saved.find('$') + 1, saved.size() - saved.find('$') - 3);
  // The order matters: the comment is read and listed, then deleted, and only then is the list
  // empty. A missing comment file still answers #7, and an unknown server gives no rows with
  // return code 0.
  struct Step {
    std::vector<std::string> f;
    std::string payload;
  } steps[] = {
      {{"O", "SRVN", "U", "nc_NODE01.txt"}, nul("Owner: ops\r\nCall first\r\n\a")},
      {{"Q", "SRVN", "L"}, "NODE01\aOwner: ops (more lines...)\a" + stamp + "\a\x06"},
      {{"O", "SRVN", "u", "nc_NOBODY.txt"}, nul("\a")},
      {{"Y", "SRVN", "C", "", "nc_NODE01.txt"}, nul("OK")},
      {{"Q", "SRVN", "l"}, ""},
      {{"Q", "SRVN", "E"}, "2026-12-15 10:00:00.000000\aLIB1\a\aANR8300E\ttext\a\x06"},
      {{"Q", "NOSUCH", "E"}, ""},
  };
  for (const auto& s : steps) {
    ClientReply r = ask(s.f);
    EXPECT_EQ(r.retcode(), 0) << s.f[0] << s.f[2];
    EXPECT_EQ(r.payload, s.payload) << s.f[0] << s.f[2];
  }
  EXPECT_FALSE(fs::exists(c->data() / "SRVN" / "nc_NODE01.txt"));
}

TEST_F(NodeCommandsEndToEnd, FileNameLists) {
  // A refused pattern and one that fits nothing both answer an empty text, so these rows alone do
  // not tell the two apart.
  struct Case {
    std::vector<std::string> f;
    std::string text;
  } cases[] = {
      {{"O", "", "E"}, "audit20261201\r\nAUDIT20261202\r\n"},
      {{"O", "", "H"}, "sup1\r\n"},
      {{"O", "", "J", "A"}, "a\r\nb\r\n"},
      {{"O", "", "j", "b"}, "v\r\n"},
      {{"O", "", "J", "Z"}, ""},
      {{"O", "", "I", "*.re1"}, "job\r\n"},
      {{"O", "", "I", "tsmsupport\\*.tx?"}, "sup1\r\nsup1\r\n"},
      {{"O", "", "I", "*.dat"}, ""},  // settings.dat, servrec.dat: the collector's own
      {{"O", "", "I", "client/*"}, ""},
      {{"O", "", "I", "secrets/*"}, ""},
      {{"O", "", "I", "../*"}, ""},
      {{"O", "", "I", "/etc/*"}, ""},
      {{"O", "", "P"}, "Anal.xlsx\r\ntrend.pdf\r\n"},
  };
  for (const auto& k : cases) EXPECT_EQ(ask(k.f).text(), k.text) << k.f[2] << " " << (k.f.size() > 3 ? k.f[3] : "");
  // Only the names the command gives: audit archives are not the audit list's other files.
  const std::string all = ask({"O", "", "I", "*"}).text();
  // The line ends around each name make it match a whole line, not a part of a longer name.
  for (const char* own : {"\nsettings\r", "\nservrec\r", "\nplatform\r", "\ninstancekey\r"})
    EXPECT_EQ(all.find(own), std::string::npos) << own << all;
  EXPECT_NE(all.find("\r\njob\r\n"), std::string::npos) << all;
}

TEST_F(NodeCommandsEndToEnd, HostileNamesAreRefusedAndChangeNothing) {
  // Written while the collector runs, so that there is a server record file whose bytes can be
  // compared at the end.
  write_all(c->data() / "SRVN" / "locsetrec.dat", std::string(11144, 'L'));
  const fs::path watched[] = {"settings.dat", "platform.conf", "SRVN/qorv_alert.cmd", "SRVN/qorv_data.da4",
                              "SRVN/locsetrec.dat", "SRVN/ioerror45.txt"};
  // Holds the bytes in the order of watched; the final loop pairs the two by index.
  std::vector<std::string> before;
  for (const auto& w : watched) {
    ASSERT_TRUE(fs::exists(c->data() / w)) << w;
    before.push_back(read_all(c->data() / w));
  }
  std::map<std::string, std::string> secrets;
  for (const auto& e : fs::recursive_directory_iterator(c->data() / "secrets"))
    if (e.is_regular_file()) secrets[e.path().string()] = read_all(e.path());
  // Without a secret, the next line would read past an empty map and the final check of the
  // secrets would compare nothing.
  ASSERT_FALSE(secrets.empty());
  const std::string a_secret = fs::relative(secrets.begin()->first, c->data()).string();

  // The names are taken from the folder SRVN. "x/../../platform.conf" goes into x, back to SRVN
  // and up to the data path, so it ends at the real platform.conf.
  const std::string names[] = {"../settings.dat", "..\\servrec.dat", "/etc/hostname", "C:\\boot.ini",
                               "x/../../platform.conf", "../" + a_secret, "../client/dsm.sys", "qorv_alert.cmd",
                               "QORV_ALERT.CMD", "qorv_data.da4", "locsetrec.dat", "nc_a\".txt/../../instancekey.txt"};
  for (const auto& n : names) {
    // rfind with position 0 tests only the start of the payload; the reason after the name is
    // checked in the error log below.
    EXPECT_EQ(ask({"Y", "SRVN", "C", "", n}).payload.rfind("Y/C refused \"", 0), 0u) << n;
    EXPECT_EQ(ask({"P", "SRVN", "N", n, "overwritten"}).payload.rfind("P/N refused \"", 0), 0u) << n;
    ClientReply r = ask({"O", "SRVN", "U", n});
    // A refused read answers an empty text, without the #7 that a missing comment file gets.
    EXPECT_EQ(r.payload, nul("")) << n;
  }
  // The server name itself must be in use: a path there names no server.
  EXPECT_EQ(ask({"Y", "../SRVN", "C", "", "ioerror45.txt"}).payload, nul("OK"));
  EXPECT_EQ(ask({"P", "..", "N", "nc_x.txt", "x"}).payload, nul("OK"));
  // The customer portal may send none of these.
  EXPECT_EQ(c->ask98({"Y", "SRVN", "C", "", "ioerror45.txt"}).retcode(), 9994);
  EXPECT_EQ(c->ask98({"O", "", "I", "*"}).retcode(), 9994);

  // Comparing inside EXPECT_TRUE keeps the file contents, secrets among them, out of a failure
  // message.
  for (size_t i = 0; i < std::size(watched); ++i)
    EXPECT_TRUE(read_all(c->data() / watched[i]) == before[i]) << watched[i];
  for (const auto& [path, bytes] : secrets) EXPECT_TRUE(read_all(path) == bytes) << path;
  EXPECT_TRUE(fs::exists(c->data() / "servrec.dat"));
  EXPECT_TRUE(fs::exists(c->data() / "instancekey.txt"));
  EXPECT_TRUE(fs::exists(c->data() / "client" / "dsm.sys"));
  EXPECT_FALSE(fs::exists(c->data() / "nc_x.txt"));
  const std::string errors = c->errors();
  // The log must also give the right reason: a way out of the folder is reported as such, even
  // when it ends at one of the collector's own files.
  EXPECT_NE(errors.find("Y/C refused \"../settings.dat\" : the name leads out of its folder"), std::string::npos);
  EXPECT_NE(errors.find("Y/C refused \"qorv_alert.cmd\" : the name is one of the collector's own files"),
            std::string::npos);
  EXPECT_NE(errors.find("P/N refused \"locsetrec.dat\" : the name is one of the collector's own files"),
            std::string::npos);
}

}  // namespace
}  // namespace qorv::core
