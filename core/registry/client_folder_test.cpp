// The client folder: dsm.sys stanzas, the links to the installed client and the option file.
#include "core/registry/client_folder.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/registry/registry_test_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;

// Checks the generated dsm.sys against hand-written text, then reads back the files, links and
// traces that the writing functions leave behind. Slots are filled through servarr(), and each
// write takes its servers from there. The relay ports sit in a static table that lives as long as
// the process, so the relay test drops both of its slots before it ends; ports left there could
// turn up in a later write.
class ClientFolderTest : public RegistryTest {};

TEST_F(ClientFolderTest, DsmSysHoldsOneStanzaPerServerInUse) {
  tservtable t{};
  t[0] = server("TSM1", "tsm1.example.com", " 1500 ");
  t[1] = server("FREE");
  // The record keeps its name but is not in use, so no stanza may appear for it, and the next
  // server must still be SLOT_2.
  t[1].inuse = 0;
  t[2] = server("SSL6", "fd00::5", "1543");
  t[2].ssl() = 1;  // SSL
  t[2].ipv6() = 1;  // IPv6
  // The address carries a line break and a whole option line. Neither may reach the text, and
  // "15x" fails on its letter, so this one server yields two problems.
  t[3] = server("BAD", "evil\n   PASSWORDDIR /tmp", "15x");
  // An empty port drops both port lines but is not reported, unlike a malformed one.
  t[4] = server("NOPORT", "10.0.0.4", "");
  ClientSetup s;
  // The blank forces quotes and the closing slash must be gone, giving "/data/my client" in each
  // stanza.
  s.apppathssl = "/data/my client/";
  std::vector<std::string> problems;
  const std::string text = dsm_sys_text(t, s, &problems);

  // The whole text is compared, so a change in option order, padding or blank lines shows up here.
  const std::string want =
      "* dsm.sys of the collector: one stanza per server in use, written anew whenever the\n"
      "* server registry changes. Edits here are lost.\n"
      "\n* TSM1\n"
      "SErvername  SLOT_0\n"
      "   COMMMethod         TCPip\n"
      "   TCPServeraddress   tsm1.example.com\n"
      "   TCPPort            1500\n"
      "   TCPADMINPort       1500\n"
      "   PASSWORDAccess     prompt\n"
      "   PASSWORDDIR        \"/data/my client\"\n"
      "\n* SSL6\n"
      "SErvername  SLOT_2\n"
      "   COMMMethod         V6TCPip\n"
      "   TCPServeraddress   fd00::5\n"
      "   TCPPort            1543\n"
      "   TCPADMINPort       1543\n"
      "   SSL                Yes\n"
      "   PASSWORDAccess     prompt\n"
      "   PASSWORDDIR        \"/data/my client\"\n"
      "\n* BAD\n"
      "SErvername  SLOT_3\n"
      "   COMMMethod         TCPip\n"
      "   PASSWORDAccess     prompt\n"
      "   PASSWORDDIR        \"/data/my client\"\n"
      "\n* NOPORT\n"
      "SErvername  SLOT_4\n"
      "   COMMMethod         TCPip\n"
      "   TCPServeraddress   10.0.0.4\n"
      "   PASSWORDAccess     prompt\n"
      "   PASSWORDDIR        \"/data/my client\"\n";
  EXPECT_EQ(text, want);
  const std::vector<std::string> why = {"server BAD : the address cannot stand in dsm.sys",
                                        "server BAD : the port is not a port number"};
  EXPECT_EQ(problems, why);
  EXPECT_EQ(stanza_name(30), "SLOT_30");
}

TEST_F(ClientFolderTest, WriteFollowsTheRegistryAndNamesItsProblems) {
  // Each character of this address is allowed; it is refused for its leading "-" alone.
  servarr().set(6, server("TSM6", "-badhost"));
  ASSERT_TRUE(write_client_stanzas());
  const std::string text = file("client/dsm.sys");
  EXPECT_NE(text.find("SErvername  SLOT_6\n"), std::string::npos);
  // The search covers the whole file, so the refused address may not appear in a comment line
  // either.
  EXPECT_EQ(text.find("-badhost"), std::string::npos);
  EXPECT_NE(file("errorlog.txt").find(">>> dsm.sys server TSM6 : the address cannot stand in dsm.sys"),
            std::string::npos);
}

TEST_F(ClientFolderTest, RelayStanzasFollowTheServersAndOutliveARegistryRewrite) {
  servarr().set(0, server("TSM0", "10.0.0.1", "1500"));
  ASSERT_TRUE(set_relay_stanza(0, 1956, false));
  ASSERT_TRUE(set_relay_stanza(4, 2345, true));
  const std::string relay =
      "\n* console relay of slot 0\n"
      "SErvername  RELAY_0\n"
      "   COMMMethod         TCPip\n"
      "   TCPServeraddress   127.0.0.1\n"
      "   TCPPort            1956\n"
      "   TCPADMINPort       1956\n"
      "   PASSWORDAccess     prompt\n"
      "\n* console relay of slot 4\n"
      "SErvername  RELAY_4\n"
      "   COMMMethod         V6TCPip\n"
      "   TCPServeraddress   ::1\n"
      "   TCPPort            2345\n"
      "   TCPADMINPort       2345\n"
      "   PASSWORDAccess     prompt\n";
  ASSERT_TRUE(write_client_stanzas());  // a registry change keeps them
  std::string text = file("client/dsm.sys");
  // If the text were shorter than the relay part, the unsigned subtraction below would wrap round
  // and substr would throw.
  ASSERT_GE(text.size(), relay.size());
  // Comparing the tail proves that the relay stanzas close the file, with nothing after them.
  EXPECT_EQ(text.substr(text.size() - relay.size()), relay);
  EXPECT_LT(text.find("SLOT_0"), text.find("RELAY_0"));
  // Port 0 takes a slot out of the table, and each call also rewrites the file, so no further
  // write is needed before reading it.
  ASSERT_TRUE(set_relay_stanza(0, 0, false));
  ASSERT_TRUE(set_relay_stanza(4, 0, false));
  text = file("client/dsm.sys");
  EXPECT_EQ(text.find("RELAY_"), std::string::npos);
  EXPECT_EQ(relay_stanzas_text(), "");
  // Slot 31 lies outside the range and is refused before the table is touched.
  EXPECT_FALSE(set_relay_stanza(31, 1956, false));
}

TEST_F(ClientFolderTest, LinksTheInstalledClientsFilesButNotTheCollectorsOwn) {
  const fs::path inst = dir / "installed";
  fs::create_directories(inst / "en_US");
  // With en_US the installed folder has seven entries. Three are the collector's own names and
  // operator.txt is already taken in the client folder, which leaves three to link.
  for (const char* f : {"dsmadmc", "dsmc", "dsm.sys", "dsm.opt", "dsmerror.log", "operator.txt"})
    testing::write_all(inst / f, "x");
  const fs::path client = dir / "client";
  testing::write_all(client / "operator.txt", "mine");      // a real file stays
  fs::create_symlink(dir / "gone" / "old", client / "old");  // a link into nothing goes
  fs::create_symlink(dir / "elsewhere", client / "dsmc");    // a link elsewhere is renewed

  ClientSetup s = client_setup();
  s.extclientpath = inst.string() + "/";
  EXPECT_EQ(link_client_files(s), 3);  // en_US, dsmadmc, dsmc
  EXPECT_EQ(fs::read_symlink(client / "dsmadmc"), inst / "dsmadmc");
  EXPECT_EQ(fs::read_symlink(client / "dsmc"), inst / "dsmc");
  EXPECT_EQ(fs::read_symlink(client / "en_US"), inst / "en_US");
  EXPECT_FALSE(fs::is_symlink(client / "operator.txt"));
  // symlink_status is needed here: a plain exists follows the link and would report false even if
  // the dead link were still there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(client / "old")));
  for (const char* own : {"dsm.sys", "dsm.opt", "dsmerror.log"}) EXPECT_FALSE(fs::exists(client / own)) << own;
  EXPECT_TRUE(fs::is_directory(client / "log"));
  // The links now hold exactly the paths the loop would write, so each is skipped and none is
  // counted.
  EXPECT_EQ(link_client_files(s), 0);  // nothing left to do
}

TEST_F(ClientFolderTest, TheOptionFileIsMadeOnceWhenMissing) {
  ClientSetup s = client_setup();
  s.optname = "qorvane.opt";
  create_option_file(s);
  EXPECT_EQ(file("client/qorvane.opt"), "* File created by Qorvane\n");
  EXPECT_TRUE(traced(">>> initial create will now create the dsm/qorvane.opt file"));
  // Different text is put in place first, so a second creation would be noticed.
  testing::write_all(dir / "client" / "qorvane.opt", "* edited\n");
  create_option_file(s);
  EXPECT_EQ(file("client/qorvane.opt"), "* edited\n");
}

}  // namespace
}  // namespace qorv::core
