/*
 * Runs the store against real files in a temporary folder. Several tests write through one store
 * object and then check the raw file text or what a second object loads from the same path, so a
 * value held only in memory cannot pass. The others start from garbled, oversized or impossible
 * paths and check what is kept and which writes are refused. Each test calls load before its first
 * write.
 */
#include "platform/sys/instance_store.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <thread>

#include "testsupport/temp_dir.h"

using qorv::platform::InstanceStore;
using qorv::testing::read_all;
using qorv::testing::TempDir;
using qorv::testing::write_all;

namespace {

double bits_to_double(uint64_t bits) {
  double d;
  std::memcpy(&d, &bits, sizeof d);
  return d;
}

// Comparing bits is stricter than ==, which takes 0.0 and -0.0 as equal.
uint64_t double_bits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, sizeof b);
  return b;
}

}  // namespace

TEST(InstanceStore, EveryTypeReadsBackExactlyAfterReload) {
  TempDir dir;
  std::string path = (dir / "instance.store").string();
  std::string blob;
  // 37 is odd, so the 248 products differ modulo 256: i = 0 gives 0x00, i = 83 gives 3071 = 0xFF
  // and i = 194 gives 7178 = 0x0A, a raw line feed.
  for (int i = 0; i < 248; ++i) blob += static_cast<char>(i * 37);  // holds 0x00 and 0xFF bytes
  // Holds the three characters that need escaping, the separators of the line form and a byte
  // outside ASCII.
  const std::string text = "line1\nline2\r\\end \xA4 =:#";
  // Values that a rounded decimal form would change, beside a negative one and zero.
  const double dates[] = {46372.25 + 1.0 / 3.0, -693593.5, 0.0, bits_to_double(0x40E6A4D555555556ull),
                          46372.999999999993};
  {
    InstanceStore s(path);
    ASSERT_TRUE(s.load());
    ASSERT_TRUE(s.write_text("owner", text));
    ASSERT_TRUE(s.write_int("count", -9000000000LL));
    ASSERT_TRUE(s.write_binary("lastevgridupdate1", blob));
    for (size_t i = 0; i < std::size(dates); ++i)
      ASSERT_TRUE(s.write_datetime("d" + std::to_string(i), dates[i]));
  }
  InstanceStore r(path);
  std::string err;
  ASSERT_TRUE(r.load(&err));
  // load returns true even with garbled lines, so only an empty error text shows that each line
  // was parsed.
  EXPECT_EQ(err, "");
  EXPECT_EQ(r.read_text("owner"), text);
  EXPECT_EQ(r.read_int("count"), -9000000000LL);
  EXPECT_EQ(r.read_binary("lastevgridupdate1"), blob);
  for (size_t i = 0; i < std::size(dates); ++i) {
    auto d = r.read_datetime("d" + std::to_string(i));
    ASSERT_TRUE(d.has_value());
    EXPECT_EQ(double_bits(*d), double_bits(dates[i])) << i;
  }
}

TEST(InstanceStore, FileFormIsOneTypedLineAValue) {
  TempDir dir;
  std::string path = (dir / "s").string();
  InstanceStore s(path);
  ASSERT_TRUE(s.load());
  ASSERT_TRUE(s.write_datetime("nextevdata", 46373.0));
  // The explicit length 2 is needed: built from the bare literal, the string would end at the
  // 0x00.
  ASSERT_TRUE(s.write_binary("b", std::string("\x00\xAB", 2)));
  ASSERT_TRUE(s.write_text("t", "a\nb"));
  ASSERT_TRUE(s.write_int("i", 7));
  // The values were written as nextevdata, b, t, i but stand in name order, the order of the map.
  EXPECT_EQ(read_all(path),
            "# Qorvane instance store: name=type:value\n"
            "b=binary:00ab\n"
            "i=int:7\n"
            "nextevdata=datetime:46373\n"
            "t=text:a\\nb\n");
  EXPECT_EQ(std::filesystem::status(path).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
}

TEST(InstanceStore, GarbledLinesAreSkippedReportedAndKept) {
  TempDir dir;
  std::string path = (dir / "s").string();
  write_all(path,
            "next365shot=datetime:46373.5\r\n"
            "broken line without equals\n"
            "x=int:12abc\n"
            "y=binary:abc\n"
            "z=text:bad\\q\n"
            "w=datetime:nan\n"
            "v=float:1\n"
            "=int:1\n"
            "\n"
            "# a comment\n"
            "ok=int:5");  // no final line end
  InstanceStore s(path);
  std::string err;
  ASSERT_TRUE(s.load(&err));
  EXPECT_EQ(s.read_datetime("next365shot"), 46373.5);
  EXPECT_EQ(s.read_int("ok"), 5);
  EXPECT_FALSE(s.contains("x"));
  EXPECT_FALSE(s.read_datetime("w").has_value());
  EXPECT_NE(err.find("line 2 skipped"), std::string::npos);
  EXPECT_NE(err.find("line 8 skipped"), std::string::npos);
  EXPECT_EQ(err.find("line 1 "), std::string::npos);
  EXPECT_EQ(err.find("line 11"), std::string::npos);

  // Any write renders the whole file anew, which is where garbled lines would get lost.
  ASSERT_TRUE(s.write_int("ok", 6));
  std::string after = read_all(path);
  EXPECT_NE(after.find("broken line without equals\n"), std::string::npos);
  EXPECT_NE(after.find("z=text:bad\\q\n"), std::string::npos);
  EXPECT_NE(after.find("ok=int:6\n"), std::string::npos);
}

TEST(InstanceStore, TypesNamesAndErase) {
  TempDir dir;
  InstanceStore s((dir / "s").string());
  ASSERT_TRUE(s.load());
  ASSERT_TRUE(s.write_text("NextRun", "x"));
  EXPECT_EQ(s.read_text("nextrun"), "x");       // names without regard to case
  EXPECT_FALSE(s.read_int("NextRun").has_value());  // wrong type reads nothing
  ASSERT_TRUE(s.write_int("NEXTRUN", 3));        // replaces, keeps the first spelling
  EXPECT_EQ(s.read_int("nextrun"), 3);
  EXPECT_NE(read_all(dir / "s").find("NextRun=int:3\n"), std::string::npos);

  std::string err;
  // "#c" is printable and has no '=', yet its line would load as a comment and the value would
  // vanish.
  for (const char* bad : {"", "a=b", " lead", "trail ", "#c", "tab\there", "\xA4"}) {
    EXPECT_FALSE(s.write_int(bad, 1, &err)) << bad;
  }
  EXPECT_FALSE(s.write_datetime("d", std::numeric_limits<double>::infinity(), &err));

  ASSERT_TRUE(s.erase("nextRUN"));
  EXPECT_FALSE(s.contains("NextRun"));
  EXPECT_TRUE(s.erase("never-there"));
  // A fresh store shows that the erase reached the file, not just the map.
  InstanceStore r((dir / "s").string());
  ASSERT_TRUE(r.load());
  EXPECT_FALSE(r.contains("NextRun"));
}

TEST(InstanceStore, UnreadableFileIsNeverSavedOver) {
  TempDir dir;
  std::filesystem::create_directory(dir / "s");  // a folder where the file should be
  InstanceStore s((dir / "s").string());
  std::string err;
  EXPECT_FALSE(s.load(&err));
  EXPECT_NE(err.find("unreadable"), std::string::npos);
  EXPECT_FALSE(s.write_int("a", 1, &err));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "s"));

  // 1048577 bytes, one more than 1 MiB, is refused at load; the size check below shows that the
  // refused write left the file alone.
  write_all(dir / "big", std::string((1 << 20) + 1, 'a'));
  InstanceStore big((dir / "big").string());
  EXPECT_FALSE(big.load(&err));
  EXPECT_FALSE(big.write_int("a", 1));
  EXPECT_EQ(std::filesystem::file_size(dir / "big"), (1u << 20) + 1);
}

TEST(InstanceStore, FailedSaveLeavesMemoryAsOnDisk) {
  TempDir dir;
  InstanceStore s((dir / "missing-folder" / "s").string());
  ASSERT_TRUE(s.load());  // missing file: empty store
  std::string err;
  // The missing folder counts as a missing file on load, so the failure first shows when the write
  // tries to save.
  EXPECT_FALSE(s.write_int("a", 1, &err));
  EXPECT_NE(err.find("not saved"), std::string::npos);
  EXPECT_FALSE(s.contains("a"));
}

TEST(InstanceStore, ConcurrentWritersLoseNothing) {
  TempDir dir;
  std::string path = (dir / "s").string();
  InstanceStore s(path);
  ASSERT_TRUE(s.load());
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&s, t] {
      // Each write saves the full set, so a save made from a stale copy would drop another
      // thread's value. The results are not checked here; the reload below looks for all 80 names.
      for (int i = 0; i < 20; ++i) s.write_int("v" + std::to_string(t) + "_" + std::to_string(i), i);
    });
  }
  for (auto& th : threads) th.join();
  InstanceStore r(path);
  ASSERT_TRUE(r.load());
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(r.read_int("v" + std::to_string(t) + "_" + std::to_string(i)), i);
}
