// The sender queue of the completed-schedule and special-message mails: in order, bounded, closed
// at the free; and the two mails of a console leave its reader at once, however slow the mail
// server, the completed one with the node's lines as they were when its line came.
#include "console/alert_sender.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "console/console_test_fixture.h"
#include "testsupport/smtp_sink.h"

namespace qorv::console {
namespace {

using namespace std::chrono_literals;

// A send that waits at a gate and records what it sent.
struct GatedSend {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  std::vector<std::string> sent;
  bool operator()(const AlertMail& m) {
    std::unique_lock l(mu);
    cv.wait(l, [&] { return open; });
    sent.push_back(m.msg.subject);
    cv.notify_all();
    return true;
  }
  void release() {
    std::lock_guard l(mu);
    open = true;
    cv.notify_all();
  }
  bool wait_sent(size_t n) {
    std::unique_lock l(mu);
    return cv.wait_for(l, 10s, [&] { return sent.size() >= n; });
  }
};

AlertMail mail_of(const std::string& subject) {
  AlertMail m;
  m.msg.subject = subject;
  return m;
}

TEST(AlertSenderQueue, InOrderBoundedAndClosed) {
  GatedSend gate;
  std::vector<std::thread> threads;
  int starts = 0;
  const AlertSender::Starter start = [&](std::function<void()> body) {
    ++starts;
    threads.emplace_back(std::move(body));
    return true;
  };
  {
    AlertSender s([&](const AlertMail& m) { return gate(m); }, 3);
    for (const char* subject : {"m1", "m2", "m3"}) EXPECT_TRUE(s.push(mail_of(subject), start)) << subject;
    // One of the three is with the sender (held at the gate) or all wait: a fourth fits only
    // once the first left the queue.
    for (int i = 0; i < 1000 && s.waiting() == 3; ++i) std::this_thread::sleep_for(1ms);
    EXPECT_TRUE(s.push(mail_of("m4"), start));
    EXPECT_FALSE(s.push(mail_of("m5"), start));  // full: dropped
    EXPECT_EQ(starts, 1);                        // one sender for all
    gate.release();
    ASSERT_TRUE(gate.wait_sent(4));
    for (auto& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(gate.sent, (std::vector<std::string>{"m1", "m2", "m3", "m4"}));
    EXPECT_FALSE(s.sending());

    // A new mail after the sender ended starts another; a closed queue takes none.
    EXPECT_TRUE(s.push(mail_of("m6"), start));
    ASSERT_TRUE(gate.wait_sent(5));
    for (auto& t : threads) t.join();
    threads.clear();
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(s.close(), 0u);
    EXPECT_FALSE(s.push(mail_of("m7"), start));
  }
  // No thread: nothing is kept.
  AlertSender s2([&](const AlertMail& m) { return gate(m); }, 3);
  EXPECT_FALSE(s2.push(mail_of("x"), [](std::function<void()>) { return false; }));
  EXPECT_EQ(s2.waiting(), 0u);
}

TEST(AlertSenderQueue, CloseDropsWhatWaits) {
  GatedSend gate;
  std::thread t;
  AlertSender s([&](const AlertMail& m) { return gate(m); }, 10);
  const AlertSender::Starter start = [&](std::function<void()> body) {
    t = std::thread(std::move(body));
    return true;
  };
  for (const char* subject : {"a", "b", "c"}) ASSERT_TRUE(s.push(mail_of(subject), start));
  for (int i = 0; i < 1000 && s.waiting() == 3; ++i) std::this_thread::sleep_for(1ms);
  EXPECT_EQ(s.close(), 2u);  // the one being sent goes out
  gate.release();
  t.join();
  EXPECT_EQ(gate.sent, std::vector<std::string>{"a"});
}

class ConsoleInfoMails : public testenv::ConsoleTest {
 protected:
  void use_sink(int hold_ms) {
    testing::SmtpSinkOptions o;
    o.hold_ms = hold_ms;
    sink = std::make_unique<testing::SmtpSink>(o);
    ASSERT_TRUE(sink->running()) << sink->error();
    core::setrec().update([&](core::tsetrec& s) {
      s.smtp_host() = sink->host();
      s.smtp_port() = sink->port();
      s.sender() = "collector@example.test";
    });
  }
  static std::string body_of(const testing::ReceivedMail& m) { return m.parts.empty() ? "" : m.parts[0].body; }
  std::unique_ptr<testing::SmtpSink> sink;
};

TEST_F(ConsoleInfoMails, TheReaderNeverWaitsForTheMailServer) {
  use_sink(2000);
  tmsglist& norm = module->messages().msgnorm;
  norm.add("X2026-12-16 05:20:00 ANE4952I (Session: 7, Node: NODE1) Total number of objects inspected: 10");
  norm.add("X2026-12-16 05:21:00 ANE4954I (Session: 7, Node: NODE2) Total number of objects backed up: 1");
  norm.add("X2026-12-16 05:22:00 ANE4954I (Session: 7, Node: NODE1) Total number of objects backed up: <5>");
  const std::string done =
      "ANR2507I Schedule DAILY for domain STANDARD started at 05:00 for node NODE1 completed successfully at 05:30.";
  const auto t0 = std::chrono::steady_clock::now();
  sendokalert(*module, done, "NODE1", "owner@example.test");
  // A line of NODE1 that comes after the completion is not in its mail.
  norm.add("X2026-12-16 05:31:00 ANE4961I (Session: 8, Node: NODE1) later line");
  sendspecmsg(*module, "ANR0407I Session 6 started for administrator ADMIN (Linux).", "special@example.test");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, 1500ms);  // neither waited for the held mail

  ASSERT_TRUE(sink->wait_for(2, 20000)) << trace_text();
  const std::vector<testing::ReceivedMail> got = sink->messages();
  EXPECT_EQ(got[0].header("Subject"), "ISP information for node NODE1 at 2026-12-16 06:00:00");
  EXPECT_EQ(got[0].rcpt_to, std::vector<std::string>{"owner@example.test"});
  const std::string b = body_of(got[0]);
  const size_t first = b.find("ANE4952I (Session: 7, Node: NODE1)"),
               second = b.find("objects backed up: &lt;5&gt;<br>");
  EXPECT_NE(first, std::string::npos) << b;
  EXPECT_NE(second, std::string::npos) << b;
  EXPECT_LT(first, second);  // oldest first
  EXPECT_EQ(b.find("NODE2"), std::string::npos);
  EXPECT_EQ(b.find("later line"), std::string::npos);
  EXPECT_EQ(got[1].header("Subject"), "ISP message (ANR0407) occurred on server SRV1 at 2026-12-16 06:00:00");
  EXPECT_NE(body_of(got[1]).find("<DIV class=tabwarn>ANR0407I Session 6 started"), std::string::npos);
  EXPECT_TRUE(eventually([&] { return !module->alert_sender().sending(); }));
  const std::string log = testing::read_all(dir / "maillog.txt");
  EXPECT_NE(log.find("Info about completed schedule on SRV1 sent successfully to : owner@example.test"),
            std::string::npos);
  EXPECT_NE(log.find("Info about special message on SRV1 sent successfully to : special@example.test"),
            std::string::npos);
  EXPECT_TRUE(traced("109 console SRV1 sendspecmsg, email=special@example.test"));
}

}  // namespace
}  // namespace qorv::console
