// One connection of the command port: header checks and the three abnormal ends, the peer and
// version-98 rules, record uploads, text requests and their dispatch, the reply, the close.
#include "core/protocol/command_server.h"

#include <fmt/format.h>

#include <algorithm>
#include <climits>
#include <exception>
#include <random>

#include "core/base/service_env.h"
#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/protocol/command_table.h"
#include "core/protocol/record_uploads.h"
#include "core/protocol/request_trace.h"
#include "core/records/server_record.h"
#include "core/registry/server_registry.h"
#include "core/text/trim.h"
#include "core/wire/portal_secret.h"
#include "core/wire/request_fields.h"
#include "core/wire/scrambler.h"
#include "core/wire/wire_socket.h"
#include "platform/clock.h"
#include "platform/sys/platform_config.h"

namespace qorv::core {

namespace {

// A generator per worker thread, seeded once: the connections of all workers draw no lock.
std::string connection_tag() {
  thread_local std::minstd_rand gen{std::random_device{}()};
  return fmt::format("0{}", std::uniform_int_distribution<int>(0, 98)(gen));
}

bool version_accepted(int v) {
  return v == kAnyClientVersion || v == kCustomerPortalVersion || v == env().shortversion;
}

}  // namespace

void count_client_connection() {
  auto& n = client_connections();
  int cur = n.load();
  while (cur < INT_MAX && !n.compare_exchange_weak(cur, cur + 1)) {
  }
}

// The state of one connection.
struct CommandServer::Run {
  const CommandServer& srv;
  platform::Connection& conn;
  std::string tag;
  tsockhead head;
  bool sent = false;
  bool send_failed = false;
  bool abandoned = false;  // a read inside the request failed: no reply at all
  bool refused_peer = false;
  bool quiet = false;    // a refused peer past its lines of the minute: nothing is written
  long frame_left = -1;  // bytes of the request not read yet; -1: its length is not known

  // With tracing off a line that is not an error goes nowhere: it is not even put together.
  void t(std::string_view text, bool alsoerror = false) const {
    if (quiet || (!alsoerror && !tracing())) return;
    std::string line;
    line.reserve(tag.size() + text.size());
    line.append(tag).append(text);
    trace(line, alsoerror);
  }

  // `socksend`: the header (len cut to the reply limit) in one write, then the payload.
  void socksend(std::string_view data) {
    if (send_failed) return;
    const auto n = static_cast<int32_t>(std::min<size_t>(data.size(), static_cast<size_t>(srv.opt_.reply_limit)));
    tsockhead h = head;
    h.len = n;
    const std::string hb = h.to_bytes();
    // The header waits for its payload, so that both leave in one segment.
    if (!conn.write_all(hb.data(), hb.size(), n > 0) ||
        (n > 0 && !conn.write_all(data.data(), static_cast<size_t>(n)))) {
      t(" socksend exception : the reply could not be written", true);
      send_failed = true;  // part of it may be out: nothing more goes after it
      return;
    }
    sent = true;
    t(fmt::format(" socksend sent  : {}", n));
  }

  // `sendstr`: a text and its NUL.
  void sendstr(std::string_view text) {
    std::string s(text);
    s += '\0';
    socksend(s);
  }

  // `sockget1` / `sockget2`: exactly n bytes within the body time-out.
  bool sockget(std::string& out, size_t n, const char* name) {
    out.assign(n, '\0');
    if (n == 0 || conn.read_exact(out.data(), n, srv.opt_.body_timeout_ms)) {
      if (frame_left > 0) frame_left -= static_cast<long>(n);
      return true;
    }
    t(fmt::format(" {} exception : the read failed or timed out", name), true);
    t(fmt::format(" ended by {}", name));
    return false;
  }

  // Drops up to `expected` bytes of the frame (at most the drain limit and the drain time-out),
  // then what else comes without a pause, so that the close does not reset a reply (a refused
  // peer: only what has already arrived). Returns the bytes dropped.
  size_t drain(long expected) {
    const int64_t before = conn.deadline_left_ms();
    const int64_t allowed = std::min(before, srv.opt_.drain_timeout_ms);
    conn.set_deadline(allowed);
    char buf[8192];
    size_t dropped = 0;
    const size_t limit = static_cast<size_t>(kDrainLimit);
    const size_t want = expected > 0 ? std::min(static_cast<size_t>(expected), limit) : 0;
    while (dropped < want) {
      long r = conn.read_some(buf, std::min(sizeof buf, want - dropped), srv.opt_.body_timeout_ms);
      if (r <= 0) break;
      dropped += static_cast<size_t>(r);
    }
    if (frame_left > 0) frame_left -= static_cast<long>(dropped);
    if (dropped == want) {
      if (refused_peer) {
        dropped += conn.drop_pending(limit - dropped);
      } else {
        while (dropped < limit) {
          long r = conn.read_some(buf, std::min(sizeof buf, limit - dropped), srv.opt_.drain_idle_ms);
          if (r <= 0) break;
          dropped += static_cast<size_t>(r);
        }
      }
    }
    conn.set_deadline(std::max<int64_t>(0, before - (allowed - conn.deadline_left_ms())));
    return dropped;
  }

  // The time a command runs is not the peer's: the deadline waits meanwhile.
  struct DeadlineHeld {
    platform::Connection& conn;
    const int64_t left = conn.deadline_left_ms();
    ~DeadlineHeld() { conn.set_deadline(left); }
  };

  // Abnormal end C's reply: 9994 and the collector's version text.
  void refuse() {
    head.retcode = kReplyVersionRefused;
    sendstr(env().versiontext);
  }

  // The end of the stream goes out first; what the client still sends is read (bounded) before
  // the close, so that the close never resets the reply. When the whole request was read there
  // is nothing more to wait for, and a refused peer is not waited for at all.
  void close() {
    wire_shutdown_send(conn.fd());
    if (refused_peer || frame_left == 0) {
      conn.drop_pending(static_cast<size_t>(kDrainLimit));
      conn.shutdown();
      return;
    }
    char buf[4096];
    size_t n = 0;
    while (n < static_cast<size_t>(kDrainLimit)) {
      long r = conn.read_some(buf, sizeof buf, srv.opt_.drain_idle_ms);
      if (r <= 0) break;
      n += static_cast<size_t>(r);
    }
    conn.shutdown();
  }

  void execute();
  void upload(char first);
  void text_request(char first);
  void run_row(const CommandRow& row, CommandContext& ctx);
  void reply_kind(ReplyKind kind, CommandContext& ctx);
};

CommandServer::CommandServer(CommandServerOptions options, PeerRules rules, std::string portal_secret)
    : opt_(std::move(options)), rules_(std::move(rules)), secret_(std::move(portal_secret)) {}

void CommandServer::IdTCPServer1Execute(platform::Connection& conn) {
  Run run{*this, conn, connection_tag(), {}};
  try {
    run.execute();
  } catch (const std::exception& e) {
    trace(std::string("IdTCPServer1Execute exception : ") + e.what(), true);
  } catch (...) {
    trace("IdTCPServer1Execute exception : unknown", true);
  }
  try {
    run.close();
  } catch (...) {
  }
  if (!run.quiet) trace(run.tag + " ended");
}

void CommandServer::Run::execute() {
  count_client_connection();
  // The peer rule, on the owner taken when the connection was accepted. A refused peer gets a
  // short deadline for all it may still send, then end C's reply.
  const std::string& addr = conn.peer().address;
  const std::optional<uid_t> owner = is_loopback_address(addr) ? conn.peer_owner() : std::nullopt;
  const PeerVerdict verdict = judge_peer(addr, owner, srv.rules_);
  refused_peer = !verdict.served;
  // A flood of one peer's connections writes a few lines a minute, not one each.
  const int64_t now_ms = platform::sys_clock().monotonic_ms();
  for (const auto& [peer, count] : srv.refusals_->take_due(now_ms))
    trace(fmt::format("{} peer refused : {} : {} more refusals not traced one by one", tag, peer, count), true);
  if (refused_peer) quiet = !srv.refusals_->note(addr + " : " + verdict.reason, now_ms);
  t(" started");
  conn.set_deadline(refused_peer ? srv.opt_.refused_timeout_ms : srv.opt_.total_timeout_ms);
  wire_set_nodelay(conn.fd());
  char hb[kSockheadSize];
  const bool header_ok = conn.read_exact(hb, sizeof hb, srv.opt_.header_timeout_ms);
  if (header_ok) head = tsockhead::from_bytes(std::string_view(hb, sizeof hb));
  if (header_ok && head.len >= 1 && head.len <= kRequestLimit) frame_left = head.len;
  t(fmt::format(" sockhead : len={} retcode={} servnum={} encode={} clientvers={}", head.len, head.retcode,
                head.servnum, head.encode, head.clientvers));
  if (refused_peer) t(" peer refused : " + addr + " : " + verdict.reason, true);
  // Abnormal end A; a frame without its command byte counts as unreadable too.
  if (!header_ok || head.len > kRequestLimit || head.len < 1) {
    t(fmt::format(" abnormal end-A starting to clear connection, i={}", header_ok ? 12 : 0));
    const size_t s = drain(-1);
    t(fmt::format(" abnormally ended-A s={}", s));
    return;
  }
  // A refused peer gets end C's reply.
  if (refused_peer) {
    t(" abnormal end-C starting to clear connection");
    const size_t i = drain(head.len);
    t(fmt::format(" abnormally ended-C i={}", i));
    refuse();
    return;
  }
  // Abnormal end B.
  if (head.servnum < kLowestServnum || head.servnum > kHighestServnum) {
    t(" abnormal end-B starting to clear connection");
    const size_t s = drain(head.len);
    t(fmt::format(" abnormally ended-B s={}", s));
    return;
  }
  // Abnormal end C.
  if (!version_accepted(head.clientvers)) {
    t(" abnormal end-C starting to clear connection");
    const size_t i = drain(head.len);
    t(fmt::format(" abnormally ended-C i={}", i));
    refuse();
    return;
  }
  head.retcode = 0;
  std::string first;
  if (!sockget(first, 1, "sockget1")) return;
  if (first[0] == 'Z' || first[0] == 'z')
    upload(first[0]);
  else
    text_request(first[0]);
  // A request without a reply of its own is answered "OK".
  if (!sent && !abandoned) sendstr("OK");
}

void CommandServer::Run::upload(char) {
  const long rest = head.len - 1;
  if (rest < static_cast<long>(kZrecSize)) {
    t(" Z-data refused : the frame is too short for its head", true);
    drain(rest);
    return;
  }
  std::string zb;
  if (!sockget(zb, kZrecSize, "sockget1")) {
    abandoned = true;
    return;
  }
  const tzrec z = tzrec::from_bytes(zb);
  t(std::string(" received Z-data : ") + z.zcmd);
  const long data_len = rest - static_cast<long>(kZrecSize);
  if (head.clientvers == kCustomerPortalVersion) {
    t(" version 98 request refused : uploads are not sent by the customer portal", true);
    drain(data_len);
    refuse();
    return;
  }
  const UploadTarget* target = upload_target(z.zcmd);
  if (!target) {
    drain(data_len);
    return;
  }
  if (z.zlen != static_cast<int32_t>(target->size) || data_len != static_cast<long>(target->size)) {
    t(fmt::format(" Z-data {} refused : {} bytes announced, {} in the frame, the {} has {}", target->zcmd, z.zlen,
                  data_len, target->record, target->size),
      true);
    drain(data_len);
    return;
  }
  std::string data;
  if (!sockget(data, target->size, "sockget1")) {
    abandoned = true;  // nothing stored
    return;
  }
  UploadOutcome out = [&] {
    DeadlineHeld held{conn};
    return store_upload(tag, *target, data);
  }();
  sendstr(out.refusal.empty() ? "OK" : out.refusal);
  if (out.after_reply) out.after_reply();
}

void CommandServer::Run::text_request(char first) {
  t(" sockget2 start");
  std::string text;
  if (!sockget(text, static_cast<size_t>(head.len - 1), "sockget2")) {
    abandoned = true;
    return;
  }
  if (head.encode > 0) text = DecryptStr(text, static_cast<uint16_t>(head.encode));
  text.insert(text.begin(), first);
  CommandContext ctx;
  ctx.tag = tag;
  ctx.clientvers = head.clientvers;
  ctx.loopback = is_loopback_address(conn.peer().address);
  ctx.req = split_request(text);
  const CommandLookup cmd = find_command(ctx.req);
  const std::string raw_admin = ctx.req.admin(), raw_pass = ctx.req.passwd();
  ctx.req.admin() = uncode_credential(raw_admin);
  ctx.req.passwd() = uncode_credential(raw_pass);
  t(received_text_line(ctx.req, cmd.row, ctx.req.passwd()));
  // Version 98 proves itself with the portal secret and sends only the customer portal's requests.
  if (head.clientvers == kCustomerPortalVersion) {
    const char* why = nullptr;
    if (srv.secret_.empty() || !same_secret(raw_admin, srv.secret_) || !same_secret(raw_pass, srv.secret_))
      why = "no portal secret";
    else if (!customer_may_send(cmd, ctx.req))
      why = "not a request of the customer portal";
    if (why) {
      t(std::string(" version 98 request refused : ") + why, true);
      refuse();
      return;
    }
  }
  // The server named in F1.
  ctx.slot = trim_view(ctx.req.serv()).empty() ? -1 : serverindex(ctx.req.serv());
  if (ctx.slot >= 0) {
    const tservrec rec = servarr().get(ctx.slot);
    ctx.server = rec.name();
    t(" doing server " + ctx.server);
    if (head.clientvers == kCustomerPortalVersion && ctx.loopback) {
      ctx.req.admin() = rec.admin_id();
      ctx.req.passwd() = rec.password();
    }
  } else {
    t(" no server specified");
  }
  if (!cmd.row) {
    if (!cmd.letter_known) t(std::string(" unknown command : ") + (ctx.req.cmd().empty() ? "" : ctx.req.cmd().substr(0, 1)));
    return;
  }
  run_row(*cmd.row, ctx);
}

void CommandServer::Run::run_row(const CommandRow& row, CommandContext& ctx) {
  if (row.needs_server && ctx.slot < 0) {
    t(" Unknown server, exiting " + ctx.req.serv());
    head.retcode = row.no_server_code;
    if (row.no_server_code == 0 && row.reply != ReplyKind::Record) reply_kind(row.reply, ctx);
    return;
  }
  if (row.audit.kind != AuditKind::None) {
    std::string server;
    switch (row.audit.server) {
      case AuditServer::SlotName: server = ctx.server; break;
      case AuditServer::F1: server = ctx.req.serv(); break;
      case AuditServer::P1: server = ctx.req.p(1); break;
    }
    addaudit(ctx.req.admin(), server, row.audit.kind == AuditKind::Text ? row.audit.text : ctx.req.p(row.audit.param));
  }
  if (row.handler) {
    DeadlineHeld held{conn};
    row.handler(ctx);
  }
  head.retcode = ctx.retcode;
  if (ctx.answer_text)
    sendstr(ctx.data);
  else if (!ctx.answer_ok)
    reply_kind(row.reply, ctx);
}

void CommandServer::Run::reply_kind(ReplyKind kind, CommandContext& ctx) {
  switch (kind) {
    case ReplyKind::Rows: socksend(lines_joined(ctx.list)); break;
    case ReplyKind::Text: sendstr(ctx.data); break;
    case ReplyKind::Raw:
    case ReplyKind::Record: socksend(ctx.data); break;
    case ReplyKind::Ok: break;  // "OK" at the end
  }
}

platform::TcpServer::Handler protocol_connection_handler() {
  std::string err;
  const platform::PlatformConfig cfg =
      platform::load_platform_config(env().datapath + platform::kPlatformConfigName, &err);
  std::vector<std::string> unknown;
  PeerRules rules = peer_rules_of(cfg, &unknown);
  for (const auto& u : unknown) trace(">>> command port : allow_users names no user : " + u, true);
  std::string secret_err;
  std::optional<std::string> secret = ensure_portal_secret(env().datapath + "secrets/", &secret_err);
  if (!secret) trace(">>> command port : no portal secret, version 98 is refused : " + secret_err, true);
  auto srv = std::make_shared<CommandServer>(CommandServerOptions{}, std::move(rules), secret.value_or(""));
  return [srv](platform::Connection& c) { srv->IdTCPServer1Execute(c); };
}

}  // namespace qorv::core
