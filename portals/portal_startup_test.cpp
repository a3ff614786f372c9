// Start-up: the command line, the names, the port from the collector and the server table.
#include "portals/portal_startup.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "portals/fake_collector_test_util.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/server_table.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals {
namespace {

using testing::FakeCollector;
using testing::FakeReply;

// Only the plain rules of start-up run here, with no collector or files. The names come in two
// forms: with the last argument of app_name true, instances 2 and 3 add their number and instance
// 1 adds none; with it false the instance is ignored, and the administrator portal becomes
// "MyApp".
TEST(PortalStartup, CommandLineAndNames) {
  EXPECT_EQ(parse_portal_args({}).instance, 1);
  EXPECT_EQ(parse_portal_args({"2", "--data-dir", "/d"}).instance, 2);
  EXPECT_EQ(parse_portal_args({"2", "--data-dir", "/d"}).data_dir, "/d");
  EXPECT_EQ(parse_portal_args({"abc"}).instance, 1);
  EXPECT_FALSE(parse_portal_args({"4"}).error.empty());
  EXPECT_FALSE(parse_portal_args({"--port"}).error.empty());
  EXPECT_TRUE(running_as_service(PortalKind::Customer, "/opt/q/qorvmgr_cweb"));
  // The whole basename has to match the name for that kind, so neither a ".old" suffix nor the
  // other portal's program name counts as installed.
  EXPECT_FALSE(running_as_service(PortalKind::Customer, "/opt/q/qorvmgr_cweb.old"));
  EXPECT_FALSE(running_as_service(PortalKind::Admin, "/opt/q/qorvmgr_cweb"));
  EXPECT_EQ(app_name(PortalKind::Customer, 2, true), "QorvaneCusweb2");
  EXPECT_EQ(app_name(PortalKind::Admin, 3, true), "QorvaneAdmweb3");
  EXPECT_EQ(app_name(PortalKind::Admin, 1, true), "QorvaneAdmweb");
  EXPECT_EQ(app_name(PortalKind::Customer, 2, false), "QorvaneCusweb");
  EXPECT_EQ(app_name(PortalKind::Admin, 2, false), "MyApp");
  EXPECT_EQ(portal_datapath("/opt/q/", 2, ""), "/opt/q/instance2/");
  EXPECT_EQ(portal_datapath("/opt/q/", 1, ""), "/opt/q/");
  EXPECT_EQ(default_web_port(PortalKind::Customer, 2), 1949);
  EXPECT_EQ(default_web_port(PortalKind::Admin, 3), 1946);
}

TEST(PortalStartup, TraceHeader) {
  qorv::testing::TempDir dir;
  // An empty file is enough as the marker, since its presence alone turns tracing on.
  qorv::testing::write_all(dir / "trace", "");
  PortalTrace trace;
  PortalArgs a = parse_portal_args({"2"});
  ASSERT_TRUE(start_trace(trace, PortalKind::Admin, dir.str(), a));
  const std::string t = qorv::testing::read_all(dir / "qorva_trace2.txt");
  // Each searched line starts with the two blanks that dotrace puts after its stamp and ends with
  // its line end, so the full text is checked without depending on the time.
  for (const char* line : {"  ----------------------------------------\r\n", "  Starting Aweb trace from initial startup\r\n",
                           "  Start param : 2\r\n", "  Instance : 2\r\n", "  Version : 63\r\n"})
    EXPECT_NE(t.find(line), std::string::npos) << line;
  // Without the marker the file is made and stays empty.
  qorv::testing::TempDir quiet;
  PortalTrace t2;
  ASSERT_TRUE(start_trace(t2, PortalKind::Customer, quiet.str(), a));
  EXPECT_EQ(qorv::testing::read_all(quiet / "qorvc_trace2.txt"), "");
}

// The four bytes go lowest first: 2051 is 0x0803 and becomes 03 08 00 00. The cast to unsigned
// keeps the shift well defined for negative values.
std::string le32(int32_t v) {
  std::string b(4, '\0');
  for (int i = 0; i < 4; ++i) b[static_cast<size_t>(i)] = static_cast<char>((static_cast<uint32_t>(v) >> (8 * i)) & 0xff);
  return b;
}

TEST(PortalStartup, PortFromTheCollectorOrTheDefault) {
  struct Case {
    FakeReply reply;
    int want;
  };
  // One usable reply, then one case for each reason to refuse: port 0, a port above 65,535, a code
  // other than 0, and code 0 with three bytes instead of four. 1951 is the customer portal's
  // default for instance 1.
  const std::vector<Case> cases = {
      {{0, le32(2051)}, 2051},
      {{0, le32(0)}, 1951},
      {{0, le32(70000)}, 1951},
      {{9994, "6.3.0.1"}, 1951},
      {{0, std::string("OK\0", 3)}, 1951},
  };
  for (const auto& c : cases) {
    // A new fake clock for each case starts the slept time at zero and spares the test the real
    // waits.
    platform::ScopedFakeClock clock;
    FakeCollector fake([&](const core::RequestFields& f) {
      EXPECT_EQ(f.p(3), "14");
      return c.reply;
    });
    ASSERT_TRUE(fake.start({"127.0.0.1"}));
    qorv::testing::TempDir dir;
    PortalTrace trace;
    trace.open((dir / "t.txt").string(), true);
    PortalClient client(PortalKind::Customer, CollectorTarget{"127.0.0.1", fake.port()}, &trace);
    EXPECT_EQ(getport(client, trace, 1), c.want);
    const bool fallback = c.want == 1951;
    // A refused reply is tried again just like a lost one, and a wait follows the last try too: 5
    // x 5,000 ms = 25,000 ms with five requests seen. A good first reply returns at once.
    EXPECT_EQ(clock->slept_ms(), fallback ? 25000 : 0);
    EXPECT_EQ(fake.seen().size(), fallback ? 5u : 1u);
    const std::string t = qorv::testing::read_all(dir / "t.txt");
    EXPECT_NE(t.find("getport setting port to " + std::to_string(c.want)), std::string::npos);
    EXPECT_EQ(t.find("getport could not get the port from the collector") != std::string::npos, fallback);
  }
}

TEST(PortalStartup, ServerNamesOnlyFromTheWholeTable) {
  // The rest stays zero, so just one entry has a name: byte 87 holds 3, the length of the text put
  // at byte 88.
  std::string image(kServerTableSize, '\0');
  image[0] = 1;
  image[87] = 3;
  image.replace(88, 3, "TSM");
  std::string reply = image;
  // The handler captures `reply` by reference, so the later assignment changes what the running
  // fake answers.
  FakeCollector fake([&](const core::RequestFields& f) {
    EXPECT_EQ(f.cmd(), "X");
    EXPECT_EQ(f.p(1), "I");
    return FakeReply{0, reply};
  });
  ASSERT_TRUE(fake.start({"127.0.0.1"}));
  PortalTrace trace;
  PortalClient client(PortalKind::Admin, CollectorTarget{"127.0.0.1", fake.port()}, &trace);
  EXPECT_EQ(load_server_names(client, trace), std::vector<std::string>{"TSM"});
  reply = std::string("OK\0", 3);
  EXPECT_TRUE(load_server_names(client, trace).empty());
}

}  // namespace
}  // namespace qorv::portals
