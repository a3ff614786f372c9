// docmd1 against the fake collector: the request as sent, the reply parses, the client codes.
#include "portals/portal_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "core/wire/request_fields.h"
#include "portals/fake_collector_test_util.h"

namespace qorv::portals {
namespace {

using testing::FakeCollector;
using testing::FakeReply;

const std::string kSep(1, '\x07');
const std::string kRow = "\x07\x06";

struct ParseCase {
  std::string payload;
  std::vector<std::vector<std::string>> rows;  // expected cells, row by row
  int tag;
  int cols;
};

void expect_grid(const core::WorkTable& g, const ParseCase& c) {
  EXPECT_EQ(g.tag(), c.tag);
  EXPECT_EQ(g.col_count(), c.cols);
  EXPECT_EQ(g.row_count(), std::max<int>(1, static_cast<int>(c.rows.size())));
  for (size_t r = 0; r < c.rows.size(); ++r)
    for (size_t k = 0; k < c.rows[r].size(); ++k)
      EXPECT_EQ(g.cell(static_cast<int>(k), static_cast<int>(r)), c.rows[r][k]) << "row " << r << " col " << k;
}

TEST(PortalReplyParse, RowsReplies) {
  const std::string cell10000(10000, 'a'), cell10001(10001, 'b');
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
    g.set_cell(0, 0, "old");
    EXPECT_EQ(parse_rows_reply(c.payload, g), c.tag);
    expect_grid(g, c);
  }
}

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
  EXPECT_FALSE(fixed_reply({3, 0, std::string("OK\0", 3)}, 3));
  EXPECT_FALSE(fixed_reply({3, 0, std::string("OK\0", 3)}, 4));
  EXPECT_FALSE(fixed_reply({4, 9994, "6.3."}, 4));
  EXPECT_FALSE(fixed_reply({5, 0, std::string(5, '\x01')}, 4));
}

class PortalClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake = std::make_unique<FakeCollector>([this](const core::RequestFields& f) { return script(f); });
    ASSERT_TRUE(fake->start({"127.0.0.1"}));
  }
  PortalClient client(PortalKind kind, std::function<std::optional<std::string>()> secret = {}) {
    return PortalClient(kind, CollectorTarget{"127.0.0.1", fake->port()}, nullptr, std::move(secret));
  }
  std::function<FakeReply(const core::RequestFields&)> script = [](const core::RequestFields&) {
    return FakeReply{0, "ok\x07" "1\x07\x06"};
  };
  std::unique_ptr<FakeCollector> fake;
};

TEST_F(PortalClientTest, RequestFieldsOfEachPortal) {
  core::WorkTable g;
  RequestCredentials admin{"SRV1", std::string(300, 'n'), "p\x81\xA4"};
  client(PortalKind::Admin).docmd1("s", "select 1", "", "", "", &g, &admin);
  client(PortalKind::Admin).docmd1("X", "Z", "K", "10", "", nullptr, nullptr);
  client(PortalKind::Customer, [] { return std::string("SECRET") ; }).docmd1("s", "select 2", "", "", "", &g, nullptr);
  RequestCredentials cust{"SRV2", "", ""};
  client(PortalKind::Customer, [] { return std::string("SECRET"); }).docmd1("N", "A", "", "", "", &g, &cust);
  const auto seen = fake->seen();
  ASSERT_EQ(seen.size(), 4u);
  // Administrator with a session: server, the credentials coded and cut to 250.
  EXPECT_EQ(seen[0].head.clientvers, 63);
  EXPECT_EQ(seen[0].letter_raw, "S");
  EXPECT_GE(seen[0].head.encode, 1);
  EXPECT_LE(seen[0].head.encode, 99);
  // (A coded name this long holds #7 bytes itself, so the whole text is compared.)
  EXPECT_EQ(seen[0].text, "S\x07SRV1\x07select 1\x07\x07\x07\x07" + core::code_credential(std::string(250, 'n')) + "\x07" +
                              core::code_credential("p\x81\xA4"));
  // Without a session: empty server and credentials.
  EXPECT_EQ(seen[1].text, "X\x07\x07Z\x07K\x07" "10\x07\x07\x07");
  // Customer: " " or the session's server, the secret uncoded in both credential fields.
  EXPECT_EQ(seen[2].head.clientvers, 98);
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
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].fields.p(1).size(), kRequestTextLimit - 7);
}

TEST_F(PortalClientTest, RepliesByMode) {
  script = [](const core::RequestFields& f) -> FakeReply {
    if (f.cmd() == "X") return {0, std::string("\x9b\x07\0\0", 4)};
    if (f.cmd() == "O") return {0, std::string("list\0", 5)};
    return {11, "a\x07" "b\x07\x06" "c\x07\x06"};
  };
  core::WorkTable g;
  auto rows = client(PortalKind::Admin).docmd1("S", "select", "", "", "", &g, nullptr);
  EXPECT_EQ(rows.result, 2);
  EXPECT_EQ(rows.retcode, 11);
  EXPECT_EQ(g.cell(0, 1), "c");
  auto text = client(PortalKind::Admin).docmd1("O", "B", "", "", "", &g, nullptr);
  EXPECT_EQ(text.result, 1);
  EXPECT_EQ(g.cell(0, 0), "list");
  auto raw = client(PortalKind::Admin).docmd1("X", "Z", "K", "10", "", &g, nullptr);
  EXPECT_EQ(raw.result, 4);
  EXPECT_EQ(raw.bytes, std::string("\x9b\x07\0\0", 4));
}

TEST_F(PortalClientTest, ClientCodes) {
  core::WorkTable g;
  script = [](const core::RequestFields& f) -> FakeReply {
    FakeReply r;
    r.kind = f.p(1) == "silent" ? FakeReply::Kind::Silent : FakeReply::Kind::CutHeader;
    return r;
  };
  EXPECT_EQ(client(PortalKind::Admin).docmd1("S", "cut", "", "", "", &g, nullptr).retcode, 9992);
  PortalClient slow = client(PortalKind::Admin);
  slow.set_deadline_ms(300);
  EXPECT_EQ(slow.docmd1("S", "silent", "", "", "", &g, nullptr).retcode, 9993);
  const uint16_t port = fake->port();
  fake.reset();  // nobody listens
  PortalClient none(PortalKind::Admin, CollectorTarget{"127.0.0.1", port}, nullptr);
  EXPECT_EQ(none.docmd1("S", "x", "", "", "", &g, nullptr).retcode, -1);
}

TEST_F(PortalClientTest, AtMostEightExchangesAtOnce) {
  std::atomic<int> now{0}, most{0};
  script = [&](const core::RequestFields&) {
    const int n = ++now;
    for (int m = most; n > m && !most.compare_exchange_weak(m, n);) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(150));
    --now;
    return FakeReply{0, "ok\x07\x06"};
  };
  PortalClient c = client(PortalKind::Admin);
  std::vector<std::thread> callers;
  std::atomic<int> ok{0};
  for (int i = 0; i < 12; ++i)
    callers.emplace_back([&] {
      core::WorkTable g;
      if (c.docmd1("S", "x", "", "", "", &g, nullptr).retcode == 0) ++ok;
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(ok, 12);
  EXPECT_EQ(most, kCollectorSlots);
}

TEST(PortalClientLocalhost, TriesIpv4ThenIpv6) {
  FakeCollector v6([](const core::RequestFields&) { return FakeReply{0, "ok\x07\x06"}; });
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
  EXPECT_EQ(c.docmd1("S", "select 1", "", "", "", &g, nullptr).retcode, 9994);  // still the old one
  stored = "NEW";
  EXPECT_EQ(c.docmd1("S", "select 1", "", "", "", &g, nullptr).retcode, 0);
  EXPECT_EQ(c.docmd1("S", "select 1", "", "", "", &g, nullptr).retcode, 0);
  const auto seen = fake->seen();
  ASSERT_EQ(seen.size(), 4u);  // old refused, old refused and retried with new, new
  EXPECT_EQ(seen[2].fields.admin(), "NEW");
  EXPECT_EQ(seen[3].fields.admin(), "NEW");
}

}  // namespace
}  // namespace qorv::portals
