// Peer socket owners from /proc/net/tcp and tcp6, and password-database look-ups.
#include "platform/sys/local_user.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

namespace qorv::platform {
namespace {

using Addr16 = std::array<unsigned char, 16>;

// Address bytes are in network order. Unused bytes must stay zero, since the table search compares
// all 16 of them even for IPv4.
struct Endpoint {
  bool v4 = false;  // then bytes 0..3 hold the address
  Addr16 bytes{};
  uint16_t port = 0;
};

bool parse_endpoint(const std::string& text, uint16_t port, Endpoint& out) {
  // Without a '%' find gives npos, and substr then keeps the whole text.
  std::string host = text.substr(0, text.find('%'));
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  out = Endpoint{};
  out.port = port;
  if (inet_pton(AF_INET, host.c_str(), out.bytes.data()) == 1) {
    out.v4 = true;
    return true;
  }
  if (inet_pton(AF_INET6, host.c_str(), out.bytes.data()) != 1) return false;
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(out.bytes.data(), kMapped, 12) == 0) {
    std::memmove(out.bytes.data(), out.bytes.data() + 12, 4);
    std::memset(out.bytes.data() + 4, 0, 12);
    out.v4 = true;
  }
  return true;
}

// Undoes the folding of parse_endpoint for the tcp6 table. v4 stays false because the bytes now
// form an IPv6 address.
Endpoint mapped_v6(const Endpoint& v4) {
  Endpoint e;
  e.port = v4.port;
  e.bytes[10] = e.bytes[11] = 0xff;
  std::memcpy(e.bytes.data() + 12, v4.bytes.data(), 4);
  return e;
}

// The kernel prints each 32-bit word of the address as it lies in memory, read as a host-order
// number ("%08X"), then ":" and the port in hex.
bool parse_kernel_endpoint(std::string_view s, size_t addr_len, Addr16& bytes, uint16_t& port) {
  size_t colon = s.find(':');
  // For IPv4 the colon must be at 8 and the length 13, as in "0100007F:07A3". This also keeps the
  // fixed steps of 8 digits below inside the text.
  if (colon != addr_len * 2 || s.size() != colon + 5) return false;
  bytes.fill(0);
  for (size_t w = 0; w < addr_len / 4; ++w) {
    uint32_t v;
    auto r = std::from_chars(s.data() + w * 8, s.data() + w * 8 + 8, v, 16);
    if (r.ec != std::errc() || r.ptr != s.data() + w * 8 + 8) return false;
    // Storing the number in host order restores the bytes in memory: on a little-endian host
    // 0x0100007F becomes 7F 00 00 01, which is 127.0.0.1.
    std::memcpy(bytes.data() + w * 4, &v, 4);
  }
  // The port is a plain number, with no byte swap: 07A3 is 1955.
  auto r = std::from_chars(s.data() + colon + 1, s.data() + s.size(), port, 16);
  return r.ec == std::errc() && r.ptr == s.data() + s.size();
}

// Scans the rows from the top; the first one matching both ends decides, even when it names no
// owner. A table that can't be opened gives nullopt.
std::optional<uid_t> find_in_table(const std::string& file, size_t addr_len, const Endpoint& want_local,
                                   const Endpoint& want_remote) {
  std::ifstream in(file);
  if (!in) return std::nullopt;
  std::string line;
  std::getline(in, line);  // header
  while (std::getline(in, line)) {
    std::istringstream row(line);
    std::string slot, local, remote, state, queues, timer, retr, timeout;
    long long uid = -1;
    unsigned long long inode = 0;
    // The queue pair and the timer pair are each joined by a colon, so each reads as one word. A
    // row too short or with a non-numeric uid is skipped, and the scan goes on.
    if (!(row >> slot >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode) || uid < 0)
      continue;
    Addr16 la, ra;
    uint16_t lp, rp;
    if (!parse_kernel_endpoint(local, addr_len, la, lp) || !parse_kernel_endpoint(remote, addr_len, ra, rp))
      continue;
    if (lp == want_local.port && rp == want_remote.port && la == want_local.bytes && ra == want_remote.bytes) {
      // A row without an inode (closed by its owner) or in time-wait ("06") shows uid 0 for
      // whoever had it: it names no owner.
      if (inode == 0 || state == "06") return std::nullopt;
      return static_cast<uid_t>(uid);
    }
  }
  return std::nullopt;
}

// Turns a socket address into the text and host-order port that tcp_peer_uid takes. False for a
// family other than IPv4 and IPv6.
bool endpoint_text(const sockaddr_storage& ss, std::string& addr, uint16_t& port) {
  char buf[INET6_ADDRSTRLEN];
  if (ss.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(ss);
    if (!inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) return false;
    port = ntohs(a.sin_port);
  } else if (ss.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(ss);
    if (!inet_ntop(AF_INET6, &a.sin6_addr, buf, sizeof buf)) return false;
    port = ntohs(a.sin6_port);
  } else {
    return false;
  }
  addr = buf;
  return true;
}

// sysconf gives -1 when there is no fixed limit. The size is only a first try, as the callers
// double it on ERANGE.
size_t pw_buffer_size() {
  long n = sysconf(_SC_GETPW_R_SIZE_MAX);
  return n > 0 ? static_cast<size_t>(n) : 16384;
}

// Bounds the doubling: from 16384 six steps reach 1 MiB, and ERANGE at that size ends the look-up
// with nullopt.
constexpr size_t kMaxPwBuffer = 1 << 20;

}  // namespace

std::optional<uid_t> tcp_peer_uid(const std::string& local_addr, uint16_t local_port,
                                  const std::string& remote_addr, uint16_t remote_port,
                                  const std::string& proc_net) {
  Endpoint ours, peer;
  if (!parse_endpoint(local_addr, local_port, ours) || !parse_endpoint(remote_addr, remote_port, peer))
    return std::nullopt;
  // Compared after mapped addresses were folded, so a mapped end and a plain IPv4 end still count
  // as one family.
  if (ours.v4 != peer.v4) return std::nullopt;
  // The peer's socket has the peer's end as its local one.
  if (!ours.v4) return find_in_table(proc_net + "/tcp6", 16, peer, ours);
  // The plain IPv4 table comes first; a nullopt from it, for whatever reason, leads on to tcp6.
  if (auto uid = find_in_table(proc_net + "/tcp", 4, peer, ours)) return uid;
  // An IPv6 socket of the peer speaking to an IPv4 address shows mapped addresses.
  return find_in_table(proc_net + "/tcp6", 16, mapped_v6(peer), mapped_v6(ours));
}

// The descriptor is only queried and stays open. An unconnected socket has no peer name and gives
// nullopt.
std::optional<uid_t> tcp_peer_uid_of_socket(int fd) {
  sockaddr_storage mine{}, theirs{};
  socklen_t ml = sizeof mine, tl = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&mine), &ml) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &tl) != 0)
    return std::nullopt;
  std::string la, ra;
  uint16_t lp, rp;
  if (!endpoint_text(mine, la, lp) || !endpoint_text(theirs, ra, rp)) return std::nullopt;
  return tcp_peer_uid(la, lp, ra, rp);
}

std::optional<std::string> user_name(uid_t uid) {
  std::vector<char> buf(pw_buffer_size());
  while (true) {
    passwd pw{}, *res = nullptr;
    int rc = getpwuid_r(uid, &pw, buf.data(), buf.size(), &res);
    if (rc == ERANGE && buf.size() < kMaxPwBuffer) {
      buf.resize(buf.size() * 2);
      continue;
    }
    // An unknown uid is no error: rc is 0 and res stays null.
    if (rc != 0 || !res || !res->pw_name) return std::nullopt;
    // pw_name points into buf, so the name is copied out before buf goes away.
    return std::string(res->pw_name);
  }
}

std::optional<uid_t> uid_of(const std::string& name) {
  if (name.empty()) return std::nullopt;
  std::vector<char> buf(pw_buffer_size());
  while (true) {
    passwd pw{}, *res = nullptr;
    int rc = getpwnam_r(name.c_str(), &pw, buf.data(), buf.size(), &res);
    if (rc == ERANGE && buf.size() < kMaxPwBuffer) {
      buf.resize(buf.size() * 2);
      continue;
    }
    if (rc != 0 || !res) return std::nullopt;
    // A plain number, so nothing refers to buf after the return.
    return res->pw_uid;
  }
}

}  // namespace qorv::platform
