#include "platform/sys/printer.h"

#include <gtest/gtest.h>

#include <cstdlib>

// No print server runs here: the probe must come back, and a name only with a true result.
TEST(Printer, ProbeReturnsAndNamesOnlyWhatExists) {
  std::string name = "stale";
  bool ok = qorv::platform::default_printer(name);
  EXPECT_EQ(ok, !name.empty());

  // A default that names no known destination is no printer.
  setenv("LPDEST", "qorv-no-such-printer", 1);
  std::string other = "stale";
  bool named = qorv::platform::default_printer(other);
  unsetenv("LPDEST");
  EXPECT_NE(other, "qorv-no-such-printer");
  EXPECT_EQ(named, !other.empty());
}
