// What the stand-in's console-mode client and server daemon say to each other on the relay path:
// verbs framed by a 16-bit big-endian length that counts the whole verb, the sign-on exchanges
// (two, or four with authentication on), and the console verbs that follow on the connection.
#pragma once
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::standin {

// A TCP connection on a descriptor (owned), with blocking reads bounded by a time-out.
class FdStream {
 public:
  explicit FdStream(int fd) : fd_(fd) {}
  ~FdStream();
  FdStream(const FdStream&) = delete;
  FdStream& operator=(const FdStream&) = delete;
  // Exactly n bytes within timeout_ms clock milliseconds (negative: no limit); false on time-out,
  // end or error.
  bool read_exact(void* buf, size_t n, int64_t timeout_ms);
  bool write_all(std::string_view bytes);
  // True when the peer has closed the connection (or it failed); never blocks.
  bool peer_closed();
  int fd() const { return fd_; }

 private:
  int fd_;
};

// Connects to a numeric IPv4 or IPv6 address (or "localhost") and port; -1 with *err on failure.
int tcp_connect(const std::string& address, int port, std::string* err);

// One verb around a body (at most 32,765 bytes); reads one verb's body (false on a length below 2
// or a failed read).
std::string frame_verb(std::string_view body);
bool read_verb(FdStream& s, std::string& body, int64_t timeout_ms);

// A console verb's body: 13 bytes of its own, the value N (text length + 1) big-endian, the
// text, then the terminator ("~", or 0xA1 for a server whose console text is EBCDIC).
std::string console_verb_body(std::string_view text, bool ebcdic = false);
// Verbs a faulty server sends (each whole, framed): too short for the layout, no text, an N
// beyond the bytes sent, a text above 1,600 bytes announced, a zero byte inside the text, a
// terminator a little beyond N, none at all. None of them ends a reader.
std::vector<std::string> malformed_console_verbs();

// The sign-on texts (verb bodies). The client: "HELLO"; with authentication "AUTH <admin>" and
// "PROOF <hex>"; then "CONSOLE <admin>". The server: "HELLO AUTH=ON|OFF SERVER=<name>",
// "CHALLENGE <salt hex> <nonce hex>", "OK", "CONSOLE OK", or "DENIED <reason>" and the end.
// The proof: BLAKE2b-256 keyed with the stored credential hash (BLAKE2b-256 of the salt and the
// upper-cased password, as the server keeps it), over the nonce.
std::string signon_proof(const std::string& credential_hash, const std::string& nonce);
std::string credential_hash(const std::string& salt, const std::string& password);
std::string to_hex(std::string_view bytes);
bool from_hex(std::string_view hex, std::string& out);

// The client's side of the sign-on; empty when the console session is open, else the reason.
std::string client_signon(FdStream& s, const std::string& admin, const std::string& password, int64_t timeout_ms);

}  // namespace qorv::standin
