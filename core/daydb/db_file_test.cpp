// The database file's read ahead: reads in a row come from it, and it never shows bytes older
// than the file's.
#include "core/daydb/db_file.h"

#include <gtest/gtest.h>

#include <string>

#include "core/daydb/daydb_test_util.h"

namespace qorv::core {
namespace {

using namespace testutil;

class DbFileAhead : public DbTest {
 protected:
  // Records of 100 bytes, each filled with its own letter.
  static constexpr size_t kLen = 100;
  static std::string records(int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += std::string(kLen, static_cast<char>('a' + i % 26));
    return s;
  }
  std::string read(DbFile& f, int rec, size_t n = kLen) {
    std::string out(n, '\0');
    out.resize(f.read_some_at(static_cast<int64_t>(rec * kLen), out.data(), n));
    return out;
  }
};

TEST_F(DbFileAhead, WritesShowInReadsThatFollow) {
  write("f", records(40));
  DbFile f;
  f.open(file("f"));
  ASSERT_EQ(read(f, 0), std::string(kLen, 'a'));
  ASSERT_EQ(read(f, 1), std::string(kLen, 'b'));  // starts the read ahead
  f.write_at(2 * kLen + 10, "XYZ", 3);
  f.write_at(3 * kLen - 1, "12", 2);  // across two records
  std::string want = std::string(kLen, 'c');
  want.replace(10, 3, "XYZ");
  want.back() = '1';
  EXPECT_EQ(read(f, 2), want);
  EXPECT_EQ(read(f, 3), "2" + std::string(kLen - 1, 'd'));
  EXPECT_EQ(read(f, 39), std::string(kLen, 'n'));  // a jump: read as it stands
}

TEST_F(DbFileAhead, FileThatGrowsAfterTheReadAheadIsReadWhole) {
  write("f", records(3));
  DbFile f;
  f.open(file("f"));
  read(f, 0);
  EXPECT_EQ(read(f, 1), std::string(kLen, 'b'));
  EXPECT_EQ(read(f, 2, 2 * kLen), std::string(kLen, 'c'));  // the file ends first
  const std::string more = std::string(kLen, 'x');
  f.write_at(3 * kLen, more.data(), kLen);
  EXPECT_EQ(read(f, 3), more);
  EXPECT_EQ(read(f, 2, 2 * kLen), std::string(kLen, 'c') + more);
  EXPECT_EQ(f.size(), static_cast<int64_t>(4 * kLen));
}

}  // namespace
}  // namespace qorv::core
