/*
 * Checks how kind letters map to event kinds and how an entry's text is built from its last
 * blank-separated word. Both functions only compute a value, so their results are compared
 * directly. The one eventlog() call passes a kind that returns before the event sink is reached,
 * so the test adds no system log entry.
 */
#include "core/log/event_log.h"

#include <gtest/gtest.h>

#include "core/log/trace.h"

namespace qorv::core {
namespace {

TEST(EventLog, OnlyTheThreeKindsInEitherCaseWrite) {
  using platform::EventKind;
  EXPECT_EQ(event_kind_of('E'), EventKind::Error);
  EXPECT_EQ(event_kind_of('e'), EventKind::Error);
  EXPECT_EQ(event_kind_of('I'), EventKind::Information);
  EXPECT_EQ(event_kind_of('i'), EventKind::Information);
  EXPECT_EQ(event_kind_of('W'), EventKind::Warning);
  EXPECT_EQ(event_kind_of('w'), EventKind::Warning);
  for (char other : {'x', 'X', ' ', '\0', '1'}) EXPECT_FALSE(event_kind_of(other)) << int(other);
  eventlog('x', "written nowhere");
}

// The whole last word must equal a number: "console SRV100014" ends in "SRV100014", so it stays as
// it is.
TEST(EventLog, NumberedEntriesCarryTheirMeaning) {
  struct Case {
    const char* text;
    const char* entry;
  } cases[] = {
      {"100014", "100014: settings.dat is unreadable"},
      {"100017", "100017: report definition file is unreadable"},
      {"console SRV1 100015", "console SRV1 100015: console relay could not connect to the server"},
      {"Qorvane starting", "Qorvane starting"},
      {"100013", "100013"},  // no such number
      {"console SRV100014", "console SRV100014"},
      {"ISP server SRV1 went offline", "ISP server SRV1 went offline"},
  };
  for (const auto& c : cases) EXPECT_EQ(event_entry_text(c.text), c.entry) << c.text;
}

}  // namespace
}  // namespace qorv::core
