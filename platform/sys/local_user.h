// Local users: who owns the other end of a loopback TCP connection (from the kernel's socket
// table), and user names and ids from the password database.
#pragma once
#include <sys/types.h>

#include <cstdint>
#include <optional>
#include <string>

namespace qorv::platform {

// The uid that owns the peer's socket of a TCP connection whose two ends are on this host. Our
// end is local_addr:local_port, the peer's remote_addr:remote_port (IPv4, IPv6 or IPv4-mapped
// IPv6 text; a "%zone" is ignored). Found as the row of the kernel's table (tcp and tcp6 under
// `proc_net`) whose local end is the peer's address and whose remote end is ours. nullopt when
// no such row exists (a remote peer, or a connection already gone), when the row has no inode or
// is in time-wait (its socket was closed: the uid shown is no owner's), or an address is no address.
std::optional<uid_t> tcp_peer_uid(const std::string& local_addr, uint16_t local_port,
                                  const std::string& remote_addr, uint16_t remote_port,
                                  const std::string& proc_net = "/proc/net");
// The same for a connected socket, from its own and its peer's address.
std::optional<uid_t> tcp_peer_uid_of_socket(int fd);

// The password database's name of a uid, and the uid of a name; nullopt when unknown.
std::optional<std::string> user_name(uid_t uid);
std::optional<uid_t> uid_of(const std::string& name);

}  // namespace qorv::platform
