// Tests of the report definitions: golden offsets, the default files, short files.
#include "core/records/report_definition.h"

#include <gtest/gtest.h>

#include "core/records/records_test_fixture.h"

namespace qorv::core {
namespace {

using DefinitionsTest = RecordsTest;

// Checks the definitions' byte layout and the load and save of their two files. The first test
// compares an encoded array with bytes written by hand and decodes those back. The others go
// through the process-wide arrays: missing files, a whole and a short file, a save that works and
// one that fails.
TEST_F(DefinitionsTest, FieldsSitAtTheirOffsets) {
  tdreparray a{};
  a[2].name = "Weekly";
  a[2].recipients = "a@b.ch, \"x y\" <c@d.ch>";
  a[2].sections[0] = 1;
  a[2].sections[35] = 2;
  a[2].servers[30] = 1;
  a[2].enabled = 1;
  a[10].name = "Last";
  Raw want(12060);
  want.shortstr(1206, "Weekly");
  want.b.replace(1206 + 81, a[2].recipients.size(), a[2].recipients);
  want.u8(1206 + 1105, 1);
  // Section 35 lies at 1105 + 35 = 1140 within definition 2, and the value 2 shows that a flag
  // keeps its byte and is not reduced to 1.
  want.u8(1206 + 1140, 2);
  want.u8(1206 + 1195, 1);
  want.u8(1206 + 1205, 1);
  want.shortstr(9 * 1206, "Last");
  EXPECT_EQ(dreparray_to_image(a).str(), want.b);
  EXPECT_EQ(dreparray_from_image(platform::RecordImage(want.b.data(), want.b.size())), a);
}

TEST_F(DefinitionsTest, MissingFilesAreWrittenWithTheDefaults) {
  loaddreprec();
  loaddreprecc();
  struct Case {
    const char* name;
    const char* recipients;
    uint8_t enabled;
  };
  const std::pair<const char*, Case> files[] = {{"dreprec.dat", {"", kDefaultReportRecipient, 0}},
                                                {"dreprecc.dat", {"", "", 1}}};
  for (const auto& [name, c] : files) {
    SCOPED_TRACE(name);
    Raw f(0);
    f.b = file(name);
    ASSERT_EQ(f.b.size(), 12060u);
    // The length byte 0x14 is 20; the literal is split because the D that follows is a hex digit
    // and would be read as part of the escape.
    EXPECT_EQ(f.b.substr(0, 21), "\x14" "Default, all options");
    EXPECT_EQ(f.b.substr(81, std::string(c.recipients).size() + 1), std::string(c.recipients) + '\0');
    // Runs over the 60 section flags and the 40 server flags, which lie back to back.
    for (size_t i = 1105; i <= 1204; ++i) EXPECT_EQ(f.at(i), 1) << i;
    EXPECT_EQ(f.at(1205), c.enabled);
    EXPECT_EQ(f.b.substr(1206), std::string(12060 - 1206, '\0'));
  }
  EXPECT_EQ(dreprec().get()[1].name, "Default, all options");
  EXPECT_EQ(dreprecc().get()[1].enabled, 1);
  EXPECT_NE(tracefile().find(">>> Saving dreprec"), std::string::npos);
  EXPECT_NE(tracefile().find(">>> Saving dreprecc"), std::string::npos);
}

TEST_F(DefinitionsTest, PresentFileIsReadAndShortFileKeptAsFarAsItGoes) {
  tdreparray a{};
  a[1].name = "Mine";
  a[3].name = "Third";
  a[3].enabled = 1;
  const std::string whole = dreparray_to_image(a).str();
  write("dreprec.dat", whole);
  loaddreprec();
  EXPECT_EQ(dreprec().get(), a);
  EXPECT_EQ(file("dreprec.dat"), whole);

  // The cut at 2,000 falls inside definition 2, which covers 1206 to 2411, so 1 is read whole and
  // 3 lies wholly beyond it.
  write("dreprecc.dat", whole.substr(0, 2000));
  loaddreprecc();
  EXPECT_EQ(dreprecc().get()[1].name, "Mine");
  EXPECT_EQ(dreprecc().get()[3].name, "") << "beyond the cut";
  EXPECT_EQ(file("dreprecc.dat"), whole.substr(0, 2000)) << "not saved over";
  EXPECT_NE(errorlog().find("Loading dreprecc.dat exception : dreprecc.dat holds 2000 of 12060 bytes"),
            std::string::npos);
}

TEST_F(DefinitionsTest, SaversWriteTheGuardedArrays) {
  tdreparray a{};
  a[5].name = "Five";
  dreprec().set(a);
  ASSERT_TRUE(savedreprec());
  EXPECT_EQ(file("dreprec.dat"), dreparray_to_image(a).str());
  // This folder is not created, so the save has to fail; errorlog() reads from dir and still finds
  // the trace.
  env().datapath = dir.str() + "missing/";
  EXPECT_FALSE(savedreprecc());
  env().datapath = dir.str();
  EXPECT_NE(errorlog().find("Savedreprecc exception : "), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
