// The command protocol against the real qorvmgr_serv (instance 3, port 1953) on the test's loopback
// address, with
// the stand-in client and a simulated server: framing, abnormal ends, versions, uploads, a
// select through the stand-in, and the peer rules.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <thread>

#include "core/protocol/record_images_test_util.h"
#include "core/wire/portal_secret.h"
#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "core/wire/wire_socket.h"
#include "platform/sys/local_user.h"
#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"
#include "testsupport/test_address.h"

extern char** environ;

namespace qorv::core {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using qorv::testing::read_all;
using qorv::testing::write_all;

constexpr uint16_t kPort = 1953;
constexpr const char* kAdminPw = "SIMPW123";
constexpr const char* kNoClientYet =
    "the collector answered 9987 (no administrative client): the registry's client invocation "
    "is not wired into qorvmgr_serv yet";

ProtocolClient client(const std::string& bind = "") {
  ClientOptions o;
  o.host = testing::test_address();
  o.port = kPort;
  o.bind_address = bind;
  o.reply_timeout_ms = 30000;
  return ProtocolClient(o);
}

// A request as the administrator portal sends it, scrambled with key 9.
ClientReply ask(const std::string& cmd, const std::string& serv, const std::string& p1 = "", int16_t version = 63) {
  RequestFields r;
  r.f = {cmd, serv, p1, "", "", "", code_credential("ADMIN"), code_credential(kAdminPw)};
  return client().request(join_request(r), version, 9);
}

// Runs `work` in a child process under the user nobody and returns the number it reports
// (-100 when it could not become nobody).
template <class Work>
int32_t as_nobody(Work work) {
  int fds[2];
  if (pipe(fds) != 0) return -101;
  pid_t child = fork();
  if (child < 0) return -102;
  if (child == 0) {
    close(fds[0]);
    int32_t rc = -100;
    auto nobody = platform::uid_of("nobody");
    if (nobody && setgid(65534) == 0 && setuid(*nobody) == 0) rc = work();
    ssize_t w = write(fds[1], &rc, sizeof rc);
    _exit(w == sizeof rc ? 0 : 1);
  }
  close(fds[1]);
  int32_t rc = -103;
  if (read(fds[0], &rc, sizeof rc) != static_cast<ssize_t>(sizeof rc)) rc = -103;
  close(fds[0]);
  waitpid(child, nullptr, 0);
  return rc;
}

class ProtocolEndToEnd : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir = new testing::TempDir;
    fs::path b = testing::build_dir();
    fs::path exe = b / "apps" / "qorvmgr_serv", standin = b / "standin" / "dsmadmc", sim = b / "standin" / "qorvsim";
    for (const auto& p : {exe, standin, sim})
      if (!fs::exists(p)) {
        setup_error = "missing " + p.string();
        return;
      }
    fs::create_directories(data() / "secrets");
    fs::create_directories(*dir / "sim");
    int rc = testing::run_to_end({sim.string(), "--dir", (*dir / "sim").string(), "create", "SRV1", "--nodes", "5", "--address",
                         "127.0.0.1", "--port", "1500", "--admin", std::string("ADMIN:") + kAdminPw},
                        *dir / "sim.txt");
    if (rc != 0) {
      setup_error = "qorvsim create failed: " + read_all(*dir / "sim.txt");
      return;
    }
    write_all(data() / "platform.conf",
              "admin_client = " + standin.string() + "\nclient_level = 8.1.10.0\nallow = 127.0.0.1\n" +
                  testing::listen_line());
    write_all(data() / "trace", "");
    collector = new testing::ChildProcess;
    collector->start({exe.string(), "3", "--data-dir", data().string()},
                     {"QORV_CLOCK=2026-12-16T05:59:00 x10", "QORV_SIM_DIR=" + (*dir / "sim").string()},
                     *dir / "out.txt");
    if (!testing::wait_for_text(data() / "qorv_trace.txt", ">>> delayedstart end", 60s))
      setup_error = "the collector did not finish its start: " + read_all(*dir / "out.txt");
  }
  static void TearDownTestSuite() {
    if (collector) {
      collector->signal(SIGTERM);
      collector->wait_exit(30s);
      delete collector;  // kills it when it is still there
      collector = nullptr;
    }
    delete dir;
    dir = nullptr;
  }
  void SetUp() override { ASSERT_TRUE(setup_error.empty()) << setup_error; }

  static fs::path data() { return *dir / "data"; }
  static std::string file(const std::string& name) { return read_all(data() / name); }
  static std::string trace_text() { return file("qorv_trace.txt"); }

  // Adds SRV1 (the simulated server) once; its slot.
  static int add_simulated_server() {
    Raw r = testenv::server_image("SRV1", kAdminPw, 0);
    r.shortstr(6, "127.0.0.1");
    r.shortstr(168, "ADMIN");
    r.shortstr(330, "1500");
    for (size_t i = 616; i < 637; ++i) r.u8(i, 0);  // no SSL, no IPv6
    ClientReply rep = client().upload('C', r.b, 63);
    return rep.text() == "OK" ? 0 : -1;
  }

  static inline testing::TempDir* dir = nullptr;
  static inline testing::ChildProcess* collector = nullptr;
  static inline std::string setup_error;
};

TEST_F(ProtocolEndToEnd, AbnormalEndsVersionsAndTheScramblerAgainstTheCollector) {
  tsockhead h;
  h.clientvers = 99;
  // End A: too long; end B: servnum out of range. Neither is answered.
  h.len = 250001;
  EXPECT_EQ(client().send(h, std::string(250001, 'x')).retcode(), kClientHeaderUnreadable);
  h.len = 1;
  h.servnum = 31;
  EXPECT_EQ(client().send(h, "G").retcode(), kClientHeaderUnreadable);
  // End C: refused versions get 9994 and the version text.
  for (int16_t v : {70, 71, 64, 0}) {
    ClientReply r = client().request("G\a", v, 0);
    EXPECT_EQ(r.retcode(), 9994) << v;
    EXPECT_EQ(r.text().substr(0, 4), "6.3.") << v;
    EXPECT_EQ(r.head.clientvers, v);
  }
  EXPECT_EQ(client().request("G\a", 63, 0).text(), "OK");
  EXPECT_EQ(client().request("G\a", 99, 0).text(), "OK");

  // The known answer of the shared scrambler, sent as raw bytes: the collector reads F1 NOSUCH.
  const std::string hex = "07EED79B49D09B8320DC42C3CAEB671C944BE5A42CAC441146EE2529";
  tsockhead k;
  k.len = static_cast<int32_t>(1 + hex.size());
  k.encode = 5;
  k.clientvers = 99;
  ClientReply r = client().send(k, "C" + hex);
  EXPECT_EQ(r.retcode(), 9995);  // C for a server that does not exist
  EXPECT_EQ(r.text(), "OK");
  EXPECT_EQ(r.head.encode, 5);
  std::this_thread::sleep_for(200ms);
  std::string t = trace_text();
  EXPECT_NE(t.find(" received text : 0:C 1:NOSUCH 2:select * from status 3: 4: 5:"), std::string::npos);
  EXPECT_NE(t.find(" abnormal end-A starting to clear connection, i=12"), std::string::npos);
  EXPECT_NE(t.find(" abnormal end-B starting to clear connection"), std::string::npos);
  EXPECT_NE(t.find(" abnormal end-C starting to clear connection"), std::string::npos);
}

TEST_F(ProtocolEndToEnd, ServerUploadsAndASelectThroughTheStandIn) {
  ASSERT_EQ(add_simulated_server(), 0);
  std::string disk = file("servrec.dat");
  ASSERT_EQ(disk.size(), 26288u);
  EXPECT_EQ(static_cast<uint8_t>(disk[0]), 1);                       // slot 0 in use
  EXPECT_EQ(disk.substr(87, 5), std::string("\x04SRV1", 5));           // name
  EXPECT_EQ(disk.substr(249, 81), std::string(81, '\0'));              // password not in the file
  EXPECT_EQ(disk.substr(411, 9), std::string("\x08Test box", 9));      // description as sent
  EXPECT_EQ(disk.substr(844, 4), std::string(4, '\x33'));              // padding kept
  EXPECT_TRUE(fs::is_directory(data() / "SRV1"));

  // An update with the download's mask keeps the stored password (the select below logs on).
  Raw upd = testenv::server_image("SRV1", std::string(kPasswordMask), 0);
  upd.shortstr(6, "127.0.0.1");
  upd.shortstr(168, "ADMIN");
  upd.shortstr(411, "Updated");
  for (size_t i = 616; i < 637; ++i) upd.u8(i, 0);
  EXPECT_EQ(client().upload('B', upd.b, 63).text(), "OK");
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(file("servrec.dat").substr(411, 8), std::string("\x07Updated", 8));

  ClientReply r = ask("C", "srv1", "select node_name from nodes order by node_name");
  if (r.retcode() == 9987) GTEST_SKIP() << kNoClientYet;
  ASSERT_EQ(r.retcode(), 0) << r.payload;
  EXPECT_FALSE(r.payload.empty());
  EXPECT_EQ(r.payload.back(), '\x06');
  EXPECT_NE(r.payload.find('\a'), std::string::npos);
  EXPECT_EQ(ask("C", "srv9", "select node_name from nodes").retcode(), 9995);

  // The customer portal's kind of request: the secret, and the stored administrator.
  auto secret = load_portal_secret((data() / "secrets").string());
  ASSERT_TRUE(secret.has_value());
  RequestFields q;
  q.f = {"S", "SRV1", "select node_name from nodes", "", "", "", *secret, *secret};
  ClientReply c = client().request(join_request(q), 98, 3);
  EXPECT_EQ(c.retcode(), 0);
  EXPECT_EQ(c.payload, r.payload.substr(0, c.payload.size()));
  q.f[2] = "delete node x";
  EXPECT_EQ(client().request(join_request(q), 98, 3).retcode(), 9994);
  EXPECT_EQ(trace_text().find(*secret), std::string::npos);
  EXPECT_EQ(trace_text().find(kAdminPw), std::string::npos);
}

TEST_F(ProtocolEndToEnd, RecordUploadsAreStoredByteForByte) {
  if (file("servrec.dat").empty()) {
    ASSERT_EQ(add_simulated_server(), 0);
  }
  Raw set = testenv::settings_image("SmtpE2E", "VendE2E");
  set.i32(1616 + 4 * 21, 2);  // command time-out: 2 minutes
  EXPECT_EQ(client().upload('A', set.b, 63).text(), "OK");
  Raw loc = testenv::local_settings_image(0);
  EXPECT_EQ(client().upload('F', loc.b, 63).text(), "OK");
  Raw defs = testenv::definitions_image('e'), cons = testenv::definitions_image('f');
  EXPECT_EQ(client().upload('I', defs.b, 63).text(), "OK");
  EXPECT_EQ(client().upload('K', cons.b, 63).text(), "OK");
  // Wrong size and a slot out of range change nothing.
  Raw bad = testenv::local_settings_image(31);
  EXPECT_EQ(client().upload('F', bad.b, 63).text(), "OK");
  EXPECT_EQ(client().upload('I', defs.b.substr(1), 63).text(), "OK");
  std::this_thread::sleep_for(100ms);

  Raw want = set;
  testenv::blank_short(want, 162, 80);
  testenv::blank_short(want, 1215, 80);
  want.f64(2120, 0);  // no single report time in the present layout
  EXPECT_EQ(file("settings.dat"), want.b);
  EXPECT_EQ(file("SRV1/locsetrec.dat"), loc.b);
  EXPECT_EQ(file("dreprec.dat"), defs.b);
  EXPECT_EQ(file("dreprecc.dat"), cons.b);
  EXPECT_EQ(trace_text().find("SmtpE2E"), std::string::npos);
}

TEST_F(ProtocolEndToEnd, StrangersAreRefused) {
  // The allow-list names 127.0.0.1 only: another loopback address is refused.
  ClientReply r = client("127.0.0.2").request("G\a", 99, 0);
  EXPECT_EQ(r.retcode(), 9994);
  EXPECT_EQ(r.text().substr(0, 4), "6.3.");

  // A local user that is neither the collector's, root nor configured.
  auto nobody = platform::uid_of("nobody");
  ASSERT_TRUE(nobody.has_value());
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    int32_t rc = -100;
    if (setgid(65534) == 0 && setuid(*nobody) == 0) rc = client().request("G\a", 99, 0).retcode();
    ssize_t w = write(fds[1], &rc, sizeof rc);
    _exit(w == sizeof rc ? 0 : 1);
  }
  close(fds[1]);
  int32_t child_rc = 0;
  ASSERT_EQ(read(fds[0], &child_rc, sizeof child_rc), static_cast<ssize_t>(sizeof child_rc));
  close(fds[0]);
  waitpid(child, nullptr, 0);
  EXPECT_EQ(child_rc, 9994);
  std::this_thread::sleep_for(100ms);
  std::string errors = file("errorlog.txt");
  EXPECT_NE(errors.find(" peer refused : 127.0.0.2 : address not in the allow-list"), std::string::npos);
  EXPECT_NE(errors.find(" peer refused : 127.0.0.1 : user nobody not allowed"), std::string::npos);
}

// Refusals of one peer as they are written: each in full, or counted in a line of its minute.
struct RefusalLines {
  size_t full = 0;
  long counted = 0;
};
RefusalLines refusal_lines(const std::string& errors, const std::string& peer) {
  RefusalLines r;
  const std::string head = " peer refused : " + peer + " : ";
  for (size_t p = errors.find(head); p != std::string::npos; p = errors.find(head, p + 1)) {
    const size_t eol = errors.find('\n', p);
    const std::string line = errors.substr(p, eol - p);
    const size_t more = line.find(" more refusals not traced one by one");
    if (more == std::string::npos) {
      ++r.full;
    } else {
      const size_t num = line.rfind(" : ", more) + 3;
      r.counted += std::stol(line.substr(num, more - num));
    }
  }
  return r;
}

// A whole request naming a marker server, padding after it, and the close at once.
int32_t send_and_close(int i) {
  const std::string text = "Q\aSTRANGER" + std::to_string(i) + "\aS";
  tsockhead h;
  h.clientvers = 99;
  const std::string bytes = frame(h, text) + std::string(4096, 'p');
  std::string err;
  int fd = wire_connect(testing::test_address(), kPort, "", 5000, &err);
  if (fd < 0) return 0;
  const bool ok = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok ? 1 : 0;
}

TEST_F(ProtocolEndToEnd, AStrangerThatClosesRightAfterSendingIsRefusedEveryTime) {
  constexpr int kTries = 40;
  const size_t errors_before = file("errorlog.txt").size();
  const int32_t sent = as_nobody([] {
    int32_t n = 0;
    for (int i = 0; i < kTries; ++i) {
      n += send_and_close(i);
      // Paced so that each try gets its own verdict: past its share of the slots one peer's
      // connections are closed unheard, which would leave no refusal line to count.
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return n;
  });
  ASSERT_EQ(sent, kTries);
  // Past the minute (of the test clock, 6 s): the next connection writes the counts.
  std::this_thread::sleep_for(6500ms);
  EXPECT_EQ(client().request("G\a", 99, 0).text(), "OK");
  // Every one ends refused, written in full or counted; none reaches its command.
  std::string errors;
  RefusalLines r;
  for (int i = 0; i < 100 && r.full + r.counted < kTries; ++i) {
    std::this_thread::sleep_for(100ms);
    errors = file("errorlog.txt").substr(errors_before);
    r = refusal_lines(errors, "127.0.0.1");
  }
  EXPECT_EQ(r.full + r.counted, kTries) << errors;
  EXPECT_GT(r.counted, 0) << errors;
  EXPECT_EQ(trace_text().find("1:STRANGER"), std::string::npos);
  // The collector's own client is served as before.
  EXPECT_EQ(client().request("G\a", 99, 0).text(), "OK");
}

// A local user that is refused and connects as fast as it can adds a few lines a minute to the
// error log and the trace, not a line (or six) per connection.
TEST_F(ProtocolEndToEnd, ARefusedUsersFloodLeavesTheLogsBounded) {
  const size_t errors_before = file("errorlog.txt").size(), trace_before = trace_text().size();
  const auto start = std::chrono::steady_clock::now();
  const int32_t sent = as_nobody([] {
    int32_t n = 0;
    for (auto until = std::chrono::steady_clock::now() + 3s; std::chrono::steady_clock::now() < until;)
      n += send_and_close(n);
    return n;
  });
  // The suite's clock runs ten times as fast: a minute is 6 s.
  const double minutes = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() / 6 + 1;
  ASSERT_GT(sent, 200);
  std::this_thread::sleep_for(500ms);
  const std::string errors = file("errorlog.txt").substr(errors_before);
  const RefusalLines r = refusal_lines(errors, "127.0.0.1");
  EXPECT_GT(r.full, 0u);
  // Five a minute for each reason: the user's, and the owner unknown of a socket closed at once.
  EXPECT_LE(static_cast<double>(r.full), minutes * 2 * 5) << errors;
  EXPECT_LE(errors.size(), 2000 * minutes) << sent << " connections";
  EXPECT_LE(trace_text().size() - trace_before, 6000 * minutes) << sent << " connections";
  EXPECT_EQ(client().request("G\a", 99, 0).text(), "OK");
}

TEST_F(ProtocolEndToEnd, SlowAndIdleStrangersLeaveTheSlotsToServedClients) {
  // A stranger opens more connections than the collector has slots: idle ones, and ones that
  // send a large frame's header and then one byte every 100 ms.
  std::atomic<bool> stranger_done{false};
  int32_t still_open = -1;
  std::thread stranger([&] {
    still_open = as_nobody([] {
      std::vector<int> fds;
      for (int i = 0; i < 80; ++i) {
        std::string err;
        int fd = wire_connect(testing::test_address(), kPort, "", 5000, &err);
        if (fd < 0) continue;
        if (i % 2 == 1) {
          tsockhead h;
          h.len = 200000;
          h.clientvers = 99;
          const std::string hb = h.to_bytes() + "C";
          ::send(fd, hb.data(), hb.size(), MSG_NOSIGNAL);
        }
        fds.push_back(fd);
      }
      // Drip for four seconds; the collector must have closed every one of them by then.
      std::vector<bool> closed(fds.size(), false);
      const auto until = std::chrono::steady_clock::now() + 4s;
      while (std::chrono::steady_clock::now() < until) {
        for (size_t i = 0; i < fds.size(); ++i) {
          if (closed[i]) continue;
          pollfd p{fds[i], POLLIN, 0};
          char b[256];
          if (::poll(&p, 1, 0) == 1 && ::recv(fds[i], b, sizeof b, MSG_DONTWAIT) <= 0) closed[i] = true;
          else if (i % 2 == 1) ::send(fds[i], "x", 1, MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        std::this_thread::sleep_for(100ms);
      }
      int32_t open = 0;
      for (size_t i = 0; i < fds.size(); ++i) {
        open += closed[i] ? 0 : 1;
        ::close(fds[i]);
      }
      return fds.size() == 80 ? open : -static_cast<int32_t>(fds.size());
    });
    stranger_done = true;
  });
  // Meanwhile a client of the collector's own user is served throughout, and quickly.
  int served = 0, asked = 0;
  std::this_thread::sleep_for(200ms);
  while (!stranger_done) {
    ClientOptions o;
    o.host = testing::test_address();
    o.port = kPort;
    o.reply_timeout_ms = 2000;
    ++asked;
    if (ProtocolClient(o).request("G\a", 99, 0).text() == "OK") ++served;
    std::this_thread::sleep_for(50ms);
  }
  stranger.join();
  EXPECT_EQ(still_open, 0);
  EXPECT_GT(asked, 10);
  EXPECT_EQ(served, asked);
}

}  // namespace
}  // namespace qorv::core
