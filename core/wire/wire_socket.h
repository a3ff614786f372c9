// The two socket calls the protocol needs beyond platform::Connection: a client connect (with
// an optional local address) and a send time-out for replies.
#pragma once
#include <cstdint>
#include <string>

namespace qorv::core {

// Connects to host (numeric IPv4 or IPv6, or "localhost") at port within timeout_ms clock
// milliseconds; with bind_address set, the socket is bound to it first. Returns the connected
// descriptor (close-on-exec) or -1 with *err set.
int wire_connect(const std::string& host, uint16_t port, const std::string& bind_address, int64_t timeout_ms,
                 std::string* err);

// Sends on fd give up after timeout_ms clock milliseconds without progress.
void wire_set_send_timeout(int fd, int64_t timeout_ms);

// Small writes go out at once: a frame is sent as a header write and a payload write, and the
// payload must not wait for the peer's delayed acknowledgement of the header.
void wire_set_nodelay(int fd);

// Ends the sending direction (the peer reads the end of the stream); reading stays open.
void wire_shutdown_send(int fd);

}  // namespace qorv::core
