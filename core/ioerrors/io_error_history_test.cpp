// Tests of the I/O error history: the row bytes of an entry, the 500-row limit, files that are
// missing, garbled or unreadable, the conversion of ioerror.txt, and the reader of Q/E.
#include "core/ioerrors/io_error_history.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/records/server_record.h"
#include "core/text/text_test_fixture.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::core {
namespace {

class IoErrorHistory : public TextTest {
 protected:
  IoErrorHistory() { name_server(0, "SERVER1"); }
  ~IoErrorHistory() override {
    initservrec(0);
    initservrec(3);
  }
  void name_server(int slot, const std::string& name) {
    tservrec r;
    initservrec(r, slot);
    r.inuse = 1;
    r.name() = name;
    servarr().set(slot, r);
  }
  std::filesystem::path history(const std::string& folder = "SERVER1") { return dir / folder / "ioerror45.txt"; }
  std::string history_text(const std::string& folder = "SERVER1") { return testing::read_all(history(folder)); }
  bool error_logged(const std::string& start) const {
    for (const auto& l : error_lines())
      if (l.rfind(start, 0) == 0) return true;
    return false;
  }
};

TEST_F(IoErrorHistory, EntryCells) {
  struct Case {
    const char* what;
    int kind;
    std::string name, msg;
    std::string row;  // the stored line without its CR LF
  };
  const std::string long_text(5000, 'x');
  const Case cases[] = {
      {"library error", 1, "LIB1", "ANR8300E I/O error on library LIB1",
       "T\aLIB1\a\aANR8300E\aI/O error on library LIB1\a\x06"},
      {"drive error", 2, "DRIVE01", "ANR8302E I/O error on drive DRIVE01",
       "T\a\aDRIVE01\aANR8302E\aI/O error on drive DRIVE01\a\x06"},
      {"other kind", 3, "LIB1", "ANR8944E text", "T\a\a\aANR8944E\atext\a\x06"},
      {"kind 0", 0, "LIB1", "ANR8944E text", "T\a\a\aANR8944E\atext\a\x06"},
      {"message under 10 characters", 1, "L", "ANR8300E", "T\aL\a\aANR8300E\a\a\x06"},
      {"message of exactly 10", 1, "L", "ANR8300E x", "T\aL\a\aANR8300E\ax\a\x06"},
      {"empty message", 2, "D", "", "T\a\aD\a\a\a\x06"},
      {"text cut at 4,000", 1, "L", "ANR8300E " + long_text,
       "T\aL\a\aANR8300E\a" + long_text.substr(0, 4000) + "\a\x06"},
      {"control characters become blanks", 2, "DR\aV",
       "ANR8302E a\x06"
       "b\r\nc",
       "T\a\aDR V\aANR8302E\aa b  c\a\x06"},
      {"odd name characters kept", 1, "LIB-\xc4\xd6 #1", "ANR8300E \x80 100%",
       "T\aLIB-\xc4\xd6 #1\a\aANR8300E\a\x80 100%\a\x06"},
  };
  for (const Case& c : cases) {
    std::filesystem::remove(history());
    ASSERT_TRUE(ioerror_add(0, c.kind, c.name, c.msg, "T")) << c.what;
    EXPECT_EQ(history_text(), c.row + "\r\n") << c.what;
  }
}

TEST_F(IoErrorHistory, NewestFirstAndAtMost500Rows) {
  ASSERT_TRUE(ioerror_add(0, 1, "L", "ANR8300E 1", "t"));  // a missing file starts anew
  std::string all;  // entries 499 down to 2 put before it, as 498 adds would have
  for (int i = 499; i >= 2; --i) all += "t\aL\a\aANR8300E\a" + std::to_string(i) + "\a\x06\r\n";
  testing::write_all(history(), all + history_text());
  ASSERT_TRUE(ioerror_add(0, 1, "L", "ANR8300E 500", "t"));
  EXPECT_EQ(ioerror_rows(0).size(), 500u);
  ASSERT_TRUE(ioerror_add(0, 1, "L", "ANR8300E 501", "t"));
  ASSERT_TRUE(ioerror_add(0, 2, "D", "ANR8302E 502", "t"));
  auto rows = ioerror_rows(0);
  ASSERT_EQ(rows.size(), 500u);
  EXPECT_EQ(rows[0], "t\a\aD\aANR8302E\a502\a\x06");
  EXPECT_EQ(rows[1], "t\aL\a\aANR8300E\a501\a\x06");
  EXPECT_EQ(rows.back(), "t\aL\a\aANR8300E\a3\a\x06");  // entries 1 and 2 were pushed out
}

TEST_F(IoErrorHistory, StoredLinesKeptAsTheyAreShortLastLineIncluded) {
  // A hand-edited or cut file: an empty line, a line without row end, LF line ends.
  std::filesystem::create_directories(dir / "SERVER1");
  testing::write_all(history(), "a\ab\ac\ad\ae\a\x06\n\nbroken line\nx\ay\a");
  ASSERT_TRUE(ioerror_add(0, 2, "D1", "ANR8302E new", "now"));
  EXPECT_EQ(history_text(), "now\a\aD1\aANR8302E\anew\a\x06\r\na\ab\ac\ad\ae\a\x06\r\nbroken line\r\nx\ay\a\r\n");
}

TEST_F(IoErrorHistory, FailuresLeaveTheFileAlone) {
  // Unreadable history: a folder where the file should be.
  std::filesystem::create_directories(history());
  EXPECT_FALSE(ioerror_add(0, 1, "L", "ANR8300E x", "t"));
  EXPECT_TRUE(std::filesystem::is_directory(history()));
  EXPECT_TRUE(error_logged("111 ioerror_add exception : "));
  EXPECT_TRUE(ioerror_rows(0).empty());

  // No server, a slot out of range, a server name that is no plain folder name.
  EXPECT_FALSE(ioerror_add(5, 1, "L", "ANR8300E x", "t"));
  EXPECT_FALSE(ioerror_add(31, 1, "L", "ANR8300E x", "t"));
  EXPECT_FALSE(ioerror_add(-1, 1, "L", "ANR8300E x", "t"));
  name_server(3, "../outside");
  EXPECT_FALSE(ioerror_add(3, 1, "L", "ANR8300E x", "t"));
  EXPECT_FALSE(std::filesystem::exists(dir.path().parent_path() / "outside"));
  EXPECT_TRUE(ioerror_rows(5).empty());
}

TEST_F(IoErrorHistory, ServerNameWithOddCharactersIsItsFolderInUtf8) {
  name_server(3, "SRV-\xc4 1");
  ASSERT_TRUE(ioerror_add(3, 1, "L", "ANR8300E x", "t"));
  EXPECT_TRUE(std::filesystem::exists(dir / "SRV-\xc3\x84 1" / "ioerror45.txt"));
  EXPECT_EQ(ioerror_rows(3).size(), 1u);
}

class IoErrorConversion : public IoErrorHistory {
 protected:
  IoErrorConversion() : saved_(platform::format_settings()) {
    platform::FormatSettings fs = saved_;
    fs.short_date_format = "dd/mm/yyyy";
    fs.date_separator = '.';
    fs.long_time_format = "hh:nn:ss";
    platform::set_format_settings(fs);
    std::filesystem::create_directories(dir / "SERVER1");
  }
  ~IoErrorConversion() override { platform::set_format_settings(saved_); }
  std::filesystem::path old_file() { return dir / "SERVER1" / "ioerror.txt"; }
  platform::FormatSettings saved_;
};

TEST_F(IoErrorConversion, ReversesReformatsAndDropsLinesWithoutDate) {
  testing::write_all(old_file(),
                     "01.02.2020 03:04:05\aLIB1\a\aANR8300E\afirst\a\x06\r\n"
                     "no date\aLIB1\a\aANR8300E\adropped\a\x06\r\n"
                     "\r\n"
                     "15.12.2021 23:59:00\a\aDR1\aANR8302E\alast\a\x06\r\n");
  testing::write_all(history(), "older history\a\x06\r\n");  // replaced
  ASSERT_TRUE(convert_ioerror_to_ioerror45(0));
  EXPECT_EQ(history_text(),
            "2021-12-15 23:59:00.000000\a\aDR1\aANR8302E\alast\a\x06\r\n"
            "2020-02-01 03:04:05.000000\aLIB1\a\aANR8300E\afirst\a\x06\r\n");
  EXPECT_FALSE(std::filesystem::exists(old_file()));
  // Once converted, a second call has nothing to do.
  EXPECT_TRUE(convert_ioerror_to_ioerror45(0));
  EXPECT_EQ(ioerror_rows(0).size(), 2u);
}

TEST_F(IoErrorConversion, LineWithoutFieldEndStillConverts) {
  testing::write_all(old_file(), "01.02.2020 03:04:05");
  ASSERT_TRUE(convert_ioerror_to_ioerror45(0));
  EXPECT_EQ(history_text(), "2020-02-01 03:04:05.000000\a\r\n");
}

TEST_F(IoErrorConversion, NothingToConvertOrNothingReadable) {
  // No old file: nothing happens.
  EXPECT_TRUE(convert_ioerror_to_ioerror45(0));
  EXPECT_FALSE(std::filesystem::exists(history()));

  // An empty old file converts to an empty history.
  testing::write_all(old_file(), "");
  EXPECT_TRUE(convert_ioerror_to_ioerror45(0));
  EXPECT_EQ(history_text(), "");
  EXPECT_FALSE(std::filesystem::exists(old_file()));

  // Dates in another format than the collector's: nothing is lost.
  const std::string other = "2020-02-01 03:04:05\aL\a\aANR8300E\ax\a\x06\r\n";
  testing::write_all(old_file(), other);
  testing::write_all(history(), "kept\a\x06\r\n");
  EXPECT_FALSE(convert_ioerror_to_ioerror45(0));
  EXPECT_EQ(testing::read_all(old_file()), other);
  EXPECT_EQ(history_text(), "kept\a\x06\r\n");
  EXPECT_TRUE(error_logged("111 convert_ioerror_to_ioerror45 exception : no line of ioerror.txt"));

  // No server in the slot.
  EXPECT_FALSE(convert_ioerror_to_ioerror45(7));
}

}  // namespace
}  // namespace qorv::core
