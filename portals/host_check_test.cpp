// The Host headers a portal answers.
#include "portals/host_check.h"

#include <gtest/gtest.h>

namespace qorv::portals {
namespace {

TEST(HostCheck, OwnAddressesLoopbackNameAndConfiguredNames) {
  const HostCheck h({"127.0.0.1", "::1", "192.0.2.10"}, {"Portal.Example.com"}, 1951);
  struct Case {
    const char* host;
    bool ok;
  };
  // The refused forms each break one rule: another address, another port, an unknown name, an
  // empty header, a bracket left open, text other than a port after the bracket, and a port
  // without a name.
  const Case cases[] = {
      {"127.0.0.1:1951", true},         {"127.0.0.1", true},          {"[::1]:1951", true},
      {"[0:0:0:0:0:0:0:1]:1951", true}, {"192.0.2.10:1951", true},    {"localhost:1951", true},
      {"LOCALHOST", true},              {"portal.example.com:1951", true}, {"portal.example.com.", true},
      {"127.0.0.2:1951", false},        {"127.0.0.1:80", false},      {"evil.example:1951", false},
      {"rebind.attacker.test", false},  {"", false},                  {"[::1", false},
      {"[::1]x", false},                {":1951", false},
  };
  for (const auto& c : cases) EXPECT_EQ(h.allowed(c.host), c.ok) << c.host;
  // Listening on every address: any address literal, but still no foreign name.
  const HostCheck any({"0.0.0.0"}, {}, 1951);
  EXPECT_TRUE(any.allowed("198.51.100.7:1951"));
  EXPECT_FALSE(any.allowed("localhost:1951"));
  EXPECT_FALSE(any.allowed("rebind.attacker.test:1951"));
  EXPECT_TRUE(valid_host_name("portal-1.example.com"));
  // The colon in "a:1" is refused because a configured name carries no port.
  for (const char* bad : {"", "-x", ".x", "a b", "a/b", "a:1"}) EXPECT_FALSE(valid_host_name(bad)) << bad;
}

}  // namespace
}  // namespace qorv::portals
