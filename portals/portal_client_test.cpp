// docmd1 against the fake collector: the request as sent, the reply parses, the client codes.
#include "portals/portal_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

#include "core/wire/request_fields.h"
#include "portals/fake_collector_test_util.h"
#include "portals/portal_trace.h"
#include "testsupport/temp_dir.h"

namespace qorv::portals {
namespace {

using testing::FakeCollector;
using testing::FakeReply;

const std::string kSep(1, '\x07');
// A row ends with the cell separator #7 followed by #6, so "x\x07y" + kRow is one row of two
// cells.
const std::string kRow = "\x07\x06";

// One payload and the grid it must leave behind. In the rows test, tag is also the value
// parse_rows_reply has to return.
struct ParseCase {
  std::string payload;
  std::vector<std::vector<std::string>> rows;  // expected cells, row by row
  int tag;
  int cols;
};

void expect_grid(const core::WorkTable& g, const ParseCase& c) {
  EXPECT_EQ(g.tag(), c.tag);
  EXPECT_EQ(g.col_count(), c.cols);
  // The grid keeps at least one row, so a reply without rows still has a row count of 1 while its
  // tag is 0.
  EXPECT_EQ(g.row_count(), std::max<int>(1, static_cast<int>(c.rows.size())));
  for (size_t r = 0; r < c.rows.size(); ++r)
    for (size_t k = 0; k < c.rows[r].size(); ++k)
      EXPECT_EQ(g.cell(static_cast<int>(k), static_cast<int>(r)), c.rows[r][k]) << "row " << r << " col " << k;
}

TEST(PortalReplyParse, RowsReplies) {
  // The two lengths sit on either side of the cell limit: 10000 characters are kept whole, and one
  // more cuts the cell to 9999.
  const std::string cell10000(10000, 'a'), cell10001(10001, 'b');
  // Literals are split after \x07 or \x06 where a hex digit follows, because "\x07b" would be read
  // as the single escape \x7b.
  const std::vector<ParseCase> cases = {
      {"x\x07y" + kRow + "z" + kRow, {{"x", "y"}, {"z"}}, 2, 2},
      {"", {{""}}, 0, 1},                                   // empty counts as "a": no rows, row 0 cleared
      {std::string("OK\0", 3), {{""}}, 0, 1},               // no row end: nothing
      {cell10000 + kRow + cell10001 + kRow, {{cell10000}, {std::string(9999, 'b')}}, 2, 1},
      // A cut cell inside a row: the cells and rows after it are whole.
      {"p\x07" + cell10001 + "\x07q" + kRow + "r\x07s" + kRow,
       {{"p", std::string(9999, 'b'), "q"}, {"r", "s"}}, 2, 3},
      {"a\x07" "b" + kRow + "c\x07" "d", {{"a", "b"}, {"c", "d"}}, 2, 2},  // last row without its end
  };
  for (const auto& c : cases) {
    core::WorkTable g;
    // The stale cell shows that a parse clears row 0. For the empty payload the expected cell is
    // "", so "old" must be gone.
    g.set_cell(0, 0, "old");
    EXPECT_EQ(parse_rows_reply(c.payload, g), c.tag);
    expect_grid(g, c);
  }
}

// A text reply fills one row, and its column count is the number of separators, at least 1.
// "a\x07b\x07" has two and gives 2; "\x07x" has one and gives 1, although "x" is still found in
// cell 1.
TEST(PortalReplyParse, TextReplies) {
  const std::vector<ParseCase> cases = {
      {"a\x07" "b\x07", {{"a", "b"}}, 1, 2},
      {"\x07x", {{"", "x"}}, 1, 1},
      {"abc", {{"abc"}}, 1, 1},                  // no separator: cell 0 is kept
      {std::string("p\x07q\0r\x07s", 7), {{"p", "q"}}, 1, 1},  // up to the NUL
  };
  for (const auto& c : cases) {
    core::WorkTable g;
    EXPECT_EQ(parse_text_reply(c.payload, g), 1);
    expect_grid(g, c);
  }
}

TEST(PortalReplyParse, FixedSizeRepliesNeedCodeZeroAndTheirSize) {
  EXPECT_TRUE(fixed_reply({4, 0, std::string(4, '\x01')}, 4));
  // Code and size both fit here, yet the answer is false: "OK" with its NUL does not count as
  // fixed-size data.
  EXPECT_FALSE(fixed_reply({3, 0, std::string("OK\0", 3)}, 3));
  EXPECT_FALSE(fixed_reply({3, 0, std::string("OK\0", 3)}, 4));
  // Four bytes are the wanted size, but the code is not zero, so the text that comes with a
  // refusal is not taken for data.
  EXPECT_FALSE(fixed_reply({4, 9994, "6.3."}, 4));
  EXPECT_FALSE(fixed_reply({5, 0, std::string(5, '\x01')}, 4));
}

// Each test gets its own collector on 127.0.0.1. Its answers come from script, which a test
// replaces before it sends a request.
class PortalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The lambda reads script through this at every request, so a script assigned after SetUp
    // takes effect without restarting the collector.
    fake = std::make_unique<FakeCollector>([this](const core::RequestFields& f) { return script(f); });
    ASSERT_TRUE(fake->start({"127.0.0.1"}));
  }
  // Builds a new client without a trace on each call. It needs a live fake for the port, so it
  // cannot be used after fake.reset().
  PortalClient client(PortalKind kind, std::function<std::optional<std::string>()> secret = {}) {
    return PortalClient(kind, CollectorTarget{"127.0.0.1", fake->port()}, nullptr, std::move(secret));
  }
  std::function<FakeReply(const core::RequestFields&)> script = [](const core::RequestFields&) {
    return FakeReply{0, "ok\x07" "1\x07\x06"};
  };
  // Declared after script and therefore destroyed before it, so script still exists while the
  // collector shuts down.
  std::unique_ptr<FakeCollector> fake;
};

TEST_F(PortalClientTest, RequestFieldsOfEachPortal) {
  core::WorkTable g;
  // The name is 50 characters over the 250 that are sent, and the password holds bytes outside
  // ASCII.
  RequestCredentials admin{"SRV1", std::string(300, 'n'), "p\x81\xA4"};
  client(PortalKind::Admin).docmd1("s", "select 1", "", "", "", &g, &admin);
  client(PortalKind::Admin).docmd1("X", "Z", "K", "10", "", nullptr, nullptr);
  client(PortalKind::Customer, [] { return std::string("SECRET") ; }).docmd1("s", "select 2", "", "", "", &g, nullptr);
  RequestCredentials cust{"SRV2", "", ""};
  client(PortalKind::Customer, [] { return std::string("SECRET"); }).docmd1("N", "A", "", "", "", &g, &cust);
  const auto seen = fake->seen();
  // The text is eight fields joined by seven #7: command, server, four parameters, name and
  // password. The checks below index the requests in the order they were made.
  ASSERT_EQ(seen.size(), 4u);
  // Administrator with a session: server, the credentials coded and cut to 250.
  EXPECT_EQ(seen[0].head.clientvers, 63);
  // The command was given as "s" and must arrive in upper case.
  EXPECT_EQ(seen[0].letter_raw, "S");
  // The test fixes only the range of this value, 1 to 99, not the value itself.
  EXPECT_GE(seen[0].head.encode, 1);
  EXPECT_LE(seen[0].head.encode, 99);
  // (A coded name this long holds #7 bytes itself, so the whole text is compared.)
  EXPECT_EQ(seen[0].text, "S\x07SRV1\x07select 1\x07\x07\x07\x07" + core::code_credential(std::string(250, 'n')) + "\x07" +
                              core::code_credential("p\x81\xA4"));
  // Without a session: empty server and credentials.
  EXPECT_EQ(seen[1].text, "X\x07\x07Z\x07K\x07" "10\x07\x07\x07");
  // Customer: " " or the session's server, the secret uncoded in both credential fields.
  EXPECT_EQ(seen[2].head.clientvers, 98);
  // A customer without a session sends one blank as the server, where the administrator's field is
  // empty.
  EXPECT_EQ(seen[2].fields.serv(), " ");
  EXPECT_EQ(seen[2].fields.admin(), "SECRET");
  EXPECT_EQ(seen[2].fields.passwd(), "SECRET");
  EXPECT_EQ(seen[3].fields.serv(), "SRV2");
}

TEST_F(PortalClientTest, LongRequestsAreRefusedNotCut) {
  core::WorkTable g;
  // cmd + 7 separators: the text after the letter is 7 + p1 characters.
  const auto at_limit = client(PortalKind::Admin).docmd1("S", std::string(kRequestTextLimit - 7, 'a'), "", "", "", &g, nullptr);
  EXPECT_EQ(at_limit.retcode, 0);
  const auto over = client(PortalKind::Admin).docmd1("S", std::string(kRequestTextLimit - 6, 'a'), "", "", "", &g, nullptr);
  EXPECT_EQ(over.retcode, kRequestTooLong);
  const auto seen = fake->seen();
  // Only the request at the limit reached the collector; the one that was a character longer got
  // its code from the client without being sent.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fields.p(1).size(), kRequestTextLimit - 7);
}

TEST_F(PortalClientTest, RepliesByMode) {
  // The command letter picks the reply, one for each way docmd1 reads it: raw bytes for X, text
  // for O, rows for S.
  script = [](const core::RequestFields& f) -> FakeReply {
    if (f.cmd() == "X") return {0, std::string("\x9b\x07\0\0", 4)};
    if (f.cmd() == "O") return {0, std::string("list\0", 5)};
    return {11, "a\x07" "b\x07\x06" "c\x07\x06"};
  };
  core::WorkTable g;
  auto rows = client(PortalKind::Admin).docmd1("S", "select", "", "", "", &g, nullptr);
  // For rows the result is the row count. The collector's code 11 is passed on beside it and does
  // not keep the rows from being stored.
  EXPECT_EQ(rows.result, 2);
  EXPECT_EQ(rows.retcode, 11);
  // Cells are addressed column first, so this is the first cell of the second row.
  EXPECT_EQ(g.cell(0, 1), "c");
  auto text = client(PortalKind::Admin).docmd1("O", "B", "", "", "", &g, nullptr);
  EXPECT_EQ(text.result, 1);
  // The reply's closing NUL is not part of the cell.
  EXPECT_EQ(g.cell(0, 0), "list");
  auto raw = client(PortalKind::Admin).docmd1("X", "Z", "K", "10", "", &g, nullptr);
  // For X the result is the byte count. The #7 and both NULs must survive, so the reply is neither
  // split into cells nor cut at a NUL.
  EXPECT_EQ(raw.result, 4);
  EXPECT_EQ(raw.bytes, std::string("\x9b\x07\0\0", 4));
}

TEST_F(PortalClientTest, ClientCodes) {
  core::WorkTable g;
  script = [](const core::RequestFields& f) -> FakeReply {
    FakeReply r;
    // The first parameter selects the failure: "silent" gets no answer, while other texts get a
    // header that breaks off.
    r.kind = f.p(1) == "silent" ? FakeReply::Kind::Silent : FakeReply::Kind::CutHeader;
    return r;
  };
  EXPECT_EQ(client(PortalKind::Admin).docmd1("S", "cut", "", "", "", &g, nullptr).retcode, 9992);
  PortalClient slow = client(PortalKind::Admin);
  // The short deadline bounds the wait, since the silent collector would never end it.
  slow.set_deadline_ms(300);
  EXPECT_EQ(slow.docmd1("S", "silent", "", "", "", &g, nullptr).retcode, 9993);
  // The port is saved before the collector goes, and the last client is built by hand because
  // client() would read fake->port() from a null pointer.
  const uint16_t port = fake->port();
  fake.reset();  // nobody listens
  PortalClient none(PortalKind::Admin, CollectorTarget{"127.0.0.1", port}, nullptr);
  EXPECT_EQ(none.docmd1("S", "x", "", "", "", &g, nullptr).retcode, -1);
}

TEST_F(PortalClientTest, ExchangesAreSharedByServer) {
  // Servers A and B hang; every other server answers at once. A takes its share, B all but the
  // last free exchange, which a third server still gets: no server waits for another's.
  std::mutex m;
  std::condition_variable cv;
  // Requests now held for each server. This map, the totals and release are shared by the
  // collector's calls and the test, and are touched only under m while callers run.
  std::map<std::string, int> now;
  int most = 0, total = 0;
  bool release = false;
  script = [&](const core::RequestFields& f) {
    std::unique_lock<std::mutex> lock(m);
    // Other servers return before the counting, so most covers A and B alone.
    if (f.serv() != "A" && f.serv() != "B") return FakeReply{0, "ok\x07\x06"};
    ++now[f.serv()];
    most = std::max(most, ++total);
    cv.notify_all();
    // Holding the answer keeps the caller's exchange occupied until release is set.
    cv.wait(lock, [&] { return release; });
    --now[f.serv()];
    --total;
    return FakeReply{0, "ok\x07\x06"};
  };
  PortalClient c = client(PortalKind::Admin);
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  auto ask = [&](const std::string& server) {
    const RequestCredentials cred{server, "ADMIN", "pw"};
    core::WorkTable g;
    return c.docmd1("S", "x", "", "", "", &g, &cred).retcode;
  };
  // Waits until n requests of the server are held, then checks that no further one arrives.
  // Reaching n alone would not prove the limit.
  auto settle = [&](const std::string& server, int n) {
    std::unique_lock<std::mutex> lock(m);
    EXPECT_TRUE(cv.wait_for(lock, std::chrono::seconds(30), [&] { return now[server] == n; })) << server;
    // A short hold gives one more the chance to slip in.
    cv.wait_for(lock, std::chrono::milliseconds(100), [&] { return now[server] > n; });
    EXPECT_EQ(now[server], n) << server;
  };
  for (int i = 0; i < 6; ++i) callers.emplace_back([&] { ok += ask("A") == 0; });
  settle("A", kServerSlots);
  for (int i = 0; i < 6; ++i) callers.emplace_back([&] { ok += ask("B") == 0; });
  // B has no share problem here: A's exchanges and the one kept free are what is left out of the
  // total.
  settle("B", kCollectorSlots - kServerSlots - 1);
  const auto t0 = std::chrono::steady_clock::now();
  // Asked twice in a row, so the one free exchange must also be given back after its first use.
  EXPECT_EQ(ask("C"), 0);
  EXPECT_EQ(ask("C"), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(5));
  {
    // Setting release under m keeps a waiter from testing it and then sleeping through the
    // notification.
    std::lock_guard<std::mutex> lock(m);
    release = true;
  }
  cv.notify_all();
  // The callers use c, ok and the lambdas by reference, so they must end before these locals go.
  for (auto& t : callers) t.join();
  // Six callers for each server: those that had to queue also succeed once the held ones are let
  // go.
  EXPECT_EQ(ok, 12);
  EXPECT_EQ(most, kCollectorSlots - 1);
}

TEST_F(PortalClientTest, LargeRepliesPartsAndEarlyEnds) {
  // Rows parsed as they arrive give the parse of the whole reply; a reply that ends early gives
  // the rows of what came, with the collector's code.
  std::string rows;
  // Row i is "NODE_i" and i % 40 times "x", so row 41 holds "NODE_41" and "x". Varying lengths
  // shift the row ends against the blocks in which the reply arrives.
  for (int i = 0; rows.size() < 3000000; ++i) rows += "NODE_" + std::to_string(i) + "\x07" + std::string(i % 40, 'x') + "\x07\x06";
  size_t send_only = std::string::npos;
  script = [&](const core::RequestFields&) {
    FakeReply r{0, rows};
    r.send_only = send_only;
    return r;
  };
  core::WorkTable want, got;
  // Parsing the whole text in one call gives the reference for the grid filled from the network.
  const int n = parse_rows_reply(rows, want);
  const Docmd1Result r = client(PortalKind::Admin).docmd1("S", "x", "", "", "", &got, nullptr);
  EXPECT_EQ(r.retcode, 0);
  ASSERT_EQ(r.result, n);
  EXPECT_EQ(got.col_count(), want.col_count());
  for (int row : {0, 1, n / 2, n - 1})
    for (int c = 0; c < 2; ++c) EXPECT_EQ(got.cell_view(c, row), want.cell_view(c, row)) << row << " " << c;

  // script holds send_only by reference, so from here on each reply stops after 1000001 bytes.
  send_only = 1000001;
  core::WorkTable part;
  const int p = parse_rows_reply(rows.substr(0, send_only), part);
  const Docmd1Result cut = client(PortalKind::Admin).docmd1("S", "x", "", "", "", &got, nullptr);
  EXPECT_EQ(cut.retcode, 0);
  EXPECT_EQ(cut.result, p);
  // The last row is the one a cut inside a row would leave incomplete, so it is the one compared.
  EXPECT_EQ(got.cell_view(0, p - 1), part.cell_view(0, p - 1));

  // X: the bytes that came.
  const Docmd1Result raw = client(PortalKind::Admin).docmd1("X", "Z", "F", "r", "", nullptr, nullptr);
  EXPECT_EQ(raw.bytes, rows.substr(0, send_only));
}

TEST_F(PortalClientTest, AnOpenReplyHoldsItsExchangeUntilItGoes) {
  qorv::testing::TempDir dir;
  PortalTrace trace;
  ASSERT_TRUE(trace.open((dir / "t.txt").string(), true));
  script = [](const core::RequestFields&) { return FakeReply{0, std::string(200000, 'r')}; };
  PortalClient c(PortalKind::Admin, CollectorTarget{"127.0.0.1", fake->port()}, &trace);
  c.set_deadline_ms(400);
  std::vector<std::unique_ptr<PortalReply>> open;
  // One server each, so that no server's share is what stops them.
  std::vector<RequestCredentials> servers;
  // One more than there are exchanges; the last entry is for the request that finds none free.
  for (int i = 0; i <= kCollectorSlots; ++i) servers.push_back({"S" + std::to_string(i), "ADMIN", "pw"});
  for (int i = 0; i < kCollectorSlots; ++i) open.push_back(c.open("X", "Z", "F", "r", "", &servers[static_cast<size_t>(i)]));
  char first[10];
  ASSERT_EQ(open[0]->read_into(first, sizeof first), sizeof first);
  // size() gives the whole reply although only ten bytes have been read, and the rest stays
  // pending on the held exchange.
  EXPECT_EQ(open[0]->size(), 200000u);
  EXPECT_EQ(std::string(first, 10), std::string(10, 'r'));
  // Every exchange is held: the next request waits out its deadline.
  EXPECT_EQ(c.docmd1("X", "Z", "F", "r", "", nullptr, &servers.back()).retcode, core::kClientNoReply);
  // Destroying a reply that was never read to its end must free its exchange, which the next
  // request then uses.
  open.pop_back();
  EXPECT_EQ(c.docmd1("X", "Z", "F", "r", "", nullptr, &servers.back()).bytes.size(), 200000u);
  // The remaining replies must go before the trace is read, since their ending lines are counted
  // below.
  open.clear();
  const std::string t = qorv::testing::read_all(dir / "t.txt");
  size_t starts = 0, ends = 0;
  for (size_t at = 0; (at = t.find("starting docmd1", at)) != std::string::npos; ++at) ++starts;
  for (size_t at = 0; (at = t.find("ending docmd1", at)) != std::string::npos; ++at) ++ends;
  // One start for each opened reply and one for each of the two docmd1 calls, including the call
  // that never got an exchange.
  EXPECT_EQ(starts, static_cast<size_t>(kCollectorSlots) + 2);
  EXPECT_EQ(ends, starts);
  EXPECT_NE(t.find("every exchange with the collector is busy"), std::string::npos);
}

TEST(PortalClientLocalhost, TriesIpv4ThenIpv6) {
  FakeCollector v6([](const core::RequestFields&) { return FakeReply{0, "ok\x07\x06"}; });
  // Listens on the IPv6 loopback only, so "localhost" can succeed only through its second address.
  // The host must have IPv6 loopback for this test.
  ASSERT_TRUE(v6.start({"::1"}));
  PortalClient c(PortalKind::Admin, CollectorTarget{"localhost", v6.port()}, nullptr);
  core::WorkTable g;
  EXPECT_EQ(c.docmd1("S", "x", "", "", "", &g, nullptr).retcode, 0);
  ASSERT_EQ(v6.seen().size(), 1u);
  EXPECT_EQ(v6.seen()[0].peer, "::1");
}

TEST_F(PortalClientTest, SecretReadAgainAfterARefusal) {
  // The collector knows "NEW"; the portal holds "OLD" until a refusal makes it read again.
  script = [](const core::RequestFields& f) -> FakeReply {
    if (f.admin() != "NEW") return {9994, "6.3.0.1"};
    return {0, "ok\x07\x06"};
  };
  std::string stored = "OLD";
  int reads = 0;
  PortalClient c = client(PortalKind::Customer, [&]() -> std::optional<std::string> {
    ++reads;
    return stored;
  });
  core::WorkTable g;
  // Reading again gives "OLD" once more, so nothing is retried and this call accounts for one
  // request.
  EXPECT_EQ(c.docmd1("S", "select 1", "", "", "", &g, nullptr).retcode, 9994);  // still the old one
  stored = "NEW";
  // This call sends two requests, first the held "OLD" and then "NEW". The next call sends one,
  // which makes 1 + 2 + 1 = 4.
  EXPECT_EQ(c.docmd1("S", "select 1", "", "", "", &g, nullptr).retcode, 0);
  EXPECT_EQ(c.docmd1("S", "select 1", "", "", "", &g, nullptr).retcode, 0);
  const auto seen = fake->seen();
  ASSERT_EQ(seen.size(), 4u);  // old refused, old refused and retried with new, new
  EXPECT_EQ(seen[2].fields.admin(), "NEW");
  EXPECT_EQ(seen[3].fields.admin(), "NEW");
}

}  // namespace
}  // namespace qorv::portals
