// The portal's HTTP side: one listener per address on the negotiated port, TLS when a
// certificate and key are configured, the security headers on every answer, and the session
// sweeper. The only place that speaks HTTP.
#pragma once
#include <memory>
#include <string>
#include <vector>

namespace qorv::portals {

class PortalApp;
class PortalTrace;
class SessionStore;

struct WebOptions {
  std::vector<std::string> addresses{"127.0.0.1", "::1"};
  int port = 0;
  std::string tls_cert;  // both set: TLS
  std::string tls_key;
  bool plain_http = false;  // plain HTTP on addresses other than loopback
  std::vector<std::string> host_names;  // answered in the Host header besides the addresses
  // Per listener; each may wait 60 s for the collector, holding no exchange while it waits for
  // one, so there may be many more of them than the portal's 8 exchanges.
  size_t workers = 64;
};

bool is_loopback_address(const std::string& a);

class WebServer {
 public:
  WebServer(const PortalApp& app, SessionStore& sessions, PortalTrace& trace, WebOptions opt);
  ~WebServer();
  // Binds every address (false with *err when one cannot be served or bound) and serves on
  // threads of its own.
  bool start(std::string* err);
  void stop();
  // "http://127.0.0.1:1951/" for each listener.
  std::vector<std::string> urls() const;
  bool tls() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qorv::portals
