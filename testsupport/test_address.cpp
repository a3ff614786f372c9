/*
 * Gives each test process its own loopback address, computed from its process id, so that servers
 * of parallel tests can use the same port number. The configuration line and the wait for a free
 * port both build on that one address. For tests that need the fixed default addresses there is a
 * separate way, a private network namespace, which has to be entered before the servers start.
 */
#include "testsupport/test_address.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <thread>

namespace qorv::testing {

namespace {

// Spreads the id over the last three bytes: 70000 is 1 * 65536 + 17 * 256 + 112 and gives
// 127.2.17.112. The added 1 keeps the result out of 127.0.x.x, where the usual localhost services
// listen.
std::string address_for_pid(unsigned pid) {
  // Process ids stay below 2^22, so the second byte stays in 1..64.
  return "127." + std::to_string(1 + ((pid >> 16) & 0x3f)) + "." + std::to_string((pid >> 8) & 0xff) + "." +
         std::to_string(pid & 0xff);
}

}  // namespace

const std::string& test_address() {
  // Computed once, at the first call. A child forked after that keeps its parent's address.
  static const std::string a = address_for_pid(static_cast<unsigned>(::getpid()));
  return a;
}

std::string listen_line() { return "listen = " + test_address() + "\n"; }

// Tests by binding the address itself and closing it at once. SO_REUSEADDR lets the bind pass over
// old connections in TIME_WAIT, so a socket still listening there is what makes it fail. At least
// one try is made, even with a limit of 0.
bool wait_address_free(uint16_t port, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (true) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, test_address().c_str(), &a.sin_addr);
    const bool free = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (free) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
}

bool enter_private_network() {
  // Opened before the move, because this descriptor is the only way back for setns below.
  const int before = ::open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
  if (before < 0) return false;
  // unshare moves the calling thread only. Threads and processes it starts later inherit the new
  // namespace, but threads already running stay in the old one, so call this before starting
  // others.
  if (::unshare(CLONE_NEWNET) != 0) {
    ::close(before);
    return false;
  }
  // A new namespace has its loopback down.
  int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ifreq r{};
  std::strncpy(r.ifr_name, "lo", IFNAMSIZ - 1);
  // The present flags are read first so that setting IFF_UP keeps the rest.
  bool up = fd >= 0 && ::ioctl(fd, SIOCGIFFLAGS, &r) == 0;
  r.ifr_flags = static_cast<short>(r.ifr_flags | IFF_UP | IFF_RUNNING);
  up = up && ::ioctl(fd, SIOCSIFFLAGS, &r) == 0;
  if (fd >= 0) ::close(fd);
  if (!up && ::setns(before, CLONE_NEWNET) != 0) up = false;  // back where it was, as far as possible
  ::close(before);
  return up;
}

}  // namespace qorv::testing
