// One exact sock_diag request per connection: the peer's socket is the one whose source is the
// peer's address and port and whose destination is ours.
#include "platform/net/peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "platform/sys/local_user.h"

namespace qorv::platform {

namespace {

enum class Diag { Found, NotFound, Unavailable };

Diag ask_kernel(int fd, uid_t& uid) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ol = sizeof ours, tl = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ol) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &tl) != 0 || ours.ss_family != theirs.ss_family)
    return Diag::NotFound;

  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof msg;
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST;
  msg.req.sdiag_family = static_cast<uint8_t>(ours.ss_family);
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = ~0u;
  msg.req.id.idiag_cookie[0] = msg.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  if (ours.ss_family == AF_INET) {
    const auto& o = reinterpret_cast<const sockaddr_in&>(ours);
    const auto& t = reinterpret_cast<const sockaddr_in&>(theirs);
    msg.req.id.idiag_sport = t.sin_port;
    msg.req.id.idiag_dport = o.sin_port;
    std::memcpy(msg.req.id.idiag_src, &t.sin_addr, 4);
    std::memcpy(msg.req.id.idiag_dst, &o.sin_addr, 4);
  } else if (ours.ss_family == AF_INET6) {
    const auto& o = reinterpret_cast<const sockaddr_in6&>(ours);
    const auto& t = reinterpret_cast<const sockaddr_in6&>(theirs);
    msg.req.id.idiag_sport = t.sin6_port;
    msg.req.id.idiag_dport = o.sin6_port;
    std::memcpy(msg.req.id.idiag_src, &t.sin6_addr, 16);
    std::memcpy(msg.req.id.idiag_dst, &o.sin6_addr, 16);
  } else {
    return Diag::NotFound;
  }

  int nl = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (nl < 0) return Diag::Unavailable;
  timeval tv{1, 0};
  setsockopt(nl, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  Diag result = Diag::Unavailable;
  if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) == sizeof msg) {
    alignas(nlmsghdr) char buf[8192];
    const ssize_t got = recv(nl, buf, sizeof buf, 0);
    const size_t n = got > 0 ? static_cast<size_t>(got) : 0;
    size_t off = 0;
    while (off + sizeof(nlmsghdr) <= n) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buf + off);
      if (h->nlmsg_len < sizeof(nlmsghdr) || off + h->nlmsg_len > n) break;
      if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // ENOENT: the kernel has no such socket (a remote peer); anything else: ask /proc.
        result = e->error == -ENOENT ? Diag::NotFound : Diag::Unavailable;
        break;
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // A closed or time-wait socket belongs to no process any more: its uid means nothing.
        if (m->idiag_inode == 0 || m->idiag_state == TCP_TIME_WAIT) {
          result = Diag::NotFound;
          break;
        }
        uid = m->idiag_uid;
        result = Diag::Found;
        break;
      }
      off += NLMSG_ALIGN(h->nlmsg_len);
    }
  }
  close(nl);
  return result;
}

}  // namespace

std::optional<uid_t> peer_socket_owner(int fd) {
  uid_t uid = 0;
  switch (ask_kernel(fd, uid)) {
    case Diag::Found: return uid;
    case Diag::NotFound: return std::nullopt;
    case Diag::Unavailable: break;
  }
  return tcp_peer_uid_of_socket(fd);
}

}  // namespace qorv::platform
