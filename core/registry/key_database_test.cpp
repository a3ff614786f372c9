// The key-database operations: the tool's argument vectors, the refusals, the password in the
// secrets folder, and the whole round with the stand-in key tool.
#include "core/registry/key_database.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/registry/registry_test_fixture.h"
#include "platform/process/process_runner.h"
#include "platform/secrets/secret_store.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;
using Argv = std::vector<std::string>;

// Two replacements for the kit's tool serve these tests. RecordingRunner answers in process: it
// keeps each launch and its deadline and returns preset output, so a test can read what do_gsk7
// would have started, and an empty specs shows that nothing ran. use_standin instead points the
// setup at an executable in the build folder and leaves the process runner alone, so files really
// change on disk. In both cases the gsk helper drives do_gsk7. The chosen runner is process-wide,
// and the fixture's destructor therefore unsets it.
class RecordingRunner : public platform::ProcessRunner {
 public:
  platform::RunResult run(const platform::ProcessSpec& launch, const platform::RunOptions& opt) override {
    specs.push_back(launch);
    deadline_ms = opt.deadline_ms;
    // Reports the same pid as the result does, so that addpid and delpid in do_gsk7 act on one
    // entry.
    if (opt.on_started) opt.on_started(4242);
    platform::RunResult r;
    r.started = true;
    r.pid = 4242;
    r.output = output;
    return r;
  }
  // The interface requires this method; it fails with -1 because nothing here should start a
  // detached process.
  int spawn_detached(const platform::ProcessSpec&, platform::ExitHandler, std::string* error) override {
    if (error) *error = "not here";
    return -1;
  }
  std::vector<platform::ProcessSpec> specs;
  int64_t deadline_ms = 0;
  std::string output;
};

class KeyDatabaseTest : public RegistryTest {
 protected:
  // Gives every test a known timeout, a kit that counts as installed and one server. TSM1 sits in
  // slot 2 and is in use, so serverindex finds it, while a name like OTHER is unknown.
  KeyDatabaseTest() {
    tsetrec r;
    r.command_timeout_minutes() = 15;
    setrec().set(r);
    ClientSetup s = client_setup();
    s.detected = true;
    s.gskstatus = 1;
    s.gskcommand = "/kit/bin/gsk8capicmd_64";
    s.sslenvblock = {"DSM_DIR=/x", "PATH=/kit/bin:/kit/lib64"};
    set_client_setup(s);
    servarr().set(2, server("TSM1"));
  }
  // The runner is a member and dies with the fixture, so the process-wide pointer to it must be
  // dropped here.
  ~KeyDatabaseTest() override { platform::set_process_runner(nullptr); }
  void use_fake() { platform::set_process_runner(&runner); }
  // The stand-in tool as the kit's.
  void use_standin() {
    ClientSetup s = client_setup();
    // The path must be absolute: do_gsk7 refuses any other, and the tool is started in the client
    // folder.
    s.gskcommand = fs::absolute(testing::build_dir() / "standin" / "gsk8capicmd_64").string();
    s.sslenvblock = {"PATH=/usr/bin"};
    set_client_setup(s);
  }
  std::vector<std::string> gsk(const std::string& cmd, const std::string& serv) {
    // The old line shows that do_gsk7 empties the vector even when it runs nothing.
    std::vector<std::string> res{"left over"};
    do_gsk7("0 77", cmd, serv, res);
    return res;
  }
  static bool holds(const std::vector<std::string>& lines, const std::string& text) {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  RecordingRunner runner;
};

// The cases show how a name becomes a label. 5 and 8 wrap any plain name, so the unknown OTHER
// becomes QORV_1_OTHER. 6 and 7 wrap only a known server: "tsm1" matches TSM1 but keeps its own
// spelling, and "Some CA label" is passed on unchanged.
TEST_F(KeyDatabaseTest, EachOperationHasItsArgumentVector) {
  const std::string d = dir.str();
  struct Case {
    const char* cmd;
    const char* serv;
    Argv argv;
  };
  const Case cases[] = {
      {"2", "dummy", {"-keydb", "-create", "-db", "dsmcert.kdb", "-populate", "-pw", "PW", "-stash"}},
      {"3", "", {"-keydb", "-delete", "-db", "dsmcert.kdb", "-stashed"}},
      {"4", "", {"-cert", "-list", "-db", "dsmcert.kdb", "-stashed"}},
      {"5", "TSM1", {"-cert", "-add", "-db", "dsmcert.kdb", "-stashed", "-label", "QORV_1_TSM1", "-file",
                     d + "TSM1/cert.arm", "-format", "ascii", "-trust", "enable"}},
      {"8", "OTHER", {"-cert", "-add", "-db", "dsmcert.kdb", "-stashed", "-label", "QORV_1_OTHER", "-file",
                      d + "OTHER/cert256.arm", "-format", "ascii", "-trust", "enable"}},
      {"6", "tsm1", {"-cert", "-delete", "-db", "dsmcert.kdb", "-stashed", "-label", "QORV_1_tsm1"}},
      {"6", "Some CA label", {"-cert", "-delete", "-db", "dsmcert.kdb", "-stashed", "-label", "Some CA label"}},
      {"7", "QORV_2_TSM9", {"-cert", "-details", "-db", "dsmcert.kdb", "-stashed", "-label", "QORV_2_TSM9"}},
      {"9", "TSM1", {}},
  };
  for (const auto& c : cases) {
    std::string err;
    auto args = gsk_arguments(c.cmd, c.serv, "PW", &err);
    // Holds for "9" as well: an unknown digit gives an empty vector, and nullopt is kept for
    // refusals.
    ASSERT_TRUE(args) << c.cmd << " " << err;
    EXPECT_EQ(*args, c.argv) << c.cmd << " " << c.serv;
  }
}

// Each request is made twice, first to gsk_arguments for the exact reason and then through
// do_gsk7, which must return that reason as its single error line.
TEST_F(KeyDatabaseTest, NamesThatCouldNameAnotherFileOrAnOptionAreRefused) {
  struct Case {
    const char* cmd;
    std::string serv;
    const char* why;
  };
  const Case cases[] = {
      {"5", "../../etc/x", "the server name is not a plain name"},
      {"5", "a b", "the server name is not a plain name"},
      {"8", "", "the server name is not a plain name"},
      {"8", "/abs", "the server name is not a plain name"},
      {"6", "-db", "a certificate label may not begin with \"-\""},
      {"7", "", "no certificate label was given"},
      {"7", "two\nlines", "a certificate label may not hold control characters"},
  };
  use_fake();
  for (const auto& c : cases) {
    std::string err;
    EXPECT_FALSE(gsk_arguments(c.cmd, c.serv, "PW", &err)) << c.serv;
    EXPECT_EQ(err, c.why);
    EXPECT_EQ(gsk(c.cmd, c.serv), std::vector<std::string>{"Error: " + err});
  }
  // No launch was recorded, so each refusal came before the runner was called.
  EXPECT_TRUE(runner.specs.empty());
}

TEST_F(KeyDatabaseTest, RunsTheToolOnTheExternalSideAndReturnsItsLines) {
  use_fake();
  // The sample has a carriage return to drop and the UTF-8 pair C3 A4, which must come back as the
  // single CP1252 byte E4.
  runner.output = "Certificates found\r\n!\tQORV_1_TSM1 \xC3\xA4\n";
  const auto res = gsk("4", "");
  const std::vector<std::string> want = {"Certificates found", "!\tQORV_1_TSM1 \xE4"};
  EXPECT_EQ(res, want);
  ASSERT_EQ(runner.specs.size(), 1u);
  const auto& launch = runner.specs[0];
  EXPECT_EQ(launch.argv.front(), "/kit/bin/gsk8capicmd_64");
  // The tool's path and the five arguments of operation 4.
  EXPECT_EQ(launch.argv.size(), 6u);
  EXPECT_EQ(launch.env, client_setup().sslenvblock);
  EXPECT_EQ(launch.working_dir, client_setup().apppathssl);
  EXPECT_EQ(runner.deadline_ms, 15 * 60000);
  EXPECT_TRUE(traced("0 77 Entering do_gsk7"));
  EXPECT_TRUE(traced("0 77 Leaving do_gsk7"));
}

TEST_F(KeyDatabaseTest, ThePasswordIsMadeOnceAndNeverTraced) {
  use_fake();
  gsk("2", "dummy");
  gsk("2", "dummy");
  ASSERT_EQ(runner.specs.size(), 2u);
  // The vector is tool, "-keydb", "-create", "-db", file name, "-populate", "-pw", password, so
  // the password has index 7.
  const std::string pw = runner.specs[0].argv.at(7);
  EXPECT_EQ(runner.specs[0].argv.at(6), "-pw");
  EXPECT_GE(pw.size(), 20u);
  // The second create finds the stored entry and must reuse it.
  EXPECT_EQ(runner.specs[1].argv.at(7), pw);
  EXPECT_EQ(platform::SecretStore(dir.str() + "secrets/").get(kKeyDatabaseSecret), pw);
  EXPECT_EQ(tracefile().find(pw), std::string::npos);
  EXPECT_TRUE(traced("-pw xxx -stash"));
  // The client folder is the tool's working folder, so its files are searched for the password
  // too.
  for (const auto& e : fs::directory_iterator(dir / "client"))
    EXPECT_EQ(testing::read_all(e.path()).find(pw), std::string::npos) << e.path();
}

TEST_F(KeyDatabaseTest, WithoutAKitOrAnotherDigitNothingRuns) {
  use_fake();
  // A digit outside 2 to 8 and an empty one both give no lines at all, unlike a missing kit, which
  // gives an error line.
  EXPECT_TRUE(gsk("1", "TSM1").empty());
  EXPECT_TRUE(gsk("", "TSM1").empty());
  ClientSetup s = client_setup();
  s.gskcommand.clear();  // a kit without a known tool folder
  set_client_setup(s);
  const std::vector<std::string> missing = {
      "Error: The GSK kit does not seem to be installed correctly or is missing entirely"};
  EXPECT_EQ(gsk("4", ""), missing);
  // Either cause, no tool path or a status of zero, returns the same line to the caller; the trace
  // tells them apart.
  s.gskstatus = 0;
  set_client_setup(s);
  EXPECT_EQ(gsk("4", ""), missing);
  EXPECT_TRUE(traced("0 77 leaving do_gsk7 because gskstatus is zero"));
  EXPECT_TRUE(runner.specs.empty());

  create_key_database_and_option_file();  // no kit: only the option file
  EXPECT_FALSE(has("client/dsmcert.kdb"));
  EXPECT_TRUE(has("client/dsm.opt"));
}

TEST_F(KeyDatabaseTest, TheWholeRoundWithTheStandInTool) {
  use_standin();
  // The create step returns no lines on success, which is why the trace below says "gave no
  // result".
  create_key_database_and_option_file();
  EXPECT_TRUE(has("client/dsmcert.kdb"));
  EXPECT_TRUE(has("client/dsm.opt"));
  EXPECT_TRUE(traced(">>> initial create will now create the key database"));
  EXPECT_TRUE(traced(">>> initial create database create gave no result"));
  create_key_database_and_option_file();  // both there: nothing again
  // The first and last positions are equal only if the line occurs once, so the second call did
  // not create the database again.
  EXPECT_EQ(tracefile().find(">>> initial create will now create the key database"),
            tracefile().rfind(">>> initial create will now create the key database"));

  auto list = gsk("4", "");
  EXPECT_EQ(list.at(0), "Certificates found");
  EXPECT_TRUE(holds(list, "Stand-in Root Certification Authority"));

  // Operation 5 reads cert.arm from the server's own folder under the data folder, so the folder
  // has to exist first.
  fs::create_directories(dir / "TSM1");
  testing::write_all(dir / "TSM1" / "cert.arm", "-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n");
  EXPECT_TRUE(gsk("5", "TSM1").empty());
  EXPECT_TRUE(holds(gsk("4", ""), "QORV_1_TSM1"));
  EXPECT_TRUE(holds(gsk("7", "TSM1"), "Label : QORV_1_TSM1"));
  // Only cert.arm was written. The tool does run here, and its complaint arrives as an ordinary
  // output line.
  EXPECT_TRUE(holds(gsk("8", "TSM1"), "cert256.arm cannot be read"));  // the tool's own failure

  EXPECT_TRUE(gsk("6", "Stand-in Root Certification Authority").empty());  // no server: the label itself
  // Listing again after each delete shows that the label left the database, since a successful
  // delete returns nothing.
  EXPECT_FALSE(holds(gsk("4", ""), "Stand-in Root Certification Authority"));
  EXPECT_TRUE(gsk("6", "TSM1").empty());
  EXPECT_FALSE(holds(gsk("4", ""), "QORV_1_TSM1"));

  EXPECT_TRUE(gsk("3", "").empty());
  EXPECT_FALSE(has("client/dsmcert.kdb"));
  // With the database gone the tool still starts, and the message comes from the tool itself.
  EXPECT_TRUE(holds(gsk("4", ""), "does not exist or cannot be read"));
}

}  // namespace
}  // namespace qorv::core
