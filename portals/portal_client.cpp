#include "portals/portal_client.h"

#include <sodium.h>

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <exception>

#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "core/wire/wire_format.h"
#include "platform/clock.h"
#include "portals/portal_trace.h"

namespace qorv::portals {

namespace {
constexpr char kSep = '\x07';
constexpr char kRowEnd = '\x06';
constexpr size_t kAdminFieldLimit = 250;
constexpr size_t kReplyCap = 20000000;

int8_t draw_key() {
  if (sodium_init() < 0) return 1;
  return static_cast<int8_t>(randombytes_uniform(99) + 1);
}
}  // namespace

int reply_mode(char first) {
  switch (first) {
    case 'C': case 'F': case 'H': case 'M': case 'N': case 'Q': case 'S': case 'V': case 'W':
      return 3;
    case 'X': return 1;
    case 'Z': return 4;
    default: return 0;
  }
}

int parse_text_reply(std::string_view payload, core::WorkTable& grid) {
  const std::string text = core::reply_text(payload);
  grid.set_tag(0);
  if (text.empty()) return 0;
  int cells = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(kSep, start);
    std::string cell = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (cell.size() > kTextCellLimit) cell.resize(kTextCellLimit);
    grid.set_cell(cells++, 0, std::move(cell));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  grid.set_tag(1);
  // A trailing separator leaves an empty last cell out; a grid keeps at least one column, so
  // a text without separators keeps its cell 0.
  grid.set_col_count(std::max(1, cells - 1));
  grid.set_row_count(1);
  return 1;
}

namespace {

// The #7 bytes of eight bytes as their high bits, exactly (no carry crosses a byte).
inline uint64_t sep_bits(const char* p) {
  uint64_t x;
  std::memcpy(&x, p, 8);
  if constexpr (std::endian::native == std::endian::big) x = __builtin_bswap64(x);
  constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
  const uint64_t y = x ^ 0x0707070707070707ull;
  return ~(((y & kLow7) + kLow7) | y | kLow7);
}

// A rows reply parsed in place: the text moves into the table, which keeps each cell's start in
// it. Cells end at #7; a #6 after a cell's #7 ends the row. A cell over the limit is cut, and
// what follows it moves up in the text so that the cells stay one separator apart.
int parse_rows_into(std::string text, core::WorkTable& grid) {
  grid.set_row_count(1);
  grid.set_tag(0);
  if (grid.col_count() < 1) grid.set_col_count(1);
  if (text.empty()) text = "a";
  size_t seps = 0, ends = 0;
  for (const char c : text) {
    seps += c == kSep;
    ends += c == kRowEnd;
  }
  if (ends == 0 || text.size() >= UINT32_MAX) {
    grid.clear_row(0);
    return 0;
  }
  const size_t n = text.size();
  grid.pack_begin(std::move(text));
  grid.pack_reserve(seps + 1, ends + 1);
  char* p = grid.packed_text(0).data();
  int rows = 0;
  int widest = 0;
  int cells = 0;
  size_t w = 0;   // where the cell goes: behind c0 once a cell was cut
  size_t c0 = 0;  // the cell's start in the text
  // The cell from c0 up to c1 (its #7, or the end of the text).
  auto cell = [&](size_t c1) {
    const size_t len = c1 - c0;
    const size_t keep = len > kCellLimit ? kCellLimit - 1 : len;
    if (w != c0) std::memmove(p + w, p + c0, keep);
    grid.pack_cell(w);
    w += keep;
    ++cells;
    // The row ends at a #6 after the cell's #7, and at the end of the text.
    const bool last = c1 + 1 >= n || p[c1 + 1] == kRowEnd;
    if (c1 < n && w != c1) p[w] = kSep;
    if (last) {
      grid.pack_row(0, w);
      ++rows;
      widest = std::max(widest, cells);
      cells = 0;
    }
    const size_t next = c1 + (last ? 2 : 1);
    w += next - c1;
    c0 = next;
  };
  size_t at = 0;
  for (; at + 8 <= n; at += 8)
    for (uint64_t bits = sep_bits(p + at); bits != 0; bits &= bits - 1)
      cell(at + static_cast<size_t>(__builtin_ctzll(bits) >> 3));
  for (; at < n; ++at)
    if (p[at] == kSep) cell(at);
  if (c0 < n) cell(n);
  grid.set_tag(rows);
  grid.set_row_count(rows);
  grid.set_col_count(std::max(1, widest));
  return rows;
}

}  // namespace

int parse_rows_reply(std::string_view payload, core::WorkTable& grid) {
  return parse_rows_into(std::string(payload), grid);
}

std::optional<std::string> fixed_reply(const Docmd1Result& r, size_t size) {
  if (r.retcode != 0 || r.bytes.size() != size) return std::nullopt;
  if (size == 3 && r.bytes == std::string("OK\0", 3)) return std::nullopt;
  return r.bytes;
}

PortalClient::PortalClient(PortalKind kind, CollectorTarget target, PortalTrace* trace,
                           std::function<std::optional<std::string>()> secret)
    : kind_(kind), target_(std::move(target)), trace_(trace), secret_fn_(std::move(secret)) {}

void PortalClient::trace(std::string_view text) const {
  if (trace_) trace_->dotrace(text);
}

std::string PortalClient::current_secret(bool reload) const {
  std::lock_guard<std::mutex> lock(secret_mu_);
  if ((reload || !secret_) && secret_fn_) secret_ = secret_fn_();
  return secret_.value_or("");
}

std::string PortalClient::request_text(std::string_view cmd, std::string_view p1, std::string_view p2,
                                       std::string_view p3, std::string_view p4,
                                       const RequestCredentials* session, const std::string& secret) const {
  core::RequestFields r;
  r.cmd() = std::string(cmd);
  if (!r.cmd().empty() && r.cmd()[0] >= 'a' && r.cmd()[0] <= 'z') r.cmd()[0] = static_cast<char>(r.cmd()[0] - 32);
  r.p(1) = std::string(p1);
  r.p(2) = std::string(p2);
  r.p(3) = std::string(p3);
  r.p(4) = std::string(p4);
  if (kind_ == PortalKind::Customer) {
    r.serv() = session ? session->server : " ";
    r.admin() = secret;
    r.passwd() = secret;
  } else if (session) {
    r.serv() = session->server.substr(0, kAdminFieldLimit);
    r.admin() = core::code_credential(std::string_view(session->admin).substr(0, kAdminFieldLimit));
    r.passwd() = core::code_credential(std::string_view(session->pass).substr(0, kAdminFieldLimit));
  }
  return core::join_request(r);
}

Docmd1Result PortalClient::docmd1(std::string_view cmd, std::string_view p1, std::string_view p2,
                                  std::string_view p3, std::string_view p4, core::WorkTable* grid,
                                  const RequestCredentials* session) const {
  trace("starting docmd1");
  Docmd1Result out;
  const char first = cmd.empty() ? '\0' : static_cast<char>(cmd[0] >= 'a' && cmd[0] <= 'z' ? cmd[0] - 32 : cmd[0]);
  const int mode = reply_mode(first);
  if (mode == 3 && grid) {
    grid->set_row_count(1);
    grid->set_tag(0);
  }
  const bool customer = kind_ == PortalKind::Customer;
  std::string secret = customer ? current_secret(false) : std::string();
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text = request_text(cmd, p1, p2, p3, p4, session, secret);
    if (text.size() > kRequestTextLimit + 1) {
      // A cut command could mean something else on the server: it is not sent at all.
      trace("docmd1 request refused : more than 4000 characters");
      out.retcode = kRequestTooLong;
      break;
    }
    core::ClientOptions opt;
    opt.port = target_.port;
    opt.reply_limit = kReplyCap;
    opt.connect_timeout_ms = 10000;
    opt.reply_timeout_ms = deadline_ms_;
    opt.overall_timeout_ms = deadline_ms_;
    const std::vector<std::string> hosts =
        target_.host == "localhost" ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{target_.host};
    core::ClientReply reply;
    // A free exchange slot within the deadline, else the request ends as one without a reply.
    {
      std::unique_lock<std::mutex> lock(slot_mu_);
      const auto real = std::chrono::milliseconds(
          static_cast<int64_t>(static_cast<double>(deadline_ms_) / platform::sys_clock().speed()) + 1);
      if (!slot_cv_.wait_for(lock, real, [this] { return slots_free_ > 0; })) {
        trace("docmd1 no reply : 9993 every exchange with the collector is busy");
        out.retcode = core::kClientNoReply;
        break;
      }
      --slots_free_;
    }
    trace("starting socketthread execute");
    for (const auto& h : hosts) {
      opt.host = h;
      try {
        reply = core::ProtocolClient(opt).request(text, traits(kind_).clientvers, draw_key());
      } catch (const std::exception& e) {
        trace(std::string("Clientsockconnected exception : ") + e.what());
        reply = core::ClientReply{};
        reply.head.retcode = -1;
      }
      if (reply.retcode() != core::kClientNoConnection) break;
    }
    {
      std::lock_guard<std::mutex> lock(slot_mu_);
      ++slots_free_;
    }
    slot_cv_.notify_one();
    out.retcode = reply.retcode();
    if (out.retcode == core::kReplyVersionRefused && customer && attempt == 0) {
      // A collector started since the last request made a new secret as its port opened.
      std::string fresh = current_secret(true);
      if (fresh != secret) {
        secret = std::move(fresh);
        continue;
      }
    }
    if (out.retcode == core::kClientNoConnection || out.retcode == core::kClientHeaderUnreadable ||
        out.retcode == core::kClientNoReply) {
      trace("docmd1 no reply : " + std::to_string(out.retcode) + " " + reply.error);
      break;
    }
    if (mode == 1) {
      out.bytes = std::move(reply.payload);
      out.result = static_cast<int>(out.bytes.size());
    } else if (grid && mode == 3) {
      out.result = parse_rows_into(std::move(reply.payload), *grid);
    } else if (mode == 0) {
      if (grid) out.result = parse_text_reply(reply.payload, *grid);
      out.bytes = core::reply_text(reply.payload);
      // Text replies may hold account lists: the exchange's copy is not left behind in the heap.
      if (!reply.payload.empty()) sodium_memzero(reply.payload.data(), reply.payload.size());
    }
    break;
  }
  if (mode == 3 && grid && out.result == 0) grid->clear_row(0);
  trace("ending docmd1");
  return out;
}

}  // namespace qorv::portals
