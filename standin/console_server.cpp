// The simulated server's console session: sign-on answers and the verb stream.
#include "standin/console_server.h"

#include "standin/console_lines.h"

#include <sodium.h>

#include <exception>

#include "platform/clock.h"
#include "standin/console_feed.h"
#include "standin/console_wire.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {

// Runs the server's end of a console session on one connection: serve_console_session signs the
// client on through server_signon, then polls the feed and sends the lines it returns as framed
// console verbs. The switches are values kept with the server and read again on each round, so
// they can be changed while a session runs. A session ends by returning; closing the connection is
// left to the owner of the stream.
constexpr const char* kMalformedDone = "ANR1999I Stand-in console: malformed verbs sent.";

// Returns false in every case, so that callers can return its result directly. The outcome of the
// write is ignored, since the sign-on has failed either way.
bool deny(FdStream& s, const std::string& reason, std::string* why) {
  if (why) *why = reason;
  s.write_all(frame_verb("DENIED " + reason));
  return false;
}

struct Credential {
  bool found = false;
  std::string salt, hash;
};

Credential credential_of(SimServer& server, const std::string& admin) {
  Credential c;
  Statement st(server.db(), "SELECT salt, hash FROM sim_credentials WHERE admin_name = ?");
  st.bind(1, upper_ascii(admin));
  if (!st.step()) return c;
  auto blob = [&](int col) {
    // The pointer belongs to SQLite and holds only until the statement moves on, so the bytes are
    // copied. A null or empty value becomes an empty string.
    const void* p = sqlite3_column_blob(st.raw(), col);
    int n = sqlite3_column_bytes(st.raw(), col);
    return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
  };
  c.salt = blob(0);
  c.hash = blob(1);
  // A row with other sizes counts as no credential; the proof is keyed with the 32-byte hash.
  c.found = c.salt.size() == 16 && c.hash.size() == 32;
  return c;
}

std::string after(const std::string& text, const std::string& head) {
  return text.rfind(head, 0) == 0 ? text.substr(head.size()) : std::string();
}

}  // namespace

bool server_authentication(SimServer& server) {
  Statement st(server.db(), "SELECT authentication FROM status");
  // Without a status row authentication counts as on, and so does a value under two characters.
  // Only a second letter F, as in Off, turns it off.
  if (!st.step()) return true;
  const std::string v = upper_ascii(st.text(0));
  return v.size() < 2 || v[1] != 'F';
}

bool server_signon(FdStream& s, SimServer& server, std::string* admin, std::string* why, int64_t timeout_ms) {
  std::string verb;
  if (!read_verb(s, verb, timeout_ms) || verb != "HELLO") return deny(s, "expected HELLO", why);
  // Read once, so that the announcement and the path taken agree even if the status changes
  // meanwhile.
  const bool auth = server_authentication(server);
  if (!s.write_all(frame_verb(std::string("HELLO AUTH=") + (auth ? "ON" : "OFF") + " SERVER=" + server.name())))
    return false;
  std::string who;
  if (auth) {
    if (!read_verb(s, verb, timeout_ms) || (who = after(verb, "AUTH ")).empty())
      return deny(s, "expected AUTH", why);
    Credential c = credential_of(server, who);
    if (!c.found) return deny(s, "unknown administrator", why);
    if (sodium_init() < 0) return deny(s, "no random numbers", why);
    std::string nonce(16, '\0');
    randombytes_buf(nonce.data(), nonce.size());
    if (!s.write_all(frame_verb("CHALLENGE " + to_hex(c.salt) + " " + to_hex(nonce)))) return false;
    std::string proof;
    // The length has to be checked here, as sodium_memcmp below reads 32 bytes from both buffers.
    if (!read_verb(s, verb, timeout_ms) || !from_hex(after(verb, "PROOF "), proof) || proof.size() != 32)
      return deny(s, "expected PROOF", why);
    const std::string want = signon_proof(c.hash, nonce);
    if (sodium_memcmp(want.data(), proof.data(), 32) != 0) return deny(s, "authentication failure", why);
    if (!s.write_all(frame_verb("OK"))) return false;
  }
  if (!read_verb(s, verb, timeout_ms) || verb.rfind("CONSOLE", 0) != 0) return deny(s, "expected CONSOLE", why);
  // Without authentication the name comes from this verb and must still have a stored credential;
  // otherwise it stays the one from AUTH.
  if (!auth) {
    who = after(verb, "CONSOLE ");
    if (!credential_of(server, who).found) return deny(s, "unknown administrator", why);
  }
  if (!s.write_all(frame_verb("CONSOLE OK"))) return false;
  if (admin) *admin = upper_ascii(who);
  return true;
}

void serve_console_session(FdStream& s, SimServer& server, const std::atomic<bool>& stop) {
  std::string admin, why;
  try {
    if (server.meta_int("unreachable") != 0) return;
    if (!server_signon(s, server, &admin, &why, 60000)) return;
    ConsoleFeed feed(server);
    while (!stop && !s.peer_closed()) {
      platform::sleep_ms(console_poll_ms());
      if (server.meta_int("unreachable") != 0) return;
      if (server.meta_int("console_drop") != 0) {
        server.set_meta("console_drop", "0");
        return;
      }
      if (server.meta_int("console_malformed") != 0) {
        // Cleared before sending, so that one setting gives one batch. The closing message goes
        // last in the same write and tells a reader that the batch is complete.
        server.set_meta("console_malformed", "0");
        std::string all;
        for (const auto& v : malformed_console_verbs()) all += v;
        all += frame_verb(console_verb_body(kMalformedDone));
        if (!s.write_all(all)) return;
      }
      const bool silent = server.meta_int("console_silent") != 0;
      std::string out;
      const bool ebcdic = server.meta_int("console_ebcdic") != 0;  // a z/OS server
      // The feed is polled in silent rounds too and is told so by the flag. EBCDIC text is
      // converted before framing, so N counts the converted bytes.
      for (const auto& line : feed.poll(sim_now(), silent))
        out += frame_verb(ebcdic ? console_verb_body(to_ebcdic500(line), true) : console_verb_body(line));
      if (!out.empty() && !s.write_all(out)) return;
    }
  } catch (const std::exception&) {
    // A broken server file ends the session as a lost connection would.
  }
}

}  // namespace qorv::standin
