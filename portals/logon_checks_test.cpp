// The logon rules of both portals, and the server table's names.
#include <gtest/gtest.h>

#include "core/wire/request_fields.h"
#include "portals/admin_logon.h"
#include "portals/customer_logon.h"
#include "portals/server_table.h"

namespace qorv::portals {
namespace {

TEST(CustomerLogon, ListEntries) {
  const std::string list =
      "\xA4" "1pw\xA4" "2SRV0\xA4" "3D0\r\n"          // an empty user never matches
      "alice\xA4" "1Secret\xA4" "2SRV1\xA4" "3D1,D2\r\n"
      "ALICE\xA4" "1other\xA4" "2SRV2\xA4" "3D3\r\n"
      "bob\xA4" "1\xA4" "2SRV3\xA4" "3D4\n"          // an empty password never matches
      "broken line\r\n";
  struct Case {
    const char* user;
    const char* pass;
    const char* server;  // nullptr: refused
  };
  const Case cases[] = {
      {"Alice", "Secret", "SRV1"}, {"alice", "other", "SRV2"}, {"alice", "secret", nullptr},
      {"", "pw", nullptr},         {"bob", "", nullptr},        {"carol", "Secret", nullptr},
  };
  for (const auto& c : cases) {
    auto acc = find_customer(list, c.user, c.pass);
    if (!c.server) {
      EXPECT_FALSE(acc) << c.user << "/" << c.pass;
      continue;
    }
    ASSERT_TRUE(acc) << c.user;
    EXPECT_EQ(acc->server, c.server);
  }
  EXPECT_EQ(find_customer(list, "alice", "Secret")->domain, "D1,D2");
}

TEST(AdminLogon, NamesPasswordsAndTexts) {
  for (const char* ok : {"ADMIN", "ops.team_1", "a&b+c-d"}) EXPECT_TRUE(valid_admin_name(ok)) << ok;
  for (const char* bad : {"", "x -tcps=other", "-outfile=/tmp/x", "it's", "\xC4ngel"}) EXPECT_FALSE(valid_admin_name(bad)) << bad;
  EXPECT_FALSE(valid_admin_name(std::string(65, 'a')));
  EXPECT_TRUE(valid_admin_password("pa ss'w0rd"));
  for (const char* bad : {"", "a\"b", "a\nb"}) EXPECT_FALSE(valid_admin_password(bad)) << bad;
  // A character that codes to the field separator at its position: 0xFF raised by 8.
  EXPECT_FALSE(valid_admin_password("1234567\xFF"));
  EXPECT_EQ(admin_check_select("o'neil"), "select system_priv from admins where admin_name='O''NEIL'");
  EXPECT_EQ(admin_logon_text(137), "Invalid password");
  EXPECT_EQ(admin_logon_text(9994), "The collector and this viewer are at different version levels");
  EXPECT_EQ(admin_logon_text(42), "Logon unsuccessful, return code = 42");
}

TEST(ServerTable, NamesOfSlotsInUse) {
  std::string image(kServerTableSize, '\0');
  auto put = [&](size_t slot, const std::string& name) {
    image[slot * kServerRecordSize] = 1;
    image[slot * kServerRecordSize + 87] = static_cast<char>(name.size());
    image.replace(slot * kServerRecordSize + 88, name.size(), name);
  };
  put(0, "TSM1");
  put(5, "TSM6");
  image[2 * kServerRecordSize + 87] = 4;  // a name in a slot not in use
  image.replace(2 * kServerRecordSize + 88, 4, "GONE");
  image[26084] = 0x17;  // the version overlays the last slot
  EXPECT_EQ(server_names(image), (std::vector<std::string>{"TSM1", "TSM6"}));
  EXPECT_FALSE(server_names(image.substr(1)));
  EXPECT_FALSE(server_names(std::string("OK\0", 3)));
}

}  // namespace
}  // namespace qorv::portals
