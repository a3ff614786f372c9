/*
 * Checks the command line rules, the values set for each instance and the version numbers, all on
 * plain values without starting a collector. The two command line tests walk tables of cases, and
 * the text streamed after a check names the case that failed.
 */
#include "core/service/instance_setup.h"

#include <gtest/gtest.h>

using namespace qorv::core;

TEST(CommandLine, InstanceRules) {
  struct Case {
    std::vector<std::string> args;
    int instance;
    bool refused;
    std::string dir;
  } cases[] = {
      {{}, 1, false, ""},
      {{"x"}, 1, false, ""},
      {{"2"}, 2, false, ""},
      {{"3", "--data-dir", "/tmp/d"}, 3, false, "/tmp/d"},
      {{"--data-dir=/srv/q", "1"}, 1, false, "/srv/q"},
      {{"7"}, 1, true, ""},
      {{"0"}, 1, true, ""},
      {{"--data-dir"}, 1, true, ""},
  };
  for (const auto& c : cases) {
    CommandLine cl = parse_command_line(c.args);
    // The first case has no words at all, so args[0] is read only when there is one.
    EXPECT_EQ(!cl.error.empty(), c.refused) << (c.args.empty() ? "" : c.args[0]);
    // A refused line's instance and folder are not compared; the 1 and "" in those rows are only
    // fillers.
    if (!c.refused) {
      EXPECT_EQ(cl.instance, c.instance);
      EXPECT_EQ(cl.data_dir, c.dir);
    }
  }
}

TEST(CommandLine, HelpVersionAndUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    bool help, version;
    std::string error;  // part of the refusal, empty when taken
  } cases[] = {
      {{"--help"}, true, false, ""},
      {{"2", "-h"}, true, false, ""},
      {{"--version"}, false, true, ""},
      {{"--verbose"}, false, false, "unknown option --verbose"},
      {{"1", "--data-dir", "/d", "-x"}, false, false, "unknown option -x"},
      {{"--data"}, false, false, "unknown option --data"},
      {{"-2"}, false, false, "is not 1, 2 or 3"},  // a number, not an option
  };
  for (const auto& c : cases) {
    CommandLine cl = parse_command_line(c.args);
    // Compared for refused lines too: both flags must stay false beside those errors.
    EXPECT_EQ(cl.help, c.help) << c.args.back();
    EXPECT_EQ(cl.version, c.version) << c.args.back();
    if (c.error.empty())
      EXPECT_EQ(cl.error, "") << c.args.back();
    else
      EXPECT_NE(cl.error.find(c.error), std::string::npos) << c.args.back() << " -> " << cl.error;
  }
  EXPECT_NE(usage_text().find("--data-dir DIR"), std::string::npos);
}

TEST(InstanceSetup, ByInstance) {
  ServiceEnv e;
  // One environment serves all three calls, since setup_instance assigns the checked fields anew
  // each time. The program folder comes once without its end slash and then with it; both must
  // give a single slash.
  setup_instance(e, 1, "/opt/q", "");
  EXPECT_EQ(e.service_name, "qorvane");
  EXPECT_EQ(e.client_port, 1955);
  EXPECT_EQ(e.datapath, "/opt/q/");
  setup_instance(e, 2, "/opt/q/", "");
  EXPECT_EQ(e.service_name, "qorvane2");
  EXPECT_EQ(e.client_port, 1954);
  EXPECT_EQ(e.default_aweb_port, 1948);
  EXPECT_EQ(e.default_cweb_port, 1949);
  EXPECT_EQ(e.datapath, "/opt/q/instance2/");
  // Being absolute, this folder comes out as given but for the end slash, whatever the test's
  // working directory.
  setup_instance(e, 3, "/opt/q/", "/var/lib/qorvane/three");
  EXPECT_EQ(e.client_port, 1953);
  EXPECT_EQ(e.datapath, "/var/lib/qorvane/three/");
  EXPECT_EQ(e.builtin_client_dir, "/opt/q/appfiles/");
}

TEST(Version, ShortAndFull) {
  EXPECT_EQ(parse_version("6.3.0.23").shortversion, 63);
  EXPECT_EQ(parse_version("6.3.0.23").versionnumfull, 6323);
  EXPECT_EQ(parse_version("garbage").shortversion, 1);
  // Four parts, none of them a number: each adds 0.
  EXPECT_EQ(parse_version("x.x.x.x").versionnumfull, 0);
}
