// Tests of the secret store: round trips, file modes, damaged and moved entries, the key.
#include "platform/secrets/secret_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <thread>

#include "testsupport/temp_dir.h"

namespace qorv::platform {
namespace {

namespace fs = std::filesystem;
using qorv::testing::read_all;
using qorv::testing::TempDir;
using qorv::testing::write_all;

// Uses lstat, so a link would report its own mode and not its target's. The mask 07777 drops the
// file type bits and keeps the permission, setuid, setgid and sticky bits, so the result compares
// directly with values such as 0700u.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
  return st.st_mode & 07777;
}

// Each test gets a new fixture, and `folder` is only a path there: nothing creates it beforehand,
// so the first put has to make it. Members initialise in declaration order, so `dir` must stay
// before `folder`, and `folder` before `store`.
class SecretStoreTest : public ::testing::Test {
 protected:
  TempDir dir;
  fs::path folder = dir / "secrets";
  SecretStore store{folder.string()};
};

TEST_F(SecretStoreTest, PutGetEraseRoundTripWithoutClearTextOnDisk) {
  std::string err;
  EXPECT_FALSE(store.get("servrec.dat/0/con3", &err));
  EXPECT_TRUE(err.empty()) << "a missing entry is not an error";

  ASSERT_TRUE(store.put("servrec.dat/0/con3", "Sup3rSecret", &err)) << err;
  // The explicit length 4 keeps the bytes 'a', NUL, 'b' and 0xA4; built from the bare literal, the
  // string would stop at the NUL and hold one byte.
  ASSERT_TRUE(store.put("settings.dat/str3", std::string("a\0b\xA4", 4), &err)) << err;
  EXPECT_EQ(store.get("servrec.dat/0/con3", &err), "Sup3rSecret");
  EXPECT_EQ(store.get("settings.dat/str3", &err), std::string("a\0b\xA4", 4));
  // A second object, named with a trailing "/", must find the same entry, because values live in
  // the files and not in the object.
  EXPECT_EQ(SecretStore(folder.string() + "/").get("servrec.dat/0/con3"), "Sup3rSecret");

  std::string file = read_all(folder / "protected.txt");
  EXPECT_EQ(file.find("Sup3rSecret"), std::string::npos);
  EXPECT_EQ(read_all(folder / "data.key").size(), 32u);

  ASSERT_TRUE(store.put("servrec.dat/0/con3", "changed", &err));
  EXPECT_EQ(store.get("servrec.dat/0/con3"), "changed");
  ASSERT_TRUE(store.erase("servrec.dat/0/con3", &err));
  EXPECT_FALSE(store.get("servrec.dat/0/con3"));
  EXPECT_TRUE(store.erase("never.there", &err)) << "erasing a missing entry succeeds";
  EXPECT_EQ(store.get("settings.dat/str3"), std::string("a\0b\xA4", 4));
}

TEST_F(SecretStoreTest, UpdateSavesOnlyWhenSomethingChanged) {
  ASSERT_TRUE(store.update({{"a", "1"}, {"b", "2"}, {"c", std::nullopt}}));
  std::string before = read_all(folder / "protected.txt");
  ASSERT_TRUE(store.update({{"a", "1"}, {"b", "2"}, {"c", std::nullopt}}));
  // Sealing a value again would take a fresh nonce and change its base64 text, so equal bytes show
  // that nothing was resealed.
  EXPECT_EQ(read_all(folder / "protected.txt"), before) << "same values: nothing rewritten";
  ASSERT_TRUE(store.update({{"a", std::nullopt}, {"b", "3"}}));
  EXPECT_FALSE(store.get("a"));
  EXPECT_EQ(store.get("b"), "3");
}

TEST_F(SecretStoreTest, FolderAndFilesGetPrivateModes) {
  ASSERT_TRUE(store.put("x", "y"));
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "data.key"), 0600u);
  EXPECT_EQ(mode_of(folder / "protected.txt"), 0600u);

  fs::permissions(folder, fs::perms::all);
  // This gives the key file mode 0404, so reaching 0600 means adding the owner's write bit as well
  // as dropping the read bit for others.
  fs::permissions(folder / "data.key", fs::perms::owner_read | fs::perms::others_read);
  fs::permissions(folder / "protected.txt", fs::perms::all);
  std::string err;
  ASSERT_TRUE(store.prepare(&err)) << err;
  EXPECT_EQ(mode_of(folder), 0700u);
  EXPECT_EQ(mode_of(folder / "data.key"), 0600u);
  EXPECT_EQ(mode_of(folder / "protected.txt"), 0600u);
  EXPECT_EQ(store.get("x"), "y");
}

TEST_F(SecretStoreTest, LinkedOrWrongFolderIsRefused) {
  fs::create_directory(dir / "elsewhere");
  // The link points to a real, usable folder, so a refusal can only come from noticing the link
  // itself. The empty target afterwards shows that no key or value file was written through it.
  fs::create_directory_symlink(dir / "elsewhere", folder);
  std::string err;
  EXPECT_FALSE(store.put("x", "y", &err));
  EXPECT_NE(err.find("link"), std::string::npos) << err;
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere"));

  write_all(dir / "plain", "not a folder");
  SecretStore on_file((dir / "plain").string());
  EXPECT_FALSE(on_file.put("x", "y", &err));
  EXPECT_FALSE(on_file.get("x", &err));
  EXPECT_FALSE(err.empty());
}

// Entries changed on disk, moved to another name, or sealed with another key read as missing
// with an error text; the other entries stay readable.
TEST_F(SecretStoreTest, DamagedEntriesReadAsMissingWithError) {
  ASSERT_TRUE(store.update({{"servrec.dat/1/con3", "one"}, {"servrec.dat/2/con3", "two"}}));
  std::string text = read_all(folder / "protected.txt");
  // The TAB in the search text ties the match to the whole name field. The name has 18 characters
  // and the TAB is one more, so the form starts 19 after the match and ends before the LF.
  size_t l1 = text.find("servrec.dat/1/con3\t");
  size_t l2 = text.find("servrec.dat/2/con3\t");
  ASSERT_NE(l1, std::string::npos);
  ASSERT_NE(l2, std::string::npos);
  std::string form1 = text.substr(l1 + 19, text.find('\n', l1) - l1 - 19);
  std::string form2 = text.substr(l2 + 19, text.find('\n', l2) - l2 - 19);

  struct Case {
    const char* what;
    std::string file;
  };
  // The replacement always differs from the old character and stays in the base64 alphabet, so the
  // text still decodes and the change has to be caught when the entry is opened.
  std::string flipped = form1;
  flipped[flipped.size() / 2] = flipped[flipped.size() / 2] == 'A' ? 'B' : 'A';
  // Entry 2 is intact in each case, which shows that damage stays confined to one entry. In the
  // moved case form2 is itself undamaged, so only the name sealed inside can give it away. The cut
  // form has 12 base64 characters, which decode to 9 bytes, fewer than the 24 of the nonce.
  const Case cases[] = {
      {"one byte changed", "servrec.dat/1/con3\t" + flipped + "\nservrec.dat/2/con3\t" + form2 + "\n"},
      {"moved to another name", "servrec.dat/1/con3\t" + form2 + "\nservrec.dat/2/con3\t" + form2 + "\n"},
      {"cut short", "servrec.dat/1/con3\t" + form1.substr(0, 12) + "\nservrec.dat/2/con3\t" + form2 + "\n"},
      {"not base64", "servrec.dat/1/con3\t!!!!\nservrec.dat/2/con3\t" + form2 + "\n"},
  };
  for (const auto& c : cases) {
    write_all(folder / "protected.txt", c.file);
    std::string err;
    EXPECT_FALSE(store.get("servrec.dat/1/con3", &err)) << c.what;
    EXPECT_FALSE(err.empty()) << c.what;
    EXPECT_EQ(store.get("servrec.dat/2/con3"), "two") << c.what;
  }

  // Puts the undamaged text back, so the missing key is the only reason left for the next get to
  // fail.
  write_all(folder / "protected.txt", text);
  fs::remove(folder / "data.key");
  std::string err;
  EXPECT_FALSE(store.get("servrec.dat/1/con3", &err));
  EXPECT_NE(err.find("key"), std::string::npos) << err;
  ASSERT_TRUE(store.put("servrec.dat/3/con3", "three"));  // makes a new key
  EXPECT_FALSE(store.get("servrec.dat/1/con3", &err)) << "sealed with the old key";
  EXPECT_FALSE(err.empty());
  EXPECT_EQ(store.get("servrec.dat/3/con3"), "three");
}

// A missing key is made anew, but one of the wrong size (5 bytes here, not 32) blocks reads and
// writes and stays on disk. Replacing it would leave the values sealed with the earlier key
// unreadable for good.
TEST_F(SecretStoreTest, DamagedKeyIsNeverReplaced) {
  ASSERT_TRUE(store.put("x", "y"));
  write_all(folder / "data.key", "short");
  std::string err;
  EXPECT_FALSE(store.get("x", &err));
  EXPECT_FALSE(store.put("z", "w", &err));
  EXPECT_NE(err.find("damaged"), std::string::npos) << err;
  EXPECT_EQ(read_all(folder / "data.key"), "short");
}

TEST_F(SecretStoreTest, ProtectedFormIsBoundToItsName) {
  auto form = store.protect("vaultarr.dat/4/str2", "pw");
  ASSERT_TRUE(form);
  EXPECT_EQ(store.unprotect("vaultarr.dat/4/str2", *form), "pw");
  std::string err;
  EXPECT_FALSE(store.unprotect("vaultarr.dat/5/str2", *form, &err));
  EXPECT_FALSE(err.empty());
  // Equal input gives different forms, so two forms can't be compared to learn whether their
  // values match; they have to be opened first.
  EXPECT_NE(*store.protect("vaultarr.dat/4/str2", "pw"), *form) << "a fresh nonce each time";
  // A TAB ends the name in protected.txt, so a name containing one could not be read back from its
  // line.
  EXPECT_FALSE(store.put("bad\tname", "x", &err));
  EXPECT_FALSE(store.put("", "x", &err));
}

// Four threads put 8 names each, 32 entries in all, through one store. Each put that changes
// something rewrites the whole file, so two overlapping puts working from the same old content
// would drop one of the entries. Reading starts only after the joins.
TEST_F(SecretStoreTest, ConcurrentPutsLoseNothing) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([this, t] {
      for (int i = 0; i < 8; ++i) store.put("n" + std::to_string(t) + "/" + std::to_string(i), "v" + std::to_string(i));
    });
  for (auto& th : threads) th.join();
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 8; ++i)
      EXPECT_EQ(store.get("n" + std::to_string(t) + "/" + std::to_string(i)), "v" + std::to_string(i));
}

TEST(RandomSecret, LengthAlphabetAndSpread) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    std::string s = random_secret(32);
    ASSERT_EQ(s.size(), 32u);
    // The cast matters because isalnum is undefined for a negative char other than EOF.
    for (char c : s) EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c))) << s;
    seen.insert(s);
  }
  // With 62 possible characters in each of 32 places a chance repeat is out of the question, so a
  // set smaller than 20 means the source repeats itself.
  EXPECT_EQ(seen.size(), 20u);
  EXPECT_EQ(random_secret(0), "");
}

}  // namespace
}  // namespace qorv::platform
