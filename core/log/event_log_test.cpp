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

}  // namespace
}  // namespace qorv::core
