// The ANR1496 trigger's parse and its allow-list and job-file checks.
#include "console/console_trigger.h"

#include <gtest/gtest.h>

#include "testsupport/temp_dir.h"

namespace qorv::console {
namespace {

// Pins down how a trigger line is split and which jobs, scripts and recipients get through. The
// parse cases run from a full request down to a line without the start words, and show that blanks
// are trimmed and letters upper-cased. The allow-list and job-file tests then pass names in upper
// case, as the parse delivers them, against entries in mixed case.
TEST(ConsoleTrigger, ParsesVaultJobsAndScriptsWithTheirRecipients) {
  struct Case {
    const char* line;
    bool found, vault;
    const char* job;
    const char* address;
  } cases[] = {
      {"ANR1496I Qorvane start nightly.job", true, true, "NIGHTLY.JOB", ""},
      {"ANR1496I QORVANE START  Daily.Job  ", true, true, "DAILY.JOB", ""},
      {"ANR1496I QORVANE START myscript / ops@example.org ", true, false, "MYSCRIPT", "OPS@EXAMPLE.ORG"},
      {"ANR1496I QORVANE START myscript", true, false, "MYSCRIPT", ""},
      {"ANR1496I QORVANE START", true, false, "", ""},
      {"ANR1496I something else", false, false, "", ""},
  };
  for (const auto& c : cases) {
    const TriggerRequest r = parse_trigger(c.line);
    EXPECT_EQ(r.found, c.found) << c.line;
    EXPECT_EQ(r.vault, c.vault) << c.line;
    EXPECT_EQ(r.job, c.job) << c.line;
    EXPECT_EQ(r.address, c.address) << c.line;
  }
}

// The list holds one full address and one domain, so each refused address misses both for its own
// reason: another mailbox, a longer domain, a second address, a second "@", nothing before the
// "@", or a blank at the end.
TEST(ConsoleTrigger, RecipientsAndScriptsMustBeAllowed) {
  const std::vector<std::string> allow = {"ops@example.org", "@backup.example.com"};
  struct Case {
    const char* address;
    bool ok;
  } cases[] = {
      {"OPS@EXAMPLE.ORG", true},      {"tape@backup.example.com", true}, {"x@example.org", false},
      {"tape@evil.backup.example.com", false}, {"ops@example.org,x@evil.org", false}, {"a@b@backup.example.com", false},
      {"@backup.example.com", false}, {"", false},                       {"ops@example.org ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(recipient_allowed(c.address, allow), c.ok) << c.address;
  // An empty list allows nobody.
  EXPECT_FALSE(recipient_allowed("ops@example.org", {}));
  EXPECT_TRUE(script_allowed("MYSCRIPT", {"other", "myScript"}));
  EXPECT_FALSE(script_allowed("MYSCRIPT2", {"myScript"}));
  // An empty name stays refused even when the list has an empty entry.
  EXPECT_FALSE(script_allowed("", {""}));
}

TEST(ConsoleTrigger, AJobIsAnExistingPlainFileOfTheFolder) {
  testing::TempDir dir;
  testing::write_all(dir / "Nightly.job", "x");
  // A folder whose name fits, so that FOLDER.JOB fails only for not being a regular file.
  std::filesystem::create_directories(dir / "folder.job");
  EXPECT_EQ(find_job_file(dir.str(), "NIGHTLY.JOB"), std::optional<std::string>("Nightly.job"));
  for (const char* bad : {"OTHER.JOB", "../NIGHTLY.JOB", "FOLDER.JOB", "", "sub/NIGHTLY.JOB"})
    EXPECT_EQ(find_job_file(dir.str(), bad), std::nullopt) << bad;
}

}  // namespace
}  // namespace qorv::console
