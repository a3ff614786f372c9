// Verb framing, console verbs and the sign-on of the stand-in's relay path.
#include "standin/console_wire.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sodium.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/clock.h"
#include "standin/sim_server.h"

namespace qorv::standin {

namespace {

// Moves length-prefixed verbs over a TCP connection and holds the client's side of the sign-on,
// with the hashing that both sides share. read_verb and frame_verb rely on FdStream's exact reads
// and full writes, and client_signon uses them in strict question-and-answer order. After a failed
// read the stream may stand in the middle of a verb, so reading cannot simply resume. Time-outs
// come in clock milliseconds and are scaled to real ones by the clock's speed.
int real_ms(int64_t clock_ms) {
  if (clock_ms < 0) return -1;
  double speed = platform::sys_clock().speed();
  if (!(speed > 0)) speed = 1.0;
  // At speed 100, 10,000 clock milliseconds become 100 real ones. The result is kept at 1 or more,
  // as read_exact takes 0 as already expired, and within the range of int.
  double r = static_cast<double>(clock_ms) / speed;
  if (r < 1) r = 1;
  if (r > 2e9) r = 2e9;
  return static_cast<int>(r);
}

// The length is given because the first byte is zero, where a plain C string would end: 2 bytes
// and 11 letters.
std::string header13() { return std::string("\x00\x01QSIMCONSOLE", 13); }

std::string be16(size_t v) {
  std::string s(2, '\0');
  s[0] = static_cast<char>((v >> 8) & 0xff);
  s[1] = static_cast<char>(v & 0xff);
  return s;
}

// Counts from 0: word 2 of "CHALLENGE ab cd" is "cd". A missing word gives an empty string.
std::string word(const std::string& text, size_t n) {
  size_t pos = 0;
  for (size_t i = 0; i < n; ++i) {
    pos = text.find(' ', pos);
    if (pos == std::string::npos) return "";
    ++pos;
  }
  size_t end = text.find(' ', pos);
  return text.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
}

}  // namespace

FdStream::~FdStream() {
  if (fd_ >= 0) ::close(fd_);
}

bool FdStream::read_exact(void* buf, size_t n, int64_t timeout_ms) {
  auto* p = static_cast<char*>(buf);
  const int wait = real_ms(timeout_ms);
  // One deadline covers all n bytes, so a peer that sends them one by one cannot stretch the wait.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait < 0 ? 0 : wait);
  while (n > 0) {
    int left = -1;
    if (wait >= 0) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
      if (ms <= 0) return false;
      left = static_cast<int>(ms);
    }
    pollfd pf{fd_, POLLIN, 0};
    int rc = ::poll(&pf, 1, left);
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return false;
    ssize_t r = ::recv(fd_, p, n, 0);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool FdStream::write_all(std::string_view bytes) {
  const char* p = bytes.data();
  size_t n = bytes.size();
  while (n > 0) {
    // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a closed peer into
    // an error return instead of a SIGPIPE, which by default ends the process.
    ssize_t r = ::send(fd_, p, n, MSG_NOSIGNAL);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) return false;
    p += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool FdStream::peer_closed() {
  pollfd pf{fd_, POLLIN, 0};
  if (::poll(&pf, 1, 0) <= 0) return false;
  if (pf.revents & (POLLERR | POLLHUP | POLLNVAL)) return true;
  char c;
  // Readable means either data or the end of the stream. Peeking tells them apart, 0 being the
  // end, and leaves the byte for the next read.
  ssize_t r = ::recv(fd_, &c, 1, MSG_PEEK | MSG_DONTWAIT);
  return r == 0 || (r < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

int tcp_connect(const std::string& address, int port, std::string* err) {
  const std::string a = address == "localhost" ? "127.0.0.1" : address;
  sockaddr_storage ss{};
  socklen_t len = 0;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET, a.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a4;
  } else if (inet_pton(AF_INET6, a.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(static_cast<uint16_t>(port));
    len = sizeof *a6;
  } else {
    if (err) *err = "not a numeric address: " + address;
    return -1;
  }
  int fd = ::socket(ss.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) {
    if (err) *err = std::strerror(errno);
    return -1;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&ss), len) != 0) {
    // errno is read before close, which could change it.
    if (err) *err = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

std::string frame_verb(std::string_view body) {
  // Longer bodies are cut without notice, which keeps the length at 32,767 or less. HELLO becomes
  // 00 07 and its five letters.
  std::string b(body.substr(0, 32765));
  return be16(b.size() + 2) + b;
}

bool read_verb(FdStream& s, std::string& body, int64_t timeout_ms) {
  unsigned char len[2];
  if (!s.read_exact(len, 2, timeout_ms)) return false;
  const size_t n = static_cast<size_t>(len[0]) * 256 + len[1];
  // The length counts its own two bytes, so 0 and 1 are invalid, and 2 is an empty body that needs
  // no second read.
  if (n < 2) return false;
  body.assign(n - 2, '\0');
  return n == 2 || s.read_exact(body.data(), n - 2, timeout_ms);
}

std::string console_verb_body(std::string_view text, bool ebcdic) {
  // A text of 10 bytes gives a body of 26: 13 of header, 2 for N, the text and the terminator. The
  // flag changes only the terminator, so the caller converts the text.
  std::string t(text.substr(0, 4980));
  return header13() + be16(t.size() + 1) + t + (ebcdic ? std::string("\xA1", 1) : std::string("~"));
}

std::vector<std::string> malformed_console_verbs() {
  std::vector<std::string> v;
  // The outer length of each verb is right, so a reader stays in step with the stream and only the
  // body is at fault.
  v.push_back(frame_verb("abc"));                                      // shorter than the layout
  v.push_back(frame_verb(header13() + be16(0)));                       // no text at all
  v.push_back(frame_verb(header13() + be16(41) + "ANR0001I cut short"));  // N beyond the bytes
  v.push_back(frame_verb(header13() + be16(2000) + "ANR0002I too long~"));  // above 1,600
  v.push_back(frame_verb(header13() + be16(26) + std::string("ANR0003W zero\0byte inside~", 26)));
  const std::string ext = "ANR0004I extended text";                     // terminator 2 beyond N
  // The text has 22 bytes, so a right N would be 23; 21 is sent.
  v.push_back(frame_verb(header13() + be16(ext.size() - 1) + ext + "~"));
  const std::string none = "ANR0005I no terminator";
  v.push_back(frame_verb(header13() + be16(none.size() + 1) + none + std::string(8, 'x')));
  const std::string inside = "ANR0006I a~b inside";                    // terminator within N
  v.push_back(frame_verb(header13() + be16(inside.size() + 1) + inside + "~"));
  return v;
}

std::string credential_hash(const std::string& salt, const std::string& password) {
  if (sodium_init() < 0) return "";
  // Upper-casing makes the case of the password irrelevant. The salt is hashed first; another
  // order would no longer match the stored hashes.
  const std::string up = upper_ascii(password);
  unsigned char out[32];
  crypto_generichash_state st;
  crypto_generichash_init(&st, nullptr, 0, sizeof out);
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(salt.data()), salt.size());
  crypto_generichash_update(&st, reinterpret_cast<const unsigned char*>(up.data()), up.size());
  crypto_generichash_final(&st, out, sizeof out);
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string signon_proof(const std::string& hash, const std::string& nonce) {
  if (sodium_init() < 0) return "";
  unsigned char out[32];
  // The nonce is the message and the credential hash the key. Both sides compute this, so the
  // client sends only the proof, not the password or its hash.
  crypto_generichash(out, sizeof out, reinterpret_cast<const unsigned char*>(nonce.data()), nonce.size(),
                     reinterpret_cast<const unsigned char*>(hash.data()), hash.size());
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string to_hex(std::string_view bytes) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (unsigned char c : bytes) {
    s += d[c >> 4];
    s += d[c & 15];
  }
  return s;
}

bool from_hex(std::string_view hex, std::string& out) {
  // An odd length fails and leaves out untouched, while a bad digit may leave it partly filled.
  // Empty input succeeds with an empty result.
  if (hex.size() % 2) return false;
  out.clear();
  auto val = [](char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  for (size_t i = 0; i < hex.size(); i += 2) {
    int h = val(hex[i]), l = val(hex[i + 1]);
    if (h < 0 || l < 0) return false;
    out += static_cast<char>(h * 16 + l);
  }
  return true;
}

std::string client_signon(FdStream& s, const std::string& admin, const std::string& password, int64_t timeout_ms) {
  std::string answer;
  // Each exchange that gets a reply overwrites answer, so it must be examined before the next one.
  auto exchange = [&](const std::string& body) {
    return s.write_all(frame_verb(body)) && read_verb(s, answer, timeout_ms);
  };
  if (!exchange("HELLO")) return "no answer to the sign-on";
  if (answer.rfind("HELLO ", 0) != 0) return "unexpected answer: " + answer;
  if (word(answer, 1) == "AUTH=ON") {
    if (!exchange("AUTH " + admin)) return "no answer to the authentication";
    std::string salt, nonce;
    if (answer.rfind("CHALLENGE ", 0) != 0 || !from_hex(word(answer, 1), salt) || !from_hex(word(answer, 2), nonce))
      return answer.rfind("DENIED", 0) == 0 ? answer : "unexpected answer: " + answer;
    if (!exchange("PROOF " + to_hex(signon_proof(credential_hash(salt, password), nonce))))
      return "no answer to the proof";
    if (answer != "OK") return answer;
  }
  if (!exchange("CONSOLE " + admin)) return "no answer to the console request";
  if (answer != "CONSOLE OK") return answer;
  return "";
}

}  // namespace qorv::standin
