/*
 * Carries a request to the collector and its reply back. open() builds the request text, waits for
 * an exchange slot, connects and returns a PortalReply; docmd1() calls it, reads the payload and
 * stores it by the command's reply mode. Concurrent requests share the slot counts under slot_mu_
 * and the cached portal secret under secret_mu_. A PortalReply gives its slot back when it is
 * closed or destroyed, so the client must outlive it.
 */
#include "portals/portal_client.h"

#include <sodium.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>

#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"
#include "core/wire/wire_format.h"
#include "platform/clock.h"
#include "portals/portal_trace.h"

namespace qorv::portals {

namespace {
constexpr char kSep = '\x07';
constexpr size_t kAdminFieldLimit = 250;
constexpr size_t kReplyCap = 20000000;

// randombytes_uniform(99) gives 0 to 98, so the key lies between 1 and 99: never 0, and within
// int8_t. sodium_init may be called repeatedly; only a negative result is a failure, and then the
// key is 1.
int8_t draw_key() {
  if (sodium_init() < 0) return 1;
  return static_cast<int8_t>(randombytes_uniform(99) + 1);
}
}  // namespace

// Expects an upper-case letter, since a lower-case one would fall into text mode; docmd1 converts
// it first. For mode 4 docmd1 reads the payload but keeps only the return code.
int reply_mode(char first) {
  switch (first) {
    case 'C': case 'F': case 'H': case 'M': case 'N': case 'Q': case 'S': case 'V': case 'W':
      return 3;
    case 'X': return 1;
    case 'Z': return 4;
    default: return 0;
  }
}

// "A", separator, "B", separator splits into "A", "B" and an empty third cell, and the column
// count becomes 2. An empty text only sets the tag to 0 and leaves the cells and counts as they
// were.
int parse_text_reply(std::string_view payload, core::WorkTable& grid) {
  const std::string text = core::reply_text(payload);
  grid.set_tag(0);
  if (text.empty()) return 0;
  int cells = 0;
  size_t start = 0;
  for (;;) {
    const size_t end = text.find(kSep, start);
    std::string cell = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // Only the grid's copy is cut; docmd1 returns the whole text in its bytes.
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

std::optional<std::string> fixed_reply(const Docmd1Result& r, size_t size) {
  if (r.retcode != 0 || r.bytes.size() != size) return std::nullopt;
  // Needed only for size 3, where "OK" with its NUL would pass as data; for other sizes the length
  // check has already dropped it. The explicit length keeps the NUL in the comparison.
  if (size == 3 && r.bytes == std::string("OK\0", 3)) return std::nullopt;
  return r.bytes;
}

PortalClient::PortalClient(PortalKind kind, CollectorTarget target, PortalTrace* trace,
                           std::function<std::optional<std::string>()> secret)
    : kind_(kind), target_(std::move(target)), trace_(trace), secret_fn_(std::move(secret)) {}

void PortalClient::trace(std::string_view text) const {
  if (trace_) trace_->dotrace(text);
}

// The secret is read at the first request and then kept. secret_fn_ runs under the lock, so
// simultaneous requests wait for one reading. When it returns nothing the result is an empty
// string, and the next call asks again.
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
  // The customer portal identifies itself: both credential fields carry the portal secret, and the
  // session adds only its server. The administrator portal sends the session's own name and
  // password, coded after being cut to 250 characters.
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

bool PortalClient::take_slot(const std::string& key) const {
  std::unique_lock<std::mutex> lock(slot_mu_);
  // The wait runs in real time while the deadline is in the clock's time: at speed 10, 60000 ms
  // become 6001. The added millisecond keeps the wait above zero after rounding down.
  const auto real = std::chrono::milliseconds(
      static_cast<int64_t>(static_cast<double>(deadline_ms_) / platform::sys_clock().speed()) + 1);
  auto free_for = [this, &key] {
    const auto it = slots_held_.find(key);
    const int held = it == slots_held_.end() ? 0 : it->second;
    // With 4 slots held by server A and 3 by B, one is free: A is at its limit and B may not take
    // the last one, but C, holding none, gets it at once.
    return slots_free_ > 0 && held < kServerSlots && (slots_free_ > 1 || held == 0);
  };
  if (!slot_cv_.wait_for(lock, real, free_for)) return false;
  --slots_free_;
  ++slots_held_[key];
  return true;
}

void PortalClient::give_slot(const std::string& key) const {
  {
    std::lock_guard<std::mutex> lock(slot_mu_);
    ++slots_free_;
    // An entry that reaches zero is removed, so the map lists only servers with a request under
    // way.
    if (auto it = slots_held_.find(key); it != slots_held_.end() && --it->second <= 0) slots_held_.erase(it);
  }
  // Waiters of other servers may be the ones this frees.
  slot_cv_.notify_all();
}

PortalReply::~PortalReply() {
  close();
  client_.trace("ending docmd1");
}

// May be called repeatedly. The code, error and counts are copied while opened_ still directs the
// accessors to the stream, and the stream is dropped before the slot goes to another request.
void PortalReply::close() {
  if (opened_) {
    code_ = reply_.retcode();
    error_ = reply_.error();
    size_ = reply_.size();
    received_ = reply_.received();
    reply_ = core::ReplyStream();
    opened_ = false;
  }
  if (slot_) client_.give_slot(slot_key_);
  slot_ = false;
}

size_t PortalReply::read_into(char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const size_t k = read(buf + got, n - got);
    if (k == 0) break;
    got += k;
  }
  return got;
}

// Closing first makes retcode() return the final code, including a deadline that passed during
// reading. told_ keeps a failure that open() already traced from being traced twice.
bool PortalReply::finish() {
  close();
  if (failed() && !told_) client_.trace("docmd1 no reply : " + std::to_string(retcode()) + " " + error());
  told_ = failed();
  return told_;
}

// Refusals by the collector, such as 137 for a logon, are not failures here: they are real replies
// and their payload is still read.
bool PortalReply::failed() const {
  const int32_t rc = retcode();
  return rc == core::kClientNoConnection || rc == core::kClientHeaderUnreadable || rc == core::kClientNoReply ||
         rc == kRequestTooLong;
}

std::unique_ptr<PortalReply> PortalClient::open(std::string_view cmd, std::string_view p1, std::string_view p2,
                                                std::string_view p3, std::string_view p4,
                                                const RequestCredentials* session) const {
  trace("starting docmd1");
  std::unique_ptr<PortalReply> r(new PortalReply(*this));
  const bool customer = kind_ == PortalKind::Customer;
  std::string secret = customer ? current_secret(false) : std::string();
  // The second round happens only in the customer portal, after a version refusal that a newly
  // read secret may cure.
  for (int attempt = 0; attempt < 2; ++attempt) {
    std::string text = request_text(cmd, p1, p2, p3, p4, session, secret);
    // The extra 1 is the command letter, which the limit does not count: 4001 characters pass,
    // 4002 are refused.
    if (text.size() > kRequestTextLimit + 1) {
      // A cut command could mean something else on the server: it is not sent at all.
      trace("docmd1 request refused : more than 4000 characters");
      r->code_ = kRequestTooLong;
      r->told_ = true;
      return r;
    }
    core::ClientOptions opt;
    opt.port = target_.port;
    opt.reply_limit = kReplyCap;
    opt.connect_timeout_ms = 10000;
    opt.reply_timeout_ms = deadline_ms_;
    opt.overall_timeout_ms = deadline_ms_;
    const std::vector<std::string> hosts =
        target_.host == "localhost" ? std::vector<std::string>{"127.0.0.1", "::1"} : std::vector<std::string>{target_.host};
    // A free exchange slot within the deadline, else the request ends as one without a reply.
    const std::string key = session ? session->server : std::string();
    if (!take_slot(key)) {
      trace("docmd1 no reply : 9993 every exchange with the collector is busy");
      r->code_ = core::kClientNoReply;
      r->told_ = true;
      return r;
    }
    // Recorded at once, so the slot is given back by close() or the destructor however the request
    // ends.
    r->slot_ = true;
    r->slot_key_ = key;
    trace("starting socketthread execute");
    for (const auto& h : hosts) {
      opt.host = h;
      try {
        r->reply_ = core::ProtocolClient(opt).open_request(text, traits(kind_).clientvers, draw_key());
        r->opened_ = true;
      } catch (const std::exception& e) {
        trace(std::string("Clientsockconnected exception : ") + e.what());
        r->reply_ = core::ReplyStream();
        r->opened_ = false;
        r->code_ = core::kClientNoConnection;
        r->error_.clear();
      }
      // The next address is tried only when no connection came about; any other outcome, even a
      // refusal, is the answer.
      if (r->retcode() != core::kClientNoConnection) break;
    }
    if (r->retcode() == core::kReplyVersionRefused && customer && attempt == 0) {
      // A collector started since the last request made a new secret as its port opened.
      std::string fresh = current_secret(true);
      // An unchanged secret would only be refused again, so the refusal is returned as it is.
      if (fresh != secret) {
        secret = std::move(fresh);
        // Gives the slot back before the loop takes one again; the reply can record only one.
        r->close();
        continue;
      }
    }
    if (r->failed()) trace("docmd1 no reply : " + std::to_string(r->retcode()) + " " + r->error());
    r->told_ = r->failed();
    return r;
  }
  return r;
}

Docmd1Result PortalClient::docmd1(std::string_view cmd, std::string_view p1, std::string_view p2,
                                  std::string_view p3, std::string_view p4, core::WorkTable* grid,
                                  const RequestCredentials* session) const {
  Docmd1Result out;
  const char first = cmd.empty() ? '\0' : static_cast<char>(cmd[0] >= 'a' && cmd[0] <= 'z' ? cmd[0] - 32 : cmd[0]);
  const int mode = reply_mode(first);
  // Prepared before the request, so that a failure leaves the caller an empty grid and not the
  // rows of an earlier reply.
  if (mode == 3 && grid) {
    grid->set_row_count(1);
    grid->set_tag(0);
  }
  std::unique_ptr<PortalReply> r = open(cmd, p1, p2, p3, p4, session);
  out.retcode = r->retcode();
  if (!r->failed()) {
    const size_t size = r->size();
    if (mode == 3 && grid) {
      // The rows are parsed while the rest of the reply arrives.
      RowsReplyParser rows(*grid, size);
      size_t got = 0;
      while (got < size) {
        const size_t k = r->read(rows.data() + got, size - got);
        if (k == 0) break;
        got += k;
        rows.arrived(got);
      }
      const bool failed = r->finish();
      // Read again because the deadline may have passed while the payload was arriving.
      out.retcode = r->retcode();
      if (failed) {
        rows.abandon();
      } else {
        out.result = rows.finish(got);
      }
    } else {
      std::string payload(size, '\0');
      // Shortened to what really came, so a reply that ended early is not filled up with zero
      // bytes.
      payload.resize(r->read_into(payload.data(), size));
      const bool failed = r->finish();
      out.retcode = r->retcode();
      if (failed) {
        // Nothing taken, as without a reply.
      } else if (mode == 1) {
        out.bytes = std::move(payload);
        out.result = static_cast<int>(out.bytes.size());
      } else if (mode == 0) {
        if (grid) out.result = parse_text_reply(payload, *grid);
        out.bytes = core::reply_text(payload);
        // Text replies may hold account lists: the exchange's copy is not left behind in the heap.
        if (!payload.empty()) sodium_memzero(payload.data(), payload.size());
      }
    }
  }
  // The grid keeps one row even without data, so after a failure or an empty reply that row is
  // emptied.
  if (mode == 3 && grid && out.result == 0) grid->clear_row(0);
  return out;  // r goes after this: "ending docmd1"
}

}  // namespace qorv::portals
