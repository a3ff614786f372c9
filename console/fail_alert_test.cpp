// The schedule alert mails: 16 slots per console taken atomically, a 17th alert dropped, and a
// failed schedule mailed from its own thread, which frees its slot.
#include "console/fail_alert.h"

#include <gtest/gtest.h>

#include <set>
#include <thread>

#include "console/console_test_fixture.h"
#include "testsupport/smtp_sink.h"

namespace qorv::console {
namespace {

// Checks the slot table alone under contention, then the whole path from sendfailalert to a
// received mail. The mail case fills the table by hand, so the alert that finds no slot and the
// one that gets a slot are both certain and need no timing.
TEST(FailAlertSlotTable, SixteenSlotsTakenOnceEach) {
  FailAlertSlots slots;
  std::mutex mu;
  std::multiset<int> taken;
  std::vector<std::thread> threads;
  for (int i = 0; i < 40; ++i)
    threads.emplace_back([&] {
      // Taken outside the lock so that the takes really compete; the mutex guards only the set.
      const int id = slots.take();
      std::lock_guard l(mu);
      taken.insert(id);
    });
  for (auto& t : threads) t.join();
  // 40 takes on 16 slots must give 0 to 15 once each and -1 24 times. A multiset keeps repeats, so
  // a slot given out twice would show.
  std::multiset<int> want;
  for (int i = 0; i < kFailAlertSlots; ++i) want.insert(i);
  for (int i = kFailAlertSlots; i < 40; ++i) want.insert(-1);
  EXPECT_EQ(taken, want);
  slots.release(5);
  EXPECT_FALSE(slots.busy(5));
  // All other slots are still busy, so the freed one is the only possible answer.
  EXPECT_EQ(slots.take(), 5);
}

class FailAlerts : public testenv::ConsoleTest {};

TEST_F(FailAlerts, ASeventeenthAlertIsDroppedAndAFreeSlotMails) {
  testing::SmtpSink sink;
  ASSERT_TRUE(sink.running()) << sink.error();
  core::setrec().update([&](core::tsetrec& s) {
    s.smtp_host() = sink.host();
    s.smtp_port() = sink.port();
    s.sender() = "collector@example.test";
  });
  const std::string line = "ANR2579E Schedule DAILY in domain STANDARD for node NODE1 failed (return code 12).";
  // take() gives the lowest free slot, so the ids come in order.
  for (int i = 0; i < kFailAlertSlots; ++i) ASSERT_EQ(module->failalerts().take(), i);
  sendfailalert(*module, line, "NODE1", "owner@example.test", 1);
  EXPECT_TRUE(traced("109 console SRV1 sendfailalert ran out of threads"));
  // The dropped alert must not have started a thread.
  EXPECT_EQ(module->threads_running(), 0);

  // Slot 7 is now the only free one, which fixes the id in the traces below.
  module->failalerts().release(7);
  sendfailalert(*module, line, "NODE1", "owner@example.test", 1);
  EXPECT_TRUE(traced("109 console SRV1 sendfailalert is using thread : 7"));
  ASSERT_TRUE(sink.wait_for(1, 20000)) << trace_text();
  EXPECT_EQ(sink.messages()[0].header("Subject"), "ISP alert for node NODE1 at 2026-12-16 06:00:00 (Failed schedule)");
  // The mail arrives before its thread has ended, so the slot and the thread count are polled. The
  // end trace is written before the slot is freed and can be checked directly afterwards.
  EXPECT_TRUE(eventually([&] { return !module->failalerts().busy(7) && module->threads_running() == 0; }));
  EXPECT_TRUE(traced("109 console SRV1 failalertthread end, id=7"));
  EXPECT_NE(testing::read_all(dir / "maillog.txt")
                .find("Alert about failed schedule for NODE1 on SRV1 sent successfully to : owner@example.test"),
            std::string::npos);
}

}  // namespace
}  // namespace qorv::console
