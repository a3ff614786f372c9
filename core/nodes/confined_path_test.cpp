// Tests of confined file names: what a client may name beneath a folder (links included), and
// which names count as node comment files.
#include "core/nodes/confined_path.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/text/text_test_fixture.h"

namespace qorv::core {
namespace {

class ConfinedPath : public TextTest {};

TEST_F(ConfinedPath, NamesBeneathTheBase) {
  std::filesystem::create_directories(dir / "SERVER1" / "vault");
  std::filesystem::create_directories(dir / "secrets");
  const std::string base = dir.str() + "SERVER1/";
  struct Case {
    std::string name;
    std::optional<std::string> path;  // relative to base
  };
  const Case cases[] = {
      {"nc_NODE1.txt", "nc_NODE1.txt"},
      {"vault\\vault.txt", "vault/vault.txt"},
      {"not yet there/x.txt", "not yet there/x.txt"},
      {"Z\xfcrich.txt", "Z\xc3\xbcrich.txt"},  // Windows-1252 in, UTF-8 on disk
      {"", std::nullopt},
      {"..", std::nullopt},
      {"../settings.dat", std::nullopt},
      {"..\\settings.dat", std::nullopt},
      {"vault/../../x", std::nullopt},
      {"./x", std::nullopt},
      {"a//b", std::nullopt},
      {"vault/", std::nullopt},
      {"/etc/passwd", std::nullopt},
      {"\\etc\\passwd", std::nullopt},
      {"C:\\x.txt", std::nullopt},
      {"c:x", std::nullopt},
      {"a\rb", std::nullopt},
      {std::string("a\0b", 3), std::nullopt},
  };
  for (const Case& c : cases) {
    auto got = confined_path(base, c.name);
    if (c.path) {
      EXPECT_EQ(got, base + *c.path) << c.name;
    } else {
      EXPECT_EQ(got, std::nullopt) << c.name;
    }
  }
  // The data path itself as base: its secrets folder stays closed.
  EXPECT_EQ(confined_path(dir.str(), "secrets/key"), std::nullopt);
  EXPECT_EQ(confined_path(dir.str(), "secrets"), std::nullopt);
  EXPECT_EQ(confined_path(dir.path().string(), "SERVER1/x"), dir.str() + "SERVER1/x");
  // Links that lead out of the base.
  std::filesystem::create_directory_symlink("/etc", dir / "SERVER1" / "out");
  std::filesystem::create_symlink(dir / "secrets", dir / "SERVER1" / "s");
  EXPECT_EQ(confined_path(base, "out/passwd"), std::nullopt);
  EXPECT_EQ(confined_path(base, "s/key"), std::nullopt);
}

TEST(NodeCommentName, OnlyNodeCommentFiles) {
  struct Case {
    const char* name;
    bool ok;
  };
  const Case cases[] = {
      {"nc_NODE1.txt", true}, {"NC_node1.TXT", true},  {"nc_MY NODE&CO.txt", true}, {"nc_\xc4.txt", true},
      {"nc_.txt", false},     {"nc_NODE1.dat", false}, {"settings.dat", false},     {"nc_../x.txt", false},
      {"nc_a\\b.txt", false}, {"xnc_A.txt", false},    {"nc_A.txt.bak", false},     {"nc_A\a.txt", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_node_comment_name(c.name), c.ok) << c.name;
}

}  // namespace
}  // namespace qorv::core
