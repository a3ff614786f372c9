// The client end against small servers that answer, stay silent, hang up or say too much.
#include "core/wire/protocol_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "core/wire/scrambler.h"
#include "platform/net/tcp_server.h"

namespace qorv::core {
namespace {

// Each test calls serve with a handler that plays the collector, then client() for a client aimed
// at it. The two share port, so serve has to come first; a client made earlier would keep the old
// number.
class ProtocolClientTest : public ::testing::Test {
 protected:
  void serve(platform::TcpServer::Handler h) {
    std::string err;
    // Port 0 lets the system choose a free port; bound() then tells which one it was.
    ASSERT_TRUE(server.activate({{"127.0.0.1", 0, false}}, std::move(h), &err)) << err;
    port = server.bound().at(0).port;
  }
  ProtocolClient client(int64_t timeout_ms = 2000, size_t limit = 20000000) const {
    ClientOptions o;
    o.port = port;
    o.reply_timeout_ms = timeout_ms;
    o.reply_limit = limit;
    return ProtocolClient(o);
  }
  platform::TcpServer server;
  uint16_t port = 0;
};

TEST_F(ProtocolClientTest, SendsTheHeaderAndTheScrambledTextAndReadsTheReply) {
  std::string got;
  serve([&](platform::Connection& c) {
    char hb[12];
    if (!c.read_exact(hb, 12, 2000)) return;
    tsockhead h = tsockhead::from_bytes(std::string_view(hb, 12));
    got.assign(static_cast<size_t>(h.len), '\0');
    if (!c.read_exact(got.data(), got.size(), 2000)) return;
    // The header bytes go back in front of the payload, so the checks below see the request as it
    // was sent.
    got = std::string(hb, 12) + got;
    h.retcode = 42;
    // The explicit length 3 keeps the closing zero byte, which a plain literal would lose; text()
    // must return "OK" without it.
    const std::string reply = frame(h, std::string("OK\0", 3));
    c.write_all(reply.data(), reply.size());
  });
  ClientReply r = client().request("S\aSRV\aselect 1", 98, 5, 0);
  // The handler writes got, so the server is stopped before the checks read it.
  server.deactivate();
  ASSERT_GE(got.size(), 12u);
  tsockhead sent = tsockhead::from_bytes(got);
  EXPECT_EQ(sent.encode, 5);
  EXPECT_EQ(sent.clientvers, 98);
  EXPECT_EQ(got.substr(12), "S" + EncryptStr("\aSRV\aselect 1", 5));
  EXPECT_EQ(sent.len, static_cast<int32_t>(got.size() - 12));
  EXPECT_EQ(r.retcode(), 42);
  EXPECT_EQ(r.text(), "OK");
  EXPECT_TRUE(r.complete);
}

TEST_F(ProtocolClientTest, ClientCodes) {
  // Nobody listening.
  {
    // The probe only finds a port number; its scope ends before the client tries to connect there.
    platform::TcpServer probe;
    std::string err;
    ASSERT_TRUE(probe.activate({{"127.0.0.1", 0, false}}, [](platform::Connection&) {}, &err));
    port = probe.bound().at(0).port;
  }
  EXPECT_EQ(client().request("G", 99, 0).retcode(), kClientNoConnection);

  // A server that hangs up at once, and one that never answers.
  std::atomic<bool> silent{false};
  // The flag is captured by reference, so one handler serves both cases: it returns at once at
  // first, and sleeps after silent is set.
  serve([&](platform::Connection& c) {
    if (silent) std::this_thread::sleep_for(std::chrono::milliseconds(600));
  });
  EXPECT_EQ(client().request("G", 99, 0).retcode(), kClientHeaderUnreadable);
  silent = true;
  // The 600 ms sleep outlasts the 200 ms reply time-out, so the failed header read counts as late.
  EXPECT_EQ(client(200).request("G", 99, 0).retcode(), kClientNoReply);
}

TEST_F(ProtocolClientTest, ReplyBeyondTheLimitIsCut) {
  serve([](platform::Connection& c) {
    char hb[12];
    c.read_exact(hb, 12, 2000);
    std::string reply = frame(tsockhead{}, std::string(100, 'r'));
    c.write_all(reply.data(), reply.size());
  });
  ClientReply r = client(2000, 30).send(tsockhead{0, 0, 0, 0, 99}, "");
  // The header still tells the announced 100 bytes; only the payload is held to 30.
  EXPECT_EQ(r.head.len, 100);
  EXPECT_EQ(r.payload, std::string(30, 'r'));
  EXPECT_FALSE(r.complete);
}

TEST_F(ProtocolClientTest, AReplyStreamHandsThePayloadOnAsItComes) {
  std::atomic<size_t> send{100};
  serve([&](platform::Connection& c) {
    char hb[12];
    c.read_exact(hb, 12, 2000);
    tsockhead h = tsockhead::from_bytes(std::string_view(hb, 12));
    h.retcode = 3;
    std::string reply = frame(h, std::string(100, 'p'));
    // The frame is cut after its header was made: with send at 40, 52 bytes go out while the
    // header still announces 100.
    reply.resize(12 + send);
    c.write_all(reply.data(), reply.size());
  });
  ReplyStream s = client().open_request("X\aZ", 63, 7);
  EXPECT_EQ(s.retcode(), 3);
  EXPECT_EQ(s.size(), 100u);
  std::string got;
  char piece[7];
  // The 7-byte buffer does not divide 100, so even with full reads the last piece is shorter: 14
  // times 7, then 2.
  for (size_t k; (k = s.read_some(piece, sizeof piece)) > 0;) got.append(piece, k);
  EXPECT_EQ(got, std::string(100, 'p'));
  EXPECT_TRUE(s.complete());
  // All bytes were read, so this returns 0 at the first check, without waiting on the connection.
  EXPECT_EQ(s.read_some(piece, sizeof piece), 0u);

  send = 40;  // then the server hangs up
  ReplyStream cut = client().open_request("X\aZ", 63, 7);
  got.clear();
  for (size_t k; (k = cut.read_some(piece, sizeof piece)) > 0;) got.append(piece, k);
  EXPECT_EQ(got.size(), 40u);
  EXPECT_EQ(cut.received(), 40u);
  EXPECT_FALSE(cut.complete());
  // No overall deadline is set here, so a short payload leaves the handler's code 3 in place and
  // shows only in error() and complete().
  EXPECT_EQ(cut.retcode(), 3);
  EXPECT_EQ(cut.error(), "reply cut short");
  // Stopping the server leaves the port without a listener for the last case.
  server.deactivate();

  // Nobody listening: the code, nothing to read.
  ReplyStream none = client().open_request("X", 63, 0);
  EXPECT_EQ(none.retcode(), kClientNoConnection);
  EXPECT_FALSE(none.complete());
  EXPECT_EQ(none.read_some(piece, sizeof piece), 0u);
}

TEST_F(ProtocolClientTest, OverallDeadlineEndsATrickle) {
  // Every piece comes within the read time-out, the whole reply not within the deadline.
  serve([](platform::Connection& c) {
    char hb[12];
    c.read_exact(hb, 12, 2000);
    tsockhead h;
    h.len = 50;
    const std::string head = h.to_bytes();
    c.write_all(head.data(), head.size());
    // 50 bytes at 40 ms each take about 2 seconds. The 300 ms deadline passes after some 8 of
    // them, while each gap stays far below the 1000 ms reply time-out. A failed write ends the
    // loop early.
    for (int i = 0; i < 50 && c.write_all("x", 1); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(40));
  });
  ClientOptions o;
  o.port = port;
  o.reply_timeout_ms = 1000;
  o.overall_timeout_ms = 300;
  ClientReply r = ProtocolClient(o).request("G", 99, 0);
  // The header arrived in time, so this code comes from stopped_short, which puts it in place of
  // the one received.
  EXPECT_EQ(r.retcode(), kClientNoReply);
  EXPECT_FALSE(r.complete);
  EXPECT_LT(r.payload.size(), 50u);
}

}  // namespace
}  // namespace qorv::core
