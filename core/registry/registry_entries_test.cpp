// The start-up steps through the core entry points: detection from platform.conf, the client
// folder and environments, the key database with the stand-in tool, and the calls passed on.
#include "core/registry/registry_entries.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "core/registry/registry_test_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;

// Runs the three start-up steps in their real order on a small client installation built in the
// temporary folder, then checks the stored setup, both environments and the files in the client
// folder. It is one long test because each step uses what the one before it stored.
class RegistryEntriesTest : public RegistryTest {};

TEST_F(RegistryEntriesTest, StartUpStepsFromThePlatformConfiguration) {
  fs::create_directories(dir / "ba");
  const fs::path client = dir / "ba" / "dsmadmc";
  // A one-line script stands for the client program; the chmod below makes it executable.
  testing::write_all(client, "#!/bin/sh\n");
  ::chmod(client.c_str(), 0755);
  fs::create_directories(dir / "ba" / "en_US");
  fs::create_directories(dir / "kitlib");
  // Made absolute because do_gsk7 accepts no relative tool path.
  const std::string tools = fs::absolute(testing::build_dir() / "standin").string();
  testing::write_all(dir / "platform.conf", "admin_client = " + client.string() +
                                                "\nclient_level = 8.1.4.0\nkit_version = 8\nkit_tool_dir = " + tools +
                                                "\nkit_lib_dir = " + dir.str() + "kitlib\n");
  // Placed before the steps run, so its absence afterwards shows that the environment step removed
  // it.
  testing::write_all(dir / "client" / "dsmcrash.dmp", "old dump");
  tservrec r = server("TSM1");
  // Makes the stanza in dsm.sys carry "SSL Yes"; the record's slot 0 gives the name SLOT_0.
  r.ssl() = 1;
  servarr().set(0, r);

  registry_detect_admin_client();
  registry_setup_client_environment();
  const ClientSetup s = client_setup();
  EXPECT_TRUE(s.useextclient);
  EXPECT_EQ(s.optname, "qorvane.opt");
  EXPECT_EQ(s.optfilepart, " -optfile=qorvane.opt");
  EXPECT_EQ(s.gskstatus, 1);
  EXPECT_EQ(s.gskcommand, tools + "/gsk8capicmd_64");
  EXPECT_EQ(env().apppathssl, dir.str() + "client/");
  // The tool folder comes first in PATH and the library folder second.
  EXPECT_NE(std::find(s.sslenvblock.begin(), s.sslenvblock.end(), "PATH=" + tools + ":" + dir.str() + "kitlib"),
            s.sslenvblock.end());
  EXPECT_NE(std::find(s.envblock.begin(), s.envblock.end(), "DSM_CONFIG=" + dir.str() + "client/qorvane.opt"),
            s.envblock.end());
  EXPECT_FALSE(has("client/dsmcrash.dmp"));
  // The en_US folder made next to the client program must appear in the client folder as a link.
  EXPECT_TRUE(fs::is_symlink(dir / "client" / "en_US"));
  EXPECT_NE(file("client/dsm.sys").find("SErvername  SLOT_0\n"), std::string::npos);
  EXPECT_NE(file("client/dsm.sys").find("   SSL                Yes\n"), std::string::npos);
  EXPECT_TRUE(traced(">>> initial create setting up environment"));

  registry_create_key_database_and_option_file();
  EXPECT_TRUE(has("client/dsmcert.kdb"));
  // The option file takes the name the setup chose, not a fixed dsm.opt.
  EXPECT_TRUE(has("client/qorvane.opt"));

  EXPECT_EQ(registry_admin_client_version(), "8140");
}

}  // namespace
}  // namespace qorv::core
