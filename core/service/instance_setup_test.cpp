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
    EXPECT_EQ(!cl.error.empty(), c.refused) << (c.args.empty() ? "" : c.args[0]);
    if (!c.refused) {
      EXPECT_EQ(cl.instance, c.instance);
      EXPECT_EQ(cl.data_dir, c.dir);
    }
  }
}

TEST(InstanceSetup, ByInstance) {
  ServiceEnv e;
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
  setup_instance(e, 3, "/opt/q/", "/var/lib/qorvane/three");
  EXPECT_EQ(e.client_port, 1953);
  EXPECT_EQ(e.datapath, "/var/lib/qorvane/three/");
  EXPECT_EQ(e.builtin_client_dir, "/opt/q/appfiles/");
}

TEST(Version, ShortAndFull) {
  EXPECT_EQ(parse_version("6.3.0.23").shortversion, 63);
  EXPECT_EQ(parse_version("6.3.0.23").versionnumfull, 6323);
  EXPECT_EQ(parse_version("garbage").shortversion, 1);
  EXPECT_EQ(parse_version("x.x.x.x").versionnumfull, 0);
}
