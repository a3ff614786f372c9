// The relay path's set-up (`setupports`), its server connection (`create_tsmsock`,
// `kill_tsmsock`) and the relay of the console-mode client's sign-on (`admsockExecute`). The
// relay listens on loopback only and serves one connection: the first one after its own
// console-mode client was started.
#include <fmt/format.h>

#include <random>

#include "console/console_links.h"
#include "console/console_module.h"
#include "console/console_timing.h"
#include "console/console_verb.h"
#include "core/log/trace.h"
#include "core/registry/client_folder.h"
#include "platform/clock.h"

namespace qorv::console {

namespace {

// Sets up a loopback relay between a console-mode client and the server, and carries the client's
// sign-on across it. `setupports` prepares the server socket and opens a port; the connection it
// accepts is then served verb by verb through `admsock_execute`. After the last sign-on answer the
// server connection passes to the message thread and the relay is done with its client. `mu_`
// guards the module's socket and session pointers, while the session's own mutex guards which
// client it serves.
int random_port() {
  // The generator is shared by all callers and is not thread-safe, so each draw is made under this
  // lock.
  static std::mutex mu;
  static std::mt19937 gen{std::random_device{}()};
  std::lock_guard l(mu);
  return std::uniform_int_distribution<int>(kRandomPortLow, kRandomPortHigh)(gen);
}

// At most five digits are accepted, so `v` cannot pass 99999 and never overflows; "70000" gets
// through the loop and fails the range check. `port` is written only on success.
bool parse_port(const std::string& text, uint16_t& port) {
  if (text.empty() || text.size() > 5) return false;
  int v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  if (v < 1 || v > 65535) return false;
  port = static_cast<uint16_t>(v);
  return true;
}

// Reads one verb (length field and body) from a connection; the length is the sign-on's signed
// 16-bit value, which must count at least its own two bytes.
bool read_signon_verb(platform::Connection& c, std::string& verb, std::string& why) {
  unsigned char h[2];
  if (!c.read_exact(h, 2, kSignonReadMs)) {
    why = "no verb arrived (connection closed or timed out)";
    return false;
  }
  const int len = signed_verb_length(h[0], h[1]);
  if (len < 2) {
    why = fmt::format("invalid verb length {}", len);
    return false;
  }
  // The two length bytes stay at the front because the verb is relayed whole: a length of 7 gives
  // 2 bytes here and 5 read behind them.
  verb.assign(reinterpret_cast<char*>(h), 2);
  verb.resize(static_cast<size_t>(len));
  if (len > 2 && !c.read_exact(verb.data() + 2, static_cast<size_t>(len - 2), kSignonReadMs)) {
    why = "the verb was cut short (connection closed or timed out)";
    return false;
  }
  return true;
}

}  // namespace

// Only notes the address; the connection is opened when the client's first verb arrives.
void ConsoleModule::create_tsmsock() {
  t(" started creating tsmsock");
  auto s = std::make_shared<TsmSock>();
  {
    std::lock_guard l(mu_);
    s->host = myhost_;
    s->port_ok = parse_port(myport_, s->port);
    tsmsock_ = s;
  }
  tsmsockisconnected_ = false;
  t(" ended creating tsmsock");
}

void ConsoleModule::kill_tsmsock() {
  std::shared_ptr<TsmSock> s;
  // The exchange lets just one of several callers take the socket. Once it is taken,
  // `sock_current` turns false, so a reader on it ends without marking the server offline.
  if (tsmsockisconnected_.exchange(false)) {
    std::lock_guard l(mu_);
    s = std::move(tsmsock_);
  } else {
    t(" tsmsock already killed");
  }
  if (s) s->shut();
}

void ConsoleModule::tsmsock_connected() {
  t(" tsmsock connect, mark server online");
  tsmonline_ = true;
  tsmsockisconnected_ = true;
}

bool ConsoleModule::setupports() {
  t(" setupports starting");
  const int slot = myid_;
  int port = kFirstRelayPort + slot;
  // Comes before the new socket is made, so that a connection left from an earlier attempt is shut
  // and not merely replaced.
  kill_tsmsock();
  create_tsmsock();
  // Holds the server whose port could not be opened until the next round, which closes and frees
  // it, with pauses, before another is made.
  std::unique_ptr<platform::TcpServer> previous;
  for (int attempt = 0; attempt < kPortAttempts; ++attempt) {
    if (previous) {
      previous->deactivate(0);
      platform::sleep_ms(kRelayFreePauseMs);
      previous.reset();
      platform::sleep_ms(kRelayFreePauseMs);
    }
    auto r = std::make_shared<RelaySession>();
    r->port = port;
    r->v6 = ipv6_;
    r->server = std::make_unique<platform::TcpServer>();
    r->server->set_max_connections(1);
    // The session owns the server that keeps this handler, so a strong pointer to the session
    // would be a cycle that never frees either.
    std::weak_ptr<ConsoleModule> ws = weak_from_this();
    std::weak_ptr<RelaySession> wr = r;
    auto handler = [ws, wr](platform::Connection& c) {
      std::shared_ptr<ConsoleModule> self = ws.lock();
      std::shared_ptr<RelaySession> session = wr.lock();
      if (self && session) self->admsock_connection(session, c);
    };
    t(fmt::format(" trying to open admport {}", port));
    std::string err;
    // Uses the session's copy of the IPv6 flag, as the stanza below does, so both name the same
    // address family.
    const platform::Endpoint ep{r->v6 ? "::1" : "127.0.0.1", static_cast<uint16_t>(port), r->v6};
    if (r->server->activate({ep}, handler, &err)) {
      t(fmt::format(" opened admport {} successfully", port));
      {
        std::lock_guard l(mu_);
        relay_ = r;
      }
      // Written only once the port is open, so the stanza never names a port that failed to open.
      core::set_relay_stanza(slot, port, r->v6);
      return true;
    }
    t(" exception in connect : " + err);
    t(fmt::format(" Port {} was taken", port));
    previous = std::move(r->server);
    port = random_port();
  }
  t(" could not setup the ports");
  return false;
}

void ConsoleModule::admsock_connection(const std::shared_ptr<RelaySession>& r, platform::Connection& c) {
  bool mine = false;
  {
    std::lock_guard l(r->mu);
    if (r->accepting && !r->accepted && !r->closing) {
      r->accepted = true;
      // A borrowed pointer, valid only while this handler runs; it is cleared under the same lock
      // before the handler returns.
      r->client = &c;
      mine = true;
    }
  }
  if (!mine) {
    t(" admsock refused a connection from " + c.peer().address);
    return;
  }
  r->cv.notify_all();
  Exchange x = Exchange::Again;
  while (x == Exchange::Again) x = admsock_execute(r, c);
  {
    std::lock_guard l(r->mu);
    r->client = nullptr;
  }
  if (x == Exchange::Failed) {
    // The attempt's selects found the server, but no console stream came of it: the console is
    // not connected, and the watchdog's next tick tries again.
    tsmonline_ = false;
    r->set_state(RelaySession::State::Failed);
  }
}

ConsoleModule::Exchange ConsoleModule::admsock_execute(const std::shared_ptr<RelaySession>& r,
                                                       platform::Connection& c) {
  const int needed = authentication_ ? 4 : 2;
  if (comcount_ >= needed) return Exchange::Done;
  t(fmt::format(" Admsock execute start, comcount={}", comcount_.load()));
  // Counted before the read, so during the first exchange the count is already 1, and the test for
  // the last verb includes the current one.
  ++comcount_;

  std::string verb, why;
  if (!read_signon_verb(c, verb, why)) {
    t(" admsockexecute-1 exception : " + why);
    event_error("100005");
    end_attempt(r->gen);
    return Exchange::Failed;
  }
  std::shared_ptr<TsmSock> sock;
  {
    std::lock_guard l(mu_);
    // The copy keeps the socket alive if another thread kills it during this exchange.
    sock = tsmsock_;
  }
  if (!tsmsockisconnected_) {
    std::string err = "no server connection";
    if (!sock || !sock->connect(&err)) {
      t(" admsockexecute-2 exception on tsmsock connect : " + err);
      event_error("100015");
      kill_tsmsock();
      end_attempt(r->gen);
      return Exchange::Failed;
    }
    tsmsock_connected();
  }
  auto server_failed = [&](const std::string& what) {
    t(" admsockexecute-3 tsmsock exception : " + what);
    event_error("100006");
    kill_tsmsock();
    end_attempt(r->gen);
    return Exchange::Failed;
  };
  std::shared_ptr<platform::Connection> conn = sock ? sock->connection() : nullptr;
  if (!conn || !conn->write_all(verb.data(), verb.size()))
    return server_failed("the verb could not be sent to the server");
  std::string answer;
  // Reads exactly one verb, so console output that the server sends right behind its last answer
  // stays for the message thread.
  if (!read_signon_verb(*conn, answer, why)) return server_failed("the server's answer: " + why);
  if (!c.write_all(answer.data(), answer.size())) return server_failed("the answer could not be passed to the client");
  // The last exchange is the second verb without authentication and the fourth with it. The reader
  // starts only after the answer has been passed on, so two threads never read the server
  // connection at once.
  if ((!authentication_ && comcount_ == 2) || comcount_ == 4) {
    t(" creating message thread");
    if (!start_thread("messagethread", [this, sock, r] { message_thread(sock, r); }))
      return server_failed("no message thread");
    r->set_state(RelaySession::State::SignedOn);
    return Exchange::Done;
  }
  t(" Admsock execute normal end");
  return Exchange::Again;
}

}  // namespace qorv::console
