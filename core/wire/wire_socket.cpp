// Client connect with a deadline and the send time-out, on POSIX sockets.
#include "core/wire/wire_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/clock.h"

namespace qorv::core {

namespace {

// Converts clock milliseconds to real ones by the clock's speed: at speed 60, 30,000 become 500. A
// positive time-out stays at 1 or more, so a fast clock cannot round it down to 0, and the upper
// bound keeps it within the int that poll takes.
int64_t real_ms(int64_t clock_ms) {
  if (clock_ms <= 0) return 0;
  double r = static_cast<double>(clock_ms) / platform::sys_clock().speed();
  if (r < 1) r = 1;
  if (r > 2e9) r = 2e9;
  return static_cast<int64_t>(r);
}

// Takes numeric addresses, IPv4 first and then IPv6, and does no name lookup, so it cannot wait on
// a resolver. "localhost" is the one name accepted and means IPv4 127.0.0.1. On false, ss and len
// are not to be used.
bool to_sockaddr(const std::string& host, uint16_t port, sockaddr_storage& ss, socklen_t& len) {
  std::memset(&ss, 0, sizeof ss);
  const std::string h = host == "localhost" ? "127.0.0.1" : host;
  auto* a4 = reinterpret_cast<sockaddr_in*>(&ss);
  if (inet_pton(AF_INET, h.c_str(), &a4->sin_addr) == 1) {
    a4->sin_family = AF_INET;
    a4->sin_port = htons(port);
    len = sizeof(sockaddr_in);
    return true;
  }
  auto* a6 = reinterpret_cast<sockaddr_in6*>(&ss);
  if (inet_pton(AF_INET6, h.c_str(), &a6->sin6_addr) == 1) {
    a6->sin6_family = AF_INET6;
    a6->sin6_port = htons(port);
    len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

// Ends a failed connect in one step. The message is built before the call, so close cannot disturb
// the errno it was made from; an fd of -1 means there is nothing to close yet.
int fail(int fd, std::string* err, const std::string& what) {
  if (err) *err = what;
  if (fd >= 0) ::close(fd);
  return -1;
}

}  // namespace

int wire_connect(const std::string& host, uint16_t port, const std::string& bind_address, int64_t timeout_ms,
                 std::string* err) {
  sockaddr_storage to{};
  socklen_t to_len = 0;
  if (!to_sockaddr(host, port, to, to_len)) return fail(-1, err, "bad address " + host);
  // Non-blocking from the start, so that connect returns at once and poll below can limit the
  // wait.
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return fail(-1, err, std::string("socket: ") + std::strerror(errno));
  if (!bind_address.empty()) {
    sockaddr_storage from{};
    socklen_t from_len = 0;
    // Port 0 lets the system choose the local port. Both addresses must be of one family, since
    // the socket was created for the family of the target.
    if (!to_sockaddr(bind_address, 0, from, from_len) || from.ss_family != to.ss_family)
      return fail(fd, err, "bad local address " + bind_address);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), from_len) != 0)
      return fail(fd, err, "bind " + bind_address + ": " + std::strerror(errno));
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), to_len) != 0) {
    if (errno != EINPROGRESS) return fail(fd, err, std::string("connect: ") + std::strerror(errno));
    pollfd p{fd, POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(real_ms(timeout_ms)));
    } while (rc < 0 && errno == EINTR);
    if (rc == 0) return fail(fd, err, "connect: timed out");
    // poll also reports a refused connection as ready, so SO_ERROR holds the real outcome. When it
    // is 0 here, poll or getsockopt itself failed and errno has the reason.
    int soerr = 0;
    socklen_t sl = sizeof soerr;
    if (rc < 0 || ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &soerr, &sl) != 0 || soerr != 0)
      return fail(fd, err, std::string("connect: ") + std::strerror(soerr ? soerr : errno));
  }
  // Callers get a blocking descriptor; non-blocking mode served the connect alone.
  int flags = ::fcntl(fd, F_GETFL, 0);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  wire_set_nodelay(fd);
  return fd;
}

void wire_set_send_timeout(int fd, int64_t timeout_ms) {
  const int64_t ms = real_ms(timeout_ms);
  // Whole seconds and the rest in microseconds: 1500 ms become 1 s and 500,000 µs. A zero value
  // means no time-out to the socket option.
  timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
}

void wire_set_nodelay(int fd) {
  int one = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

void wire_shutdown_send(int fd) { ::shutdown(fd, SHUT_WR); }

}  // namespace qorv::core
