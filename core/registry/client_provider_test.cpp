// The command channel's invocation per slot: side, program, folder, environment, stanza.
#include "core/registry/client_provider.h"

#include <gtest/gtest.h>

#include "core/registry/registry_test_fixture.h"

namespace qorv::core {
namespace {

// Stores a setup and server records, then checks what a command for a given slot would be run
// with. The two sides get different folders and environments in configured(), so a mix-up between
// them fails a comparison. Each test calls set_client_setup again after changing its local copy,
// because the provider reads only the stored one.
class ClientProviderTest : public RegistryTest {
 protected:
  ClientSetup configured() {
    ClientSetup s;
    s.detected = true;
    s.admin_client = "/opt/ba/bin/dsmadmc";
    s.builtin_dir = "/data/client/";
    s.apppathssl = "/data/ssl/";
    s.envblock = {"DSM_DIR=/data/client"};
    s.sslenvblock = {"DSM_DIR=/data/ssl", "PATH=/kit/bin:/kit/lib64"};
    s.ptflevel = "8.1.10.0";
    return s;
  }
};

TEST_F(ClientProviderTest, SslOrIpv6OrTheExternalClientForAllTakeTheExternalSide) {
  ClientSetup s = configured();
  s.optflag = true;
  s.optname = "qorvane.opt";
  set_client_setup(s);
  tservrec plain = server("PLAIN");
  tservrec ssl = server("SSL");
  ssl.ssl() = 1;
  tservrec v6 = server("V6");
  v6.ipv6() = 1;
  servarr().set(0, plain);
  servarr().set(3, ssl);
  servarr().set(4, v6);

  const ClientInvocation p = registry_client_invocation(0);
  EXPECT_TRUE(p.configured);
  EXPECT_FALSE(p.external);
  EXPECT_EQ(p.program, "/opt/ba/bin/dsmadmc");
  EXPECT_EQ(p.working_dir, "/data/client/");
  EXPECT_EQ(p.env, s.envblock);
  EXPECT_EQ(p.stanza, "SLOT_0");
  EXPECT_EQ(p.optfile, "qorvane.opt");
  EXPECT_EQ(p.client_level, 8190);
  for (int slot : {3, 4}) {
    const ClientInvocation e = registry_client_invocation(slot);
    EXPECT_TRUE(e.external) << slot;
    EXPECT_EQ(e.working_dir, "/data/ssl/");
    EXPECT_EQ(e.env, s.sslenvblock);
    EXPECT_EQ(e.program, "/opt/ba/bin/dsmadmc");  // one client for both sides
  }
  // Slot 0 still holds the plain server, so only this flag can move it to the external side.
  s.useextclient = true;
  s.optflag = false;
  set_client_setup(s);
  EXPECT_TRUE(registry_client_invocation(0).external);
  EXPECT_EQ(registry_client_invocation(0).optfile, "");
}

TEST_F(ClientProviderTest, WithoutAClientNothingIsConfigured) {
  ClientSetup s = configured();
  s.admin_client.clear();
  s.client_problem = "no administrative client is named in platform.conf (admin_client)";
  set_client_setup(s);
  // detected is still true here, so the reason must come from the client check.
  ClientInvocation inv = registry_client_invocation(0);
  EXPECT_FALSE(inv.configured);
  EXPECT_EQ(inv.reason, s.client_problem);
  EXPECT_FALSE(registry_client_invocation(31).configured);
  // A default setup has detected false, which stops the call before the client is looked at.
  set_client_setup(ClientSetup{});
  EXPECT_FALSE(registry_client_invocation(0).configured);
}

}  // namespace
}  // namespace qorv::core
