// The detection of the client and the kit, the side decision and the two environments.
#include "core/registry/client_detection.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "core/registry/registry_test_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;

class ClientDetectionTest : public RegistryTest {
 protected:
  // An installed client in a folder of its own; runnable unless told otherwise.
  std::string install_client(bool runnable = true) {
    fs::create_directories(dir / "opt" / "ba" / "bin");
    const fs::path p = dir / "opt" / "ba" / "bin" / "dsmadmc";
    // Detection only looks at the file's type and permissions, so a script with nothing but its
    // first line is enough.
    testing::write_all(p, "#!/bin/sh\n");
    ::chmod(p.c_str(), runnable ? 0755 : 0644);
    return p.string();
  }
  ClientFacts facts() {
    ClientFacts f;
    f.client_dir = env().builtin_client_dir;
    // Points to a folder that does not exist. The default would find a kit really installed on the
    // test machine and change the results.
    f.kit_home = dir.str() + "nokit/";
    return f;
  }
  // Returns a marker for a missing name, so that it can be told from a name set to an empty value.
  static std::string value_of(const std::vector<std::string>& env, const std::string& name) {
    for (const auto& e : env)
      if (e.rfind(name + "=", 0) == 0) return e.substr(name.size() + 1);
    return "<none>";
  }
};

TEST_F(ClientDetectionTest, TheConfiguredClientIsTheExternalOne) {
  ClientFacts f = facts();
  f.admin_client = install_client();
  f.client_level = "8.1.2.0";
  ClientSetup s;
  dosslinit(f, s);
  EXPECT_TRUE(s.detected);
  EXPECT_TRUE(s.useextclient);
  EXPECT_TRUE(s.client_problem.empty());
  EXPECT_EQ(s.extclientpath, dir.str() + "opt/ba/bin/");
  EXPECT_EQ(s.ptflevel, "8.1.2.0");
  EXPECT_EQ(s.dsmadmcversint, 8120);
  EXPECT_EQ(s.dsmadmcstatus, "Using external dsmadmc, version 8.1.2.0");
  EXPECT_EQ(s.builtin_dir, env().builtin_client_dir);
  EXPECT_EQ(s.apppathssl, env().builtin_client_dir);
  EXPECT_TRUE(traced(">>> dosslinit using external dsmadmc, version 8.1.2.0"));
  EXPECT_TRUE(traced(">>> dsmadmcversint=8120"));
}

// Two different ways lead to the built-in side: the marker file beside a working client, and a
// client that is missing or cannot be run. Only the second leaves a problem text.
TEST_F(ClientDetectionTest, IntdsmOrNoUsableClientGiveTheBuiltInSide) {
  ClientFacts f = facts();
  f.admin_client = install_client();
  f.client_level = "8.1.4.0";
  f.intdsm = true;
  ClientSetup s;
  dosslinit(f, s);
  EXPECT_FALSE(s.useextclient);
  EXPECT_TRUE(s.client_problem.empty());  // the client still runs, for the built-in side
  EXPECT_EQ(s.ptflevel, "0");
  EXPECT_EQ(s.dsmadmcstatus, "Using builtin 5.2 dsmadmc because file intdsm.txt is present");
  EXPECT_TRUE(traced(">>> dosslinit Using builtin 5.2 dsmadmc because file intdsm.txt is present"));

  struct Case {
    std::string program;
    std::string problem;
  };
  // Building this table calls install_client(false), which takes the run permission from the same
  // file the first part used. Without any execute bit the check fails on Linux even for root.
  const Case cases[] = {{"", "no administrative client is named in platform.conf"},
                        {dir.str() + "missing/dsmadmc", "cannot be run: it does not exist"},
                        {install_client(false), "cannot be run: it may not be run"}};
  for (const auto& c : cases) {
    f = facts();
    f.admin_client = c.program;
    dosslinit(f, s);
    EXPECT_FALSE(s.useextclient) << c.program;
    EXPECT_NE(s.client_problem.find(c.problem), std::string::npos) << s.client_problem;
    EXPECT_EQ(s.dsmadmcstatus, "Could not find external dsmadmc, using builtin 5.2 dsmadmc");
    // The first detection filled this folder in the same setup, so an empty value shows that each
    // run starts afresh.
    EXPECT_EQ(s.extclientpath, "");
  }
  EXPECT_TRUE(traced(">>> dosslinit could not find external dsmadmc, using builtin 5.2 dsmadmc"));
}

// Status 1 stands for a kit named in the configuration and 2 for one found in its usual folder; 0
// means none.
TEST_F(ClientDetectionTest, TheKitFromTheConfigurationOrItsUsualFolder) {
  fs::create_directories(dir / "kit" / "bin");
  fs::create_directories(dir / "kit" / "lib64");
  struct Case {
    int version;
    std::string tools, libs, home;
    bool is64;
    int status;
    std::string command, libpath;
  };
  const std::string k = dir.str() + "kit/";
  // The rows vary one thing at a time: folders given with and without a final slash lead to the
  // same paths, a version without folders keeps status 1 but names no tool, and the usual folder
  // always counts as version 8. is64 changes only the end of the tool's name.
  const Case cases[] = {
      {9, k + "bin", k + "lib64", "", true, 1, k + "bin/gsk9capicmd_64", k + "lib64"},
      {8, k + "bin/", k + "lib64/", "", false, 1, k + "bin/gsk8capicmd", k + "lib64"},
      {7, "", "", "", true, 1, "", ""},
      {0, "", "", k, true, 2, k + "bin/gsk8capicmd_64", k + "lib64"},
      {0, "", "", k, false, 2, k + "bin/gsk8capicmd", k + "lib64"},
      {0, "", "", dir.str() + "nokit/", true, 0, "", ""},
  };
  for (const auto& c : cases) {
    ClientFacts f = facts();
    f.kit_version = c.version;
    f.kit_tool_dir = c.tools;
    f.kit_lib_dir = c.libs;
    f.kit_home = c.home;
    f.is64 = c.is64;
    ClientSetup s;
    dosslinit(f, s);
    EXPECT_EQ(s.gskstatus, c.status) << c.version << " " << c.home;
    EXPECT_EQ(s.gskcommand, c.command) << c.version << " " << c.home;
    EXPECT_EQ(s.gsklibpath, c.libpath) << c.version << " " << c.home;
  }
  // The trace is searched after the loop, as these lines come from different rows of the table.
  EXPECT_TRUE(traced(">>> dosslinit found version gsk9"));
  EXPECT_TRUE(traced(">>> dosslinit libpath 1 : " + k + "lib64"));
  EXPECT_TRUE(traced(">>> dosslinit could not find gsk libpath"));
  EXPECT_TRUE(traced(">>> dosslinit could not find gsk installpath"));
  EXPECT_TRUE(traced(">>> dosslinit libpath 2 : " + k + "lib64"));
  EXPECT_TRUE(traced(">>> dosslinit installpath 2 : " + k + "bin/"));
  EXPECT_TRUE(traced(">>> dosslinit could not find either gsk7 or 8 or 9 the old fashioned way"));
  EXPECT_TRUE(traced(">>> dosslinit gskstatus=2 gsk command  : " + k + "bin/gsk8capicmd_64"));
}

TEST_F(ClientDetectionTest, TheSideDecisionPicksTheOptionFile) {
  struct Case {
    bool external;
    const char* level;
    bool optflag;
    const char* optname;
    const char* optfilepart;
  };
  const Case cases[] = {
      {true, "7.1.8.0", true, "qorvane.opt", " -optfile=qorvane.opt"},
      {true, "8.1.2.0", false, "dsm.opt", ""},
      {true, "8.1.4.0", true, "qorvane.opt", " -optfile=qorvane.opt"},
      {true, "7.1.7.300", false, "dsm.opt", ""},
      {false, "8.1.4.0", false, "dsm.opt", ""},  // intdsm.txt, or no client
      {true, "0", false, "dsm.opt", ""},
  };
  for (const auto& c : cases) {
    ClientSetup s;
    // The decision reads only these two fields, so no detection has to run first.
    s.useextclient = c.external;
    s.ptflevel = c.level;
    decide_client_sides(s);
    EXPECT_EQ(s.optflag, c.optflag) << c.level;
    EXPECT_EQ(s.optname, c.optname) << c.level;
    EXPECT_EQ(s.optfilepart, c.optfilepart) << c.level;
  }
}

TEST_F(ClientDetectionTest, EnvironmentsSetTheirNamesOnceSortedAndTheKitPaths) {
  ClientSetup s;
  // The two folders differ here, although dosslinit sets both alike, so a value taken from the
  // wrong side would show.
  s.builtin_dir = "/data/client/";
  s.apppathssl = "/data/ssl/";
  s.optname = "qorvane.opt";
  s.gskinstallpath = "/kit/bin/";
  s.gsklibpath = "/kit/lib64";
  // Each entry has its purpose: PATH and DSM_DIR are to be replaced, HOME and ZED kept and sorted
  // around the new names, and the last two dropped because they lack a "=" or a name.
  const std::vector<std::string> own = {"PATH=/usr/bin", "HOME=/root", "DSM_DIR=/old", "ZED=1", "NOEQUALS", "=odd"};
  build_environments(own, s);

  const std::vector<std::string> want = {"DSM_CONFIG=/data/client/qorvane.opt", "DSM_DIR=/data/client",
                                         "DSM_LOG=/data/client/log", "HOME=/root", "PATH=/usr/bin", "ZED=1"};
  EXPECT_EQ(s.envblock, want);
  // PATH holds the kit's tool folder without its final slash, then the library folder; "/usr/bin"
  // is gone on this side but still stands in the built-in block above.
  const std::vector<std::string> ssl = {"DSM_CONFIG=/data/ssl/qorvane.opt", "DSM_DIR=/data/ssl",
                                        "DSM_LOG=/data/ssl/log", "HOME=/root", "LD_LIBRARY_PATH=/kit/lib64",
                                        "PATH=/kit/bin:/kit/lib64", "ZED=1"};
  EXPECT_EQ(s.sslenvblock, ssl);
  EXPECT_TRUE(traced("SSL environment PATH has been set to  : /kit/bin:/kit/lib64"));

  // Without a kit folder the external side keeps the collector's PATH.
  s.gskinstallpath.clear();
  s.gsklibpath.clear();
  // The same setup is built again. Both blocks must start from the process's own list, for a block
  // that started from the former result would still carry the kit's PATH and LD_LIBRARY_PATH.
  build_environments(own, s);
  EXPECT_EQ(value_of(s.sslenvblock, "PATH"), "/usr/bin");
  EXPECT_EQ(value_of(s.sslenvblock, "LD_LIBRARY_PATH"), "<none>");
  // DSM_DIR comes in with the process's environment and is set once for each side, yet only one
  // entry may be left.
  EXPECT_EQ(std::count_if(s.sslenvblock.begin(), s.sslenvblock.end(),
                          [](const std::string& e) { return e.rfind("DSM_DIR=", 0) == 0; }),
            1);
}

}  // namespace
}  // namespace qorv::core
