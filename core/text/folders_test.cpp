// Tests of the server and vault folders under the data path: what is made, how names go
// to disk, and the refusal of names that are not one plain folder name.
#include "core/text/folders.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

namespace fs = std::filesystem;

class FoldersTest : public TextTest {};

TEST_F(FoldersTest, ServdirAndVaultdirMakeTheirFolder) {
  const auto sd = servdir("TSM1");
  ASSERT_TRUE(sd);
  EXPECT_EQ(*sd, dir.str() + "TSM1/");
  EXPECT_TRUE(fs::is_directory(dir / "TSM1"));
  EXPECT_EQ(servdir("TSM1"), sd);  // already there

  const auto vd = vaultdir("TSM1");
  ASSERT_TRUE(vd);
  EXPECT_EQ(*vd, dir.str() + "TSM1/vault/");
  EXPECT_TRUE(fs::is_directory(dir / "TSM1" / "vault"));
  EXPECT_TRUE(error_lines().empty());
}

TEST_F(FoldersTest, VaultdirMakesOneLevelOnly) {
  const auto vd = vaultdir("NEW");
  ASSERT_TRUE(vd);  // the path is still the server's, but nothing was made above it
  EXPECT_FALSE(fs::exists(dir / "NEW"));
  ASSERT_EQ(error_lines().size(), 1u);
  EXPECT_EQ(error_lines()[0].rfind("vaultdir cannot create ", 0), 0u);
}

TEST_F(FoldersTest, NameIsStoredAsUtf8OnDisk) {
  const auto sd = servdir("S\xC4");  // "SÄ" in Windows-1252
  ASSERT_TRUE(sd);
  EXPECT_TRUE(fs::is_directory(dir / "S\xC3\x84"));
}

TEST_F(FoldersTest, UnsafeNamesAreRefused) {
  const char* bad[] = {"", ".", "..", "../etc", "a/b", "a\\b", "line\nbreak"};
  for (const char* name : bad) {
    EXPECT_FALSE(is_safe_path_component(name)) << name;
    EXPECT_FALSE(servdir(name)) << name;
    EXPECT_FALSE(vaultdir(name)) << name;
  }
  EXPECT_FALSE(is_safe_path_component(std::string(256, 'a')));
  EXPECT_TRUE(is_safe_path_component("TSM_1.prod-a"));
  EXPECT_TRUE(is_safe_path_component("...x"));

  const auto lines = error_lines();
  ASSERT_EQ(lines.size(), 2 * std::size(bad));
  EXPECT_EQ(lines[6], "servdir refused server name \"../etc\": not a single plain folder name");
  EXPECT_EQ(lines[13], "vaultdir refused server name \"line?break\": not a single plain folder name");
  EXPECT_FALSE(fs::exists(dir.path().parent_path() / "etc" / "vault"));
}

TEST_F(FoldersTest, TheCollectorsOwnFoldersAreNoServerFolders) {
  for (const char* name : {"secrets", "SECRETS", "client", "Schedules"}) EXPECT_FALSE(servdir(name)) << name;
  EXPECT_TRUE(servdir("SECRETS1"));
}

}  // namespace
}  // namespace qorv::core
