// The user that owns the other end of a loopback connection, asked of the kernel for that one
// socket (sock_diag), so that the cost does not grow with the host's socket table.
#pragma once
#include <sys/socket.h>
#include <sys/types.h>

#include <optional>

namespace qorv::platform {

// The uid of the peer's socket of the connected TCP socket fd, when the peer is on this host and
// its socket is still held by a process: an entry without an inode (its owner closed it) or in
// time-wait names no owner (the kernel reports uid 0 for those), and neither does a missing one.
// Falls back to the socket table under /proc when the kernel's socket diagnostics cannot be asked.
std::optional<uid_t> peer_socket_owner(int fd);
// The same with the socket's own address and its peer's as the caller already has them.
std::optional<uid_t> peer_socket_owner(int fd, const sockaddr_storage& ours, const sockaddr_storage& theirs);

}  // namespace qorv::platform
