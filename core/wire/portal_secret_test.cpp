// The portal secret: made once, read back by both ends, compared in constant time.
#include "core/wire/portal_secret.h"

#include <gtest/gtest.h>

#include "platform/secrets/secret_store.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

TEST(PortalSecret, MadeOnceAndReadBack) {
  // The folder is a fresh temporary one, so the first load finds no entry and must not make one;
  // only ensure_portal_secret stores a secret.
  testing::TempDir d;
  const std::string folder = d.str() + "secrets";
  EXPECT_FALSE(load_portal_secret(folder).has_value());
  auto s = ensure_portal_secret(folder);
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->size(), kPortalSecretLength);
  // A fresh secret is random, so an equal value here shows that the first call stored its secret
  // and the second read it back.
  EXPECT_EQ(ensure_portal_secret(folder), s);
  EXPECT_EQ(load_portal_secret(folder + "/"), s);
  EXPECT_NE(ensure_portal_secret(d.str() + "other"), s);  // another install, another secret
}

TEST(PortalSecret, ADamagedEntryIsNotReplaced) {
  testing::TempDir d;
  const std::string folder = d.str() + "secrets/";
  ASSERT_TRUE(ensure_portal_secret(folder).has_value());
  // Another entry's protected form under the secret's name does not open.
  platform::SecretStore store(folder);
  // Putting a second entry yields a well-formed protected form that belongs to another name.
  ASSERT_TRUE(store.put("other", "x"));
  std::string text = testing::read_all(d / "secrets" / "protected.txt");
  size_t other = text.find("other\t");
  ASSERT_NE(other, std::string::npos);
  // "other" and its tab take 6 characters, so the form starts at other + 6; its length is the
  // newline's position less that start.
  std::string form = text.substr(other + 6, text.find('\n', other) - other - 6);
  size_t mine = text.find(std::string(kPortalSecretName) + "\t");
  ASSERT_NE(mine, std::string::npos);
  size_t end = text.find('\n', mine);
  // Only the text up to the newline is swapped, so the file keeps its one entry per line.
  text.replace(mine, end - mine, std::string(kPortalSecretName) + "\t" + form);
  testing::write_all(d / "secrets" / "protected.txt", text);
  std::string err;
  EXPECT_FALSE(ensure_portal_secret(folder, &err).has_value());
  EXPECT_FALSE(err.empty());
  EXPECT_NE(testing::read_all(d / "secrets" / "protected.txt").find(form), std::string::npos);
}

TEST(PortalSecret, SameSecret) {
  EXPECT_TRUE(same_secret("abc", "abc"));
  EXPECT_TRUE(same_secret("", ""));
  EXPECT_FALSE(same_secret("abc", "abd"));
  // Different lengths return false before a byte is compared.
  EXPECT_FALSE(same_secret("abc", "abcd"));
  EXPECT_FALSE(same_secret("", "a"));
}

}  // namespace
}  // namespace qorv::core
