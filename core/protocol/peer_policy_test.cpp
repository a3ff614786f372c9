// The peer rules of the command port, with injected addresses and socket owners.
#include "core/protocol/peer_policy.h"

#include <gtest/gtest.h>
#include <unistd.h>

namespace qorv::core {
namespace {

TEST(PeerPolicy, LoopbackAddresses) {
  for (const char* a : {"127.0.0.1", "127.0.0.2", "127.255.255.254", "::1", "::ffff:127.0.0.1", "::1%lo"})
    EXPECT_TRUE(is_loopback_address(a)) << a;
  for (const char* a : {"10.0.0.1", "128.0.0.1", "::2", "::ffff:10.0.0.1", "::", "0.0.0.0", "", "localhost", "1.2.3"})
    EXPECT_FALSE(is_loopback_address(a)) << a;
  EXPECT_TRUE(same_address("127.0.0.1", "::ffff:127.0.0.1"));
  EXPECT_TRUE(same_address("fe80::1%eth0", "fe80::1"));
  EXPECT_FALSE(same_address("127.0.0.1", "127.0.0.2"));
  EXPECT_FALSE(same_address("x", "x"));
}

TEST(PeerPolicy, Verdicts) {
  PeerRules open;            // default: loopback only, users 0 and 1000
  open.users = {0, 1000};
  PeerRules listed = open;   // an allow-list that names one loopback and one remote address
  listed.allow = {"127.0.0.1", "192.0.2.7"};
  struct Case {
    const PeerRules* rules;
    const char* addr;
    std::optional<uid_t> uid;
    bool served;
  } cases[] = {
      {&open, "127.0.0.1", 1000, true},
      {&open, "::ffff:127.0.0.1", 0, true},
      {&open, "::1", 1000, true},
      {&open, "127.0.0.1", 65534, false},         // another local user
      {&open, "127.0.0.1", std::nullopt, false},  // owner unknown
      {&open, "192.0.2.7", std::nullopt, false},  // remote without an allow-list
      {&listed, "192.0.2.7", std::nullopt, true},
      {&listed, "::ffff:192.0.2.7", std::nullopt, true},
      {&listed, "192.0.2.8", std::nullopt, false},
      {&listed, "127.0.0.1", 1000, true},
      {&listed, "127.0.0.2", 1000, false},        // the allow-list applies to loopback peers too
      {&listed, "127.0.0.1", 65534, false},       // and the user rule still holds
  };
  for (const auto& c : cases) {
    PeerVerdict v = judge_peer(c.addr, c.uid, *c.rules);
    EXPECT_EQ(v.served, c.served) << c.addr << " " << (c.uid ? static_cast<long>(*c.uid) : -1L) << " " << v.reason;
    EXPECT_EQ(v.reason.empty(), c.served) << c.addr;
  }
}

TEST(PeerPolicy, RulesFromTheConfiguration) {
  platform::PlatformConfig cfg;
  cfg.allow = {"10.1.1.1"};
  cfg.allow_users = {"root", "no-such-user-here"};
  std::vector<std::string> unknown;
  PeerRules r = peer_rules_of(cfg, &unknown);
  EXPECT_EQ(r.allow, cfg.allow);
  EXPECT_TRUE(r.users.count(0));
  EXPECT_TRUE(r.users.count(::geteuid()));
  EXPECT_EQ(unknown, std::vector<std::string>{"no-such-user-here"});
}

}  // namespace
}  // namespace qorv::core
