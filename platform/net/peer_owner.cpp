// One exact sock_diag request per connection, on a netlink socket kept per thread: the peer's
// socket is the one whose source is the peer's address and port and whose destination is ours.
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

// The netlink socket of this thread, made at its first question and kept for the next ones: a
// command port asks once per connection.
class DiagSocket {
 public:
  ~DiagSocket() {
    if (fd_ >= 0) close(fd_);
  }
  int get() {
    if (fd_ < 0) {
      fd_ = socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
      if (fd_ >= 0) {
        timeval tv{1, 0};
        setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
      }
    }
    return fd_;
  }
  // After a question without its answer: a late answer must not be read as the next one's.
  void drop() {
    if (fd_ >= 0) close(fd_);
    fd_ = -1;
  }
  uint32_t next_seq() { return ++seq_; }

 private:
  int fd_ = -1;
  uint32_t seq_ = 0;
};

Diag ask_kernel(const sockaddr_storage& ours, const sockaddr_storage& theirs, uid_t& uid) {
  if (ours.ss_family != theirs.ss_family) return Diag::NotFound;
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

  thread_local DiagSocket diag;
  const int nl = diag.get();
  if (nl < 0) return Diag::Unavailable;
  msg.nlh.nlmsg_seq = diag.next_seq();
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  if (sendto(nl, &msg, sizeof msg, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) != sizeof msg) {
    diag.drop();
    return Diag::Unavailable;
  }
  alignas(nlmsghdr) char buf[8192];
  // The answer is one message (the socket, or an error); anything of an earlier question is passed over.
  for (int reads = 0; reads < 8; ++reads) {
    const ssize_t got = recv(nl, buf, sizeof buf, 0);
    if (got <= 0) break;
    const size_t n = static_cast<size_t>(got);
    for (size_t off = 0; off + sizeof(nlmsghdr) <= n;) {
      const auto* h = reinterpret_cast<const nlmsghdr*>(buf + off);
      if (h->nlmsg_len < sizeof(nlmsghdr) || off + h->nlmsg_len > n) break;
      off += NLMSG_ALIGN(h->nlmsg_len);
      if (h->nlmsg_seq != msg.nlh.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR && h->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
        const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
        // ENOENT: the kernel has no such socket (a remote peer); anything else: ask /proc.
        return e->error == -ENOENT ? Diag::NotFound : Diag::Unavailable;
      }
      if (h->nlmsg_type == SOCK_DIAG_BY_FAMILY && h->nlmsg_len >= NLMSG_LENGTH(sizeof(inet_diag_msg))) {
        const auto* m = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
        // A closed or time-wait socket belongs to no process any more: its uid means nothing.
        if (m->idiag_inode == 0 || m->idiag_state == TCP_TIME_WAIT) return Diag::NotFound;
        uid = m->idiag_uid;
        return Diag::Found;
      }
    }
  }
  diag.drop();
  return Diag::Unavailable;
}

}  // namespace

std::optional<uid_t> peer_socket_owner(int fd) {
  sockaddr_storage ours{}, theirs{};
  socklen_t ol = sizeof ours, tl = sizeof theirs;
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&ours), &ol) != 0 ||
      getpeername(fd, reinterpret_cast<sockaddr*>(&theirs), &tl) != 0)
    return std::nullopt;
  return peer_socket_owner(fd, ours, theirs);
}

std::optional<uid_t> peer_socket_owner(int fd, const sockaddr_storage& ours, const sockaddr_storage& theirs) {
  uid_t uid = 0;
  switch (ask_kernel(ours, theirs, uid)) {
    case Diag::Found: return uid;
    case Diag::NotFound: return std::nullopt;
    case Diag::Unavailable: break;
  }
  return tcp_peer_uid_of_socket(fd);
}

}  // namespace qorv::platform
