// The shared pieces of the reading paths.
#include "console/console_links.h"

#include "console/console_timing.h"
#include "core/wire/wire_socket.h"

namespace qorv::console {

bool TsmSock::connect(std::string* err) {
  if (!port_ok) {
    if (err) *err = "the server's port is not a port number";
    return false;
  }
  {
    // This early look keeps a socket that was already shut from spending up to kConnectMs on a
    // connect.
    std::lock_guard l(mu_);
    if (killed_) {
      if (err) *err = "the connection was dropped";
      return false;
    }
  }
  int fd = core::wire_connect(host, port, "", kConnectMs, err);
  if (fd < 0) return false;
  auto c = std::make_shared<platform::Connection>(fd);
  std::lock_guard l(mu_);
  // mu_ is free during the connect, so shut() may have run meanwhile and found conn_ still null.
  // Without this second look a live connection would be stored after the only call meant to end
  // it.
  if (killed_) {
    c->shutdown();
    if (err) *err = "the connection was dropped";
    return false;
  }
  conn_ = std::move(c);
  return true;
}

std::shared_ptr<platform::Connection> TsmSock::connection() {
  std::lock_guard l(mu_);
  return conn_;
}

void TsmSock::shut() {
  std::lock_guard l(mu_);
  killed_ = true;
  if (conn_) conn_->shutdown();
}

void RelaySession::set_state(State s) {
  {
    std::lock_guard l(mu);
    // The first outcome wins: once SignedOn is set, a later Failed changes nothing.
    if (state == State::Pending) state = s;
  }
  cv.notify_all();
}

void RelaySession::close() {
  {
    std::lock_guard l(mu);
    closing = true;
    if (client) client->shutdown();
    if (child) child->end();
  }
  cv.notify_all();
}

void PipeLink::set_child(std::shared_ptr<platform::StreamChild> c) {
  std::lock_guard l(mu_);
  child_ = std::move(c);
  // end() may have come before there was a child to end, so the late one is ended here.
  if (stop && child_) child_->end();
}

bool PipeLink::end() {
  std::lock_guard l(mu_);
  stop = true;
  if (!child_) return false;
  child_->end();
  return true;
}

}  // namespace qorv::console
