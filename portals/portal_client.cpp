#include "portals/portal_client.h"

#include <sodium.h>

#include <algorithm>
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

int parse_rows_reply(std::string_view payload, core::WorkTable& grid) {
  grid.set_row_count(1);
  grid.set_tag(0);
  if (grid.col_count() < 1) grid.set_col_count(1);
  std::string_view text = payload.empty() ? std::string_view("a") : payload;
  int rows = 0;
  int widest = 0;
  if (text.find(kRowEnd) != std::string_view::npos) {
    // A row runs to the first #7 that a #6 follows; its cells end at #7. Sizes are taken first,
    // so that the table grows once per row.
    grid.reserve_rows(static_cast<int>(std::count(text.begin(), text.end(), kRowEnd)) + 1);
    static constexpr char kRowMark[] = {kSep, kRowEnd};
    const std::string_view mark(kRowMark, 2);
    size_t pos = 0;
    while (pos < text.size()) {
      size_t end = text.find(mark, pos);
      size_t next = end == std::string_view::npos ? text.size() : end + 2;
      if (end == std::string_view::npos) {
        end = text.size();
        if (end > pos && text[end - 1] == kSep) --end;  // the last cell's #7 without a row end
      }
      const std::string_view row = text.substr(pos, end - pos);
      const int cells = static_cast<int>(std::count(row.begin(), row.end(), kSep)) + 1;
      grid.reserve_cells(rows, cells);
      size_t c0 = 0;
      for (int col = 0; col < cells; ++col) {
        size_t c1 = row.find(kSep, c0);
        if (c1 == std::string_view::npos) c1 = row.size();
        std::string_view cell = row.substr(c0, c1 - c0);
        if (cell.size() > kCellLimit) cell = cell.substr(0, kCellLimit - 1);
        grid.cell_ref(col, rows).assign(cell.data(), cell.size());
        c0 = c1 + 1;
      }
      ++rows;
      widest = std::max(widest, cells);
      pos = next;
    }
  }
  grid.set_tag(rows);
  if (rows == 0) {
    grid.clear_row(0);
    return 0;
  }
  grid.set_row_count(rows);
  grid.set_col_count(std::max(1, widest));
  return rows;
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
      out.result = parse_rows_reply(reply.payload, *grid);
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
