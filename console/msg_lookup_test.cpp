// The lookup table's build from the built-in entries and the two files, and the EBCDIC table.
#include "console/msg_lookup.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "console/ebcdic.h"
#include "testsupport/temp_dir.h"

namespace qorv::console {
namespace {

// Checks the message lookup table as built from a folder, and the EBCDIC conversion. A lookup test
// first writes cusfilter.txt, specmsgrecv.txt or neither into its own temporary folder, then
// builds the table through this helper and looks up console lines in it. The order matters because
// the table comes back const: a file written after the build would not show in it. The trace text
// is gathered only when the caller passes a string for it.
std::shared_ptr<const MsgLookupTable> build(const testing::TempDir& dir, std::string* traced = nullptr) {
  return build_msglookup(dir.str(), [&](const std::string& t) {
    if (traced) *traced += t;
  });
}

TEST(MsgLookup, BuiltInEntries) {
  testing::TempDir dir;
  auto t = build(dir);
  ASSERT_EQ(t->size(), 32u);
  int ignored = 0;
  for (const auto& [k, e] : *t) {
    ignored += e.ignore ? 1 : 0;
    // Among the built-in entries an ignored one has no actions and the others have some; the two
    // files can break this pairing.
    EXPECT_EQ(e.hasactions, !e.ignore) << k;
  }
  EXPECT_EQ(ignored, 11);
  const tmsglookuprec* e = find_msglookup(*t, "anr2580e Scheduled event ...");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->category, 'K');
  EXPECT_EQ(e->action[kSlotScheduleAlert], 2);
  EXPECT_EQ(find_msglookup(*t, "ANR8302E I/O error")->action[kSlotIoError], 2);
  // Seven characters are enough: the severity letter after the number takes no part in the match.
  EXPECT_EQ(find_msglookup(*t, "ANR8302")->startdelim, "error on drive ");
  EXPECT_EQ(find_msglookup(*t, "ANR0985I")->category, 'E');
  EXPECT_EQ(find_msglookup(*t, "ANR1496I")->action[kSlotTapeJob], 2);
  EXPECT_EQ(find_msglookup(*t, "ANR9999"), nullptr);
  EXPECT_EQ(find_msglookup(*t, "ANR"), nullptr);
}

TEST(MsgLookup, CustomerFilterAndSpecialRecipientsChangeAndAddEntries) {
  testing::TempDir dir;
  // The first character is the category and the rest the number. The second line ends in a
  // severity letter and is still found by ANR1234W below, so the number is cut to seven characters
  // here, unlike the key in the other file.
  testing::write_all(dir / "cusfilter.txt", "AANR2507\r\nCANR1234I\n\nDANR0984\nA\n");
  testing::write_all(dir / "specmsgrecv.txt",
                     "anr4444=ops@example.org,dba@example.org\r\nANR5555E=late@example.org\nno separator\n"
                     "ANR6666=" + std::string(200, 'x') + "\n");
  auto t = build(dir);
  const tmsglookuprec* e = find_msglookup(*t, "ANR2507I Schedule DAILY");
  EXPECT_TRUE(e->ignore);
  EXPECT_EQ(e->action[kSlotCompleted], 1);  // a built-in entry keeps its actions
  e = find_msglookup(*t, "ANR1234W");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->category, 'C');
  EXPECT_FALSE(e->hasactions);
  EXPECT_EQ(find_msglookup(*t, "ANR0984I")->category, 'D');
  e = find_msglookup(*t, "ANR4444W something");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->category, 'X');
  EXPECT_TRUE(e->hasactions);
  EXPECT_EQ(e->action[kSlotSpecial], 1);
  EXPECT_EQ(e->text, "ops@example.org,dba@example.org");
  EXPECT_EQ(find_msglookup(*t, "ANR5555E late"), nullptr);  // an 8-character key never matches
  EXPECT_EQ(find_msglookup(*t, "ANR6666I")->text.size(), kRecipientsMax);
}

TEST(MsgLookup, ManyNumbersAreEachFoundWithoutRegardToCase) {
  testing::TempDir dir;
  // Enough numbers that the table's slots collide, written in either case.
  std::string filter;
  auto number = [](int i) { return fmt::format("{}{:04}", i % 2 ? "qrv" : "QRV", i); };
  // Categories run B, C, D and leave out A, which marks an entry ignored.
  for (int i = 0; i < 3000; ++i) filter += std::string(1, static_cast<char>('B' + i % 3)) + number(i) + "\n";
  testing::write_all(dir / "cusfilter.txt", filter);
  auto t = build(dir);
  EXPECT_EQ(t->size(), 32u + 3000u);
  for (int i = 0; i < 3000; ++i) {
    // The neighbour's number has the opposite parity and so the other case; its digits are then
    // put back to i. For i = 7, "QRV0008I some text" becomes "QRV0007I some text", while the
    // filter holds "qrv0007".
    std::string line = number(i + 1) + "I some text";  // the other case
    line.replace(3, 4, fmt::format("{:04}", i));
    const tmsglookuprec* e = find_msglookup(*t, line);
    ASSERT_NE(e, nullptr) << line;
    EXPECT_EQ(e->category, 'B' + i % 3) << line;
  }
  // One number past the last, then lines too short to hold a whole number, down to the empty one.
  for (const char* absent : {"QRV3000I x", "QRV000", "QRV00", ""}) EXPECT_EQ(find_msglookup(*t, absent), nullptr) << absent;
  EXPECT_EQ(find_msglookup(*t, "ANR2507I done")->category, 'H');
}

TEST(MsgLookup, EachEntryNamesTheSlotsItRuns) {
  testing::TempDir dir;
  testing::write_all(dir / "cusfilter.txt", "AANR0984\n");
  testing::write_all(dir / "specmsgrecv.txt", "ANR2579=ops@example.org\nANR7777=ops@example.org\n");
  auto t = build(dir);
  // The mask has one bit per slot, so a recipient line adds its bit to the built-in one instead of
  // replacing it.
  EXPECT_EQ(find_msglookup(*t, "ANR2579E")->active, (1u << kSlotScheduleAlert) | (1u << kSlotSpecial));
  EXPECT_EQ(find_msglookup(*t, "ANR7777I")->active, 1u << kSlotSpecial);
  EXPECT_EQ(find_msglookup(*t, "ANR0984I")->active, 1u << kSlotProcess);  // ignored, yet it keeps its action
  EXPECT_EQ(find_msglookup(*t, "ANR8430I")->active, 1u << kSlotTapeJob);
  EXPECT_EQ(find_msglookup(*t, "ANR2017I")->active, 0u);
}

// A line's number is compared as the whole number is: a to z without regard to case, and every
// other byte as it is, also the neighbours of the letters and bytes above 0x7F; lines of 7
// characters and shorter too.
TEST(MsgLookup, ALineFindsTheEntryOfItsFirstSevenCharactersOnly) {
  testing::TempDir dir;
  // Several of these differ only in bit 0x20, as upper and lower case do: @ and `, [ and {, 0xC1
  // and 0xE1. A fold that flipped this bit for bytes other than letters would merge their entries.
  const std::string odd = "@AZ[`az{\x7f\x80\xc1\xe1\xff 0";
  std::string filter;
  for (size_t i = 0; i < odd.size(); ++i)
    if (odd[i] != 'a' && odd[i] != 'z')  // the same numbers as A and Z
      filter += std::string(1, static_cast<char>('B' + i)) + "QR" + odd[i] + "0001\n";
  testing::write_all(dir / "cusfilter.txt", filter);
  auto t = build(dir);
  for (size_t i = 0; i < odd.size(); ++i) {
    const std::string number = std::string("qr") + odd[i] + "0001";
    for (const std::string& line : {number + "E some text", number + "E", number, number.substr(0, 6)}) {
      const tmsglookuprec* e = find_msglookup(*t, line);
      // The lookup by line and the table's own find must give the very same entry, or both null
      // for the six-character line.
      EXPECT_EQ(e, t->find(line.substr(0, 7))) << line;
      if (line.size() < 7) {
        EXPECT_EQ(e, nullptr) << line;
      } else {
        ASSERT_NE(e, nullptr) << line;
        // For "qra0001E" the letter folds to A, at index 1 of odd, so category C is expected.
        const char c = odd[i] == 'a' ? 'A' : odd[i] == 'z' ? 'Z' : odd[i];
        EXPECT_EQ(e->category, static_cast<char>('B' + odd.find(c))) << line;
      }
    }
  }
  // The explicit length keeps the bytes after the NUL, and the split literal keeps the digits out
  // of the octal escape.
  EXPECT_EQ(find_msglookup(*t, std::string("QR\0" "0001E", 8)), nullptr);
  EXPECT_EQ(find_msglookup(*t, "QRb0001E"), nullptr);
}

TEST(Ebcdic, CodePage500ToAscii) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"\xC1\xD5\xD9\xF0\xF4\xF0\xF6\xC9", "ANR0406I"},
      {"\x40\x81\xA9\x4B\x6B\x7A", " az.,:"},
      {"\xA1\x6A\xBB\x3F\x25\x4A\x5A", "~|  \n[]"},
      {"\x80\xFF\x9F", "   "},  // no 7-bit character
  };
  // Each input byte gives one output character, so three bytes without a counterpart come back as
  // three spaces and positions are kept.
  for (const auto& c : cases) EXPECT_EQ(ebcdictoascii(c.in), c.out);
}

}  // namespace
}  // namespace qorv::console
