/*
 * Checks the audit list from the filter to the archive. The filter and the unescaping are called
 * directly as plain functions; the other tests go through addaudit and compare the stored lines,
 * the files in the data folder and the changed flag. The list is one object for the whole process,
 * so a test that needs an exact count must start from an empty or freshly loaded list. The archive
 * tests write a nearly full auditcurrent.txt and load it, so that a single addaudit reaches the
 * limit of 2,000 lines.
 */
#include "core/log/audit_list.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/log/log_test_fixture.h"

namespace qorv::core {
namespace {

using AuditTest = LogTest;

// Skipped words match anywhere in the uppercased command, so "checkin" falls to CHECK and
// "register" to REG, while Q counts only as the first letter. After UPD the first letter of the
// next word decides: "upd stg" has S and is kept, "upd node" has N and is left out.
TEST(AuditFilter, LeavesOutQueriesSecretsAndUpdatesOfNodesAndAdmins) {
  struct Case {
    const char* command;
    bool audited;
  };
  const Case cases[] = {
      {"q node *", false},
      {"Query stgpool", false},
      {"QUIT", false},
      {"upd node n1 contact=x", false},
      {"update Node n1 domain=d", false},
      {"update admin a1 email=x", false},
      {"UPD   ADMIN a1 email=x", false},  // runs of blanks are one separator
      {"upd stg pool1 maxscr=10", true},
      {"update stgpool pool1 hi=90", true},
      {"register node n1 secret", false},
      {"checkin libvol lib1 search=yes", false},
      {"check libvol", false},
      {"select * from nodes", false},
      {"reply 12", false},
      {"set ldappassword x", false},
      {"set serverpassword x", false},
      {"def server s2 serverpa=x hla=h", false},
      {"upd server s2 password=x", false},
      {"define stgpool x disk -disp=yes", false},
      {"define stgpool x disk", true},
      {"delete volume v1", true},
      {"run upd_node_script", true},  // one word: no second word to test
      {"upd", true},
      {"Collector service started", true},
      {"", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(audit_accepts(c.command), c.audited) << c.command;
  }
}

// After an erase the walk moves on and does not look at the same place again. "%%%%" loses one
// sign at index 0 and one at index 1, which leaves "%%"; two backslashes and a quote lose only the
// second backslash.
TEST(AuditUnescape, BackslashQuoteAndDoubledPercentWalkedOnce) {
  struct Case {
    const char* in;
    const char* out;
  };
  const Case cases[] = {
      {R"(upd x \"a b\")", R"(upd x "a b")"},
      {"hi=50%%", "hi=50%"},
      {"%%%%", "%%"},
      {R"(\\")", R"(\")"},
      {R"(\"%%)", R"("%)"},
      {"a%", "a%"},
      {R"(end\)", R"(end\)"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(unescape_audit_command(c.in), c.out) << c.in;
}

TEST_F(AuditTest, PasswordValuesNeverReachTheList) {
  struct Case {
    const char* in;
    const char* out;
  };
  // None of these commands contains a word the filter skips, such as PASS; otherwise addaudit
  // would drop it and the masking would go untested.
  const Case cases[] = {
      {"upd server srv2 pa=secret hla=10.0.0.1", "upd server srv2 pa=*** hla=10.0.0.1"},
      {R"(def server s PAS="a b" lla=1500)", R"(def server s PAS=*** lla=1500)"},
      {"x -pa=secret", "x -pa=***"},
      {"upd stg pool1 path=x p=y", "upd stg pool1 path=x p=y"},
      {"a  b=c", "a  b=c"},
  };
  for (const Case& c : cases) {
    clear_audit_list();
    addaudit("A", "S", c.in);
    ASSERT_EQ(audit_lines().size(), 1u) << c.in;
    // The literal is split after \x07 because a hex escape takes in every hex digit that follows:
    // "\x07A" would be the single character 0x7A.
    EXPECT_EQ(audit_lines()[0], std::string("2026_12_16 06:00\x07" "A\x07S\x07") + c.out + "\x07\x06") << c.in;
  }
}

TEST_F(AuditTest, AddsRowTextLinesNewestFirst) {
  EXPECT_FALSE(auditchanged());
  addaudit("ADMIN1", "SRV1", R"(upd stg pool1 desc=\"50%% full\")");
  // One minute is the smallest step the stamp shows, so the two entries differ as 06:00 and 06:01.
  clock->advance_ms(60000);
  addaudit("", "", "Collector service started");
  addaudit("ADMIN1", "SRV1", "q node");
  ASSERT_EQ(audit_lines().size(), 2u);
  EXPECT_EQ(audit_lines()[0], "2026_12_16 06:01\x07\x07\x07" "Collector service started\x07\x06");
  EXPECT_EQ(audit_lines()[1], "2026_12_16 06:00\x07" "ADMIN1\x07SRV1\x07upd stg pool1 desc=\"50% full\"\x07\x06");
  EXPECT_TRUE(auditchanged());
}

TEST_F(AuditTest, SeparatorsAndLineEndsInCellsBecomeBlanks) {
  addaudit("a\x07" "b", "s\x06", "delete volume v1\r\ndelete volume v2");
  ASSERT_EQ(audit_lines().size(), 1u);
  // CR and LF are replaced one by one, hence two blanks between the commands. Left in, they would
  // split the entry into two lines on the next load.
  EXPECT_EQ(audit_lines()[0], "2026_12_16 06:00\x07" "a b\x07s \x07" "delete volume v1  delete volume v2\x07\x06");
}

TEST_F(AuditTest, SaveAndLoadKeepTheLines) {
  addaudit("A", "S", "delete volume v1");
  addaudit("A", "S", "delete volume v2");
  save_audit_list();
  EXPECT_FALSE(auditchanged());
  const std::vector<std::string> saved = audit_lines();
  EXPECT_EQ(file("auditcurrent.txt"), saved[0] + "\r\n" + saved[1] + "\r\n");
  EXPECT_EQ(std::filesystem::status(dir / "auditcurrent.txt").permissions(), std::filesystem::perms(0600));
  // Emptied first, so that the lines compared below can only come from the file.
  clear_audit_list();
  load_audit_list();
  EXPECT_EQ(audit_lines(), saved);
}

TEST_F(AuditTest, LoadAcceptsLfLinesAndAMissingFile) {
  load_audit_list();
  EXPECT_TRUE(audit_lines().empty());
  testing::write_all(dir / "auditcurrent.txt", "one\x07\x06\ntwo\x07\x06\r\nthree\x07\x06");
  load_audit_list();
  EXPECT_EQ(audit_lines(), (std::vector<std::string>{"one\x07\x06", "two\x07\x06", "three\x07\x06"}));
  EXPECT_FALSE(auditchanged());
}

TEST_F(AuditTest, FailedSaveKeepsTheChangedFlag) {
  addaudit("A", "S", "delete volume v1");
  // The save fails because this folder does not exist. save_audit_list clears the flag only after
  // the write, so the exception leaves it set.
  env().datapath = dir.str() + "missing/";
  EXPECT_THROW(save_audit_list(), std::runtime_error);
  EXPECT_TRUE(auditchanged());
}

// 1,999 older lines, the oldest of 2026-11-01.
std::string fixture_1999() {
  std::string text;
  for (int i = 0; i < 1998; ++i) text += "2026_12_01 10:00\x07" "A\x07S\x07" "delete volume v\x07\x06\r\n";
  // The oldest line stands last, as in the list; its date becomes the first half of the archive's
  // name.
  text += "2026_11_01 09:00\x07" "A\x07S\x07" "delete volume old\x07\x06\r\n";
  return text;
}

// The sign between the dates is the two bytes C2 A4 in UTF-8 and the single byte A4 in
// Windows-1252, the form the trace shows.
const char* const kArchive = "audit2026_11_01\xC2\xA4" "2026_12_16.txt";  // UTF-8 name on disk

TEST_F(AuditTest, TheTwoThousandthLineArchivesAndEmptiesTheList) {
  open_with_tracing();
  testing::write_all(dir / "auditcurrent.txt", fixture_1999());
  load_audit_list();
  addaudit("A", "S", "delete volume v1999");
  EXPECT_TRUE(audit_lines().empty());
  EXPECT_FALSE(auditchanged());
  EXPECT_EQ(file("auditcurrent.txt"), "");
  const std::string archived = file(kArchive);
  // rfind with position 0 tests only the start of the text; together with the equal size below it
  // proves that the archive holds nothing else.
  EXPECT_EQ(archived.rfind("2026_12_16 06:00\x07" "A\x07S\x07" "delete volume v1999\x07\x06\r\n" + fixture_1999(), 0),
            0u);
  EXPECT_EQ(archived.size(), std::string("2026_12_16 06:00\x07" "A\x07S\x07" "delete volume v1999\x07\x06\r\n").size() +
                                 fixture_1999().size());
  // The trace holds the Windows-1252 name.
  EXPECT_EQ(file("qorv_trace.txt"), line("Saving auditlist") + line("Auditlist name : " + dir.str() +
                                                                    "audit2026_11_01\xA4" "2026_12_16.txt"));
}

TEST_F(AuditTest, ASecondArchiveOfTheSameDaysKeepsTheFirst) {
  testing::write_all(dir / kArchive, "earlier archive\r\n");
  testing::write_all(dir / "auditcurrent.txt", fixture_1999());
  load_audit_list();
  addaudit("A", "S", "delete volume v1999");
  const std::string archived = file(kArchive);
  EXPECT_EQ(archived.size(), std::string("2026_12_16 06:00\x07" "A\x07S\x07" "delete volume v1999\x07\x06\r\n").size() +
                                 fixture_1999().size() + std::string("earlier archive\r\n").size());
  // "earlier archive" and its CR LF are 17 bytes; the new lines go above the earlier ones, which
  // keeps the newest first.
  EXPECT_EQ(archived.substr(archived.size() - 17), "earlier archive\r\n");
  EXPECT_TRUE(audit_lines().empty());
}

TEST_F(AuditTest, AShortOldestDateTakesTheLineBeforeIt) {
  testing::write_all(dir / "auditcurrent.txt", fixture_1999() + "garbage\r\n");  // no blank: no date
  load_audit_list();
  // Loading never archives, even at 2,000 lines; only the next addaudit does, here with 2,001.
  ASSERT_EQ(audit_lines().size(), 2000u);
  addaudit("A", "S", "delete volume v2000");
  EXPECT_TRUE(audit_lines().empty());
  EXPECT_TRUE(std::filesystem::exists(dir / kArchive));
}

TEST_F(AuditTest, NoArchiveWithoutDatesAndTheListKeepsGrowing) {
  std::string text;
  // The first word "x" is too short for a date, so archive returns before it writes a file or
  // empties the list.
  for (int i = 0; i < 1999; ++i) text += "x y\r\n";
  testing::write_all(dir / "auditcurrent.txt", text);
  load_audit_list();
  addaudit("A", "S", "delete volume v");
  EXPECT_EQ(audit_lines().size(), 2000u);
  EXPECT_TRUE(auditchanged());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
}

TEST_F(AuditTest, AFailedArchiveLeavesTheListAsItWas) {
  open_with_tracing();
  testing::write_all(dir / "auditcurrent.txt", fixture_1999());
  load_audit_list();
  // With a folder in the archive's place, archive returns before it clears the list or the flag.
  std::filesystem::create_directory(dir / kArchive);  // cannot be written over
  addaudit("A", "S", "delete volume v1999");
  EXPECT_EQ(audit_lines().size(), 2000u);
  EXPECT_TRUE(auditchanged());
  EXPECT_EQ(file("errorlog.txt").find("Saving auditlist exception : "), 21u);
}

}  // namespace
}  // namespace qorv::core
