#include "portals/web_server.h"

#include <arpa/inet.h>
#include <httplib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/clock.h"
#include "platform/net/tcp_server.h"
#include "portals/connection_guard.h"
#include "portals/host_check.h"
#include "portals/portal_app.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"

namespace qorv::portals {

bool is_loopback_address(const std::string& a) {
  in_addr v4{};
  if (inet_pton(AF_INET, a.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  const std::string bare = a.substr(0, a.find('%'));
  in6_addr v6{};
  if (inet_pton(AF_INET6, bare.c_str(), &v6) == 1) {
    if (IN6_IS_ADDR_LOOPBACK(&v6)) return true;
    if (IN6_IS_ADDR_V4MAPPED(&v6)) return v6.s6_addr[12] == 127;
  }
  return false;
}

namespace {

// Set once, also when the error handler passes over an answer that has them.
void secure_headers(httplib::Response& res) {
  if (!res.has_header("Content-Security-Policy"))
    res.set_header("Content-Security-Policy",
                   "default-src 'none'; script-src 'self'; style-src 'self'; img-src 'self'; form-action 'self'; "
                   "frame-ancestors 'none'; base-uri 'none'");
  if (res.has_header("X-Content-Type-Options")) return;
  res.set_header("X-Content-Type-Options", "nosniff");
  res.set_header("Referrer-Policy", "no-referrer");
  res.set_header("Cache-Control", "no-store");
  res.set_header("X-Frame-Options", "DENY");
}

constexpr size_t kProvidedBody = 1u << 20;
constexpr size_t kProvidedChunk = 4u << 20;
constexpr size_t kStreamPiece = 1u << 20;  // a read from a body that is read while it is sent

std::string url_host(const std::string& a) { return a.find(':') != std::string::npos ? "[" + a + "]" : a; }

// The library serves a connection only through a routine of its own that it keeps private; its
// address is taken the one way the language allows (an explicit instantiation), so that a
// listener of ours can accept and guard each connection and hand it to a server object that
// only serves.
using ServeFn = bool (httplib::Server::*)(socket_t);
template <ServeFn F>
struct ServeAccess {
  friend ServeFn serve_fn() { return F; }
};
template struct ServeAccess<&httplib::Server::process_and_close_socket>;
ServeFn serve_fn();

// The connection the calling worker serves, for the route and the logger.
thread_local int current_fd = -1;

// Accepts on the portal's address with a real backlog and runs each connection under the guard.
class GuardedListener : public httplib::Server {
 public:
  GuardedListener(httplib::Server& server, ConnectionGuard& guard) : server_(server), guard_(guard) {}

 private:
  bool process_and_close_socket(socket_t sock) override {
    if (!guard_.enter(sock)) {
      static const char kBusy[] =
          "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\nRetry-After: 5\r\n\r\n";
      (void)!::send(sock, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
      ::close(sock);
      return false;
    }
    current_fd = sock;
    const bool ok = (server_.*serve_fn())(sock);
    current_fd = -1;
    guard_.leave(sock);
    return ok;
  }
  httplib::Server& server_;
  ConnectionGuard& guard_;
};

}  // namespace

struct WebServer::Impl {
  const PortalApp& app;
  SessionStore& sessions;
  PortalTrace& trace;
  WebOptions opt;
  // Per address: the server that serves, the guard, the listener that accepts.
  std::vector<std::unique_ptr<httplib::Server>> servers;
  std::vector<std::unique_ptr<ConnectionGuard>> guards;
  std::vector<std::unique_ptr<GuardedListener>> listeners;
  std::vector<std::thread> threads;
  std::thread sweeper;
  std::mutex mu;
  std::condition_variable cv;
  bool stopping = false;

  HostCheck hosts;

  Impl(const PortalApp& a, SessionStore& s, PortalTrace& t, WebOptions o)
      : app(a), sessions(s), trace(t), opt(std::move(o)), hosts(opt.addresses, opt.host_names, opt.port) {}

  bool tls() const { return !opt.tls_cert.empty() && !opt.tls_key.empty(); }

  void route(ConnectionGuard& guard, const httplib::Request& req, httplib::Response& res) {
    guard.request_read(current_fd);
    if (!hosts.allowed(req.get_header_value("Host"))) {
      trace.dotrace("request refused : host " + req.get_header_value("Host").substr(0, 100) + " from " + req.remote_addr);
      res.status = 421;
      res.set_content("This portal does not answer to that host name.\n", "text/plain; charset=utf-8");
      secure_headers(res);
      return;
    }
    WebRequest w;
    w.method = req.method;
    w.path = req.path;
    for (const auto& [k, v] : req.params) w.params.emplace(k, v);
    w.cookie = req.get_header_value("Cookie");
    w.origin = req.get_header_value("Origin");
    w.fetch_site = req.get_header_value("Sec-Fetch-Site");
    w.host = req.get_header_value("Host");
    w.remote_addr = req.remote_addr;
    WebResponse out;
    try {
      out = app.handle(w);
    } catch (const std::exception& e) {
      out = app.error_page(e.what());
    }
    res.status = out.status;
    for (const auto& [k, v] : out.headers) res.set_header(k, v);
    if (out.stream) {
      // Read while it is sent, a piece at a time: the body is never whole in memory. An early
      // end stops the answer short of its length, which closes the connection.
      struct Pump {
        std::shared_ptr<BodyStream> body;
        std::vector<char> buf;
        size_t at = 0;  // bytes read from the body
      };
      auto pump = std::make_shared<Pump>(Pump{std::move(out.stream), std::vector<char>(kStreamPiece), 0});
      res.set_content_provider(pump->body->size(), out.content_type,
                               [pump](size_t offset, size_t length, httplib::DataSink& sink) {
                                 // A range goes forward by reading; the body cannot go back.
                                 while (pump->at < offset) {
                                   const size_t k = pump->body->read(pump->buf.data(),
                                                                     std::min(offset - pump->at, pump->buf.size()));
                                   if (k == 0) return false;
                                   pump->at += k;
                                 }
                                 if (pump->at != offset) return false;
                                 const size_t k = pump->body->read(pump->buf.data(), std::min(length, pump->buf.size()));
                                 if (k == 0) return false;
                                 pump->at += k;
                                 return sink.write(pump->buf.data(), k);
                               });
    } else if (out.body.size() > kProvidedBody) {
      // A report's bytes go out from where they are, in large writes: no second copy, and not
      // the small writes of a body set whole.
      auto body = std::make_shared<std::string>(std::move(out.body));
      res.set_content_provider(body->size(), out.content_type,
                               [body](size_t offset, size_t length, httplib::DataSink& sink) {
                                 return sink.write(body->data() + offset, std::min(length, kProvidedChunk));
                               });
    } else {
      res.body = std::move(out.body);
      res.set_header("Content-Type", out.content_type);
    }
    secure_headers(res);
  }

  void configure(httplib::Server& s, ConnectionGuard& guard) {
    s.set_keep_alive_timeout(2);  // an idle connection holds a worker; the guard ends it sooner when they run short
    s.set_keep_alive_max_count(20);
    s.set_read_timeout(10);
    s.set_write_timeout(10);
    s.set_payload_max_length(64 * 1024);
    s.set_logger([&guard](const httplib::Request&, const httplib::Response&) { guard.answered(current_fd); });
    auto h = [this, &guard](const httplib::Request& req, httplib::Response& res) { route(guard, req, res); };
    for (const char* p : {"/", "/home", "/logon", "/logoff", "/static/portal.css", "/static/portal.js", "/grid",
                        "/history", "/vmhistory", "/charts/node", "/charts/sessions", "/charts/node.svg",
                        "/charts/sessions.svg"}) {
      s.Get(p, h);
      s.Post(p, h);
    }
    s.Get(R"(/page/(\d{1,3}))", h);
    for (const char* p : {"/server", "/reports/daily", "/reports/saved"}) {
      s.Get(p, h);
      s.Post(p, h);
    }
    s.Get(R"(/messages/(\d{1,3}))", h);
    s.Get(R"(/reports/daily/(\d{1,3})/(\d{1,3}))", h);
    s.Get(R"(/reports/saved/(\d{1,6}))", h);
    s.set_error_handler([](const httplib::Request&, httplib::Response& res) {
      if (res.body.empty()) res.set_content(res.status == 404 ? "Not found\n" : "Refused\n", "text/plain; charset=utf-8");
      secure_headers(res);
    });
    s.set_exception_handler([this](const httplib::Request&, httplib::Response& res, std::exception_ptr ep) {
      std::string what = "unknown exception";
      try {
        if (ep) std::rethrow_exception(ep);
      } catch (const std::exception& e) {
        what = e.what();
      } catch (...) {
      }
      WebResponse out = app.error_page(what);
      res.status = out.status;
      res.set_content(out.body, out.content_type);
      secure_headers(res);
    });
  }
};

WebServer::WebServer(const PortalApp& app, SessionStore& sessions, PortalTrace& trace, WebOptions opt)
    : impl_(std::make_unique<Impl>(app, sessions, trace, std::move(opt))) {}

WebServer::~WebServer() { stop(); }

bool WebServer::tls() const { return impl_->tls(); }

bool WebServer::start(std::string* err) {
  Impl& m = *impl_;
  for (const auto& a : m.opt.addresses) {
    if (!m.tls() && !is_loopback_address(a)) {
      if (!m.opt.plain_http) {
        if (err) *err = "plain HTTP on " + a + " needs portal_plain_http = yes or a certificate and key";
        return false;
      }
      m.trace.dotrace("warning : serving plain HTTP on " + a + ": passwords cross the network in clear");
    }
    std::unique_ptr<httplib::Server> s;
    if (m.tls()) {
      auto ssl = std::make_unique<httplib::SSLServer>(m.opt.tls_cert.c_str(), m.opt.tls_key.c_str());
      if (!ssl->is_valid()) {
        if (err) *err = "the certificate or key cannot be used: " + m.opt.tls_cert + ", " + m.opt.tls_key;
        return false;
      }
      s = std::move(ssl);
    } else {
      s = std::make_unique<httplib::Server>();
    }
    auto guard = std::make_unique<ConnectionGuard>(m.opt.workers, ConnectionGuard::Limits{});
    m.configure(*s, *guard);
    // The serving object never accepts, but the library serves only while it has a listening
    // socket: it gets one on an unused loopback port, which is then swapped for a socket that
    // listens nowhere.
    int inner_fd = -1;
    s->set_socket_options([&inner_fd](socket_t fd) { inner_fd = fd; });
    if (s->bind_to_any_port("127.0.0.1") <= 0 || inner_fd < 0) {
      if (err) *err = "cannot prepare the server for " + url_host(a);
      stop();
      return false;
    }
    if (const int idle = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0); idle >= 0) {
      ::dup2(idle, inner_fd);
      ::close(idle);
    }
    auto l = std::make_unique<GuardedListener>(*s, *guard);
    const size_t n = m.opt.workers;
    l->new_task_queue = [n] { return new httplib::ThreadPool(n); };
    l->set_read_timeout(10);
    l->set_write_timeout(10);
    int listen_fd = -1;
    l->set_socket_options([&listen_fd](socket_t fd) {
      listen_fd = fd;
      int one = 1;
      ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    });
    const bool bound = l->bind_to_port(a, m.opt.port);
    m.servers.push_back(std::move(s));
    m.guards.push_back(std::move(guard));
    m.listeners.push_back(std::move(l));
    if (!bound) {
      if (err) *err = "cannot listen on " + url_host(a) + ":" + std::to_string(m.opt.port);
      stop();
      return false;
    }
    // The library's backlog is 5: a burst of browsers would overflow it.
    if (listen_fd >= 0) ::listen(listen_fd, platform::listen_backlog());
  }
  for (auto& l : m.listeners) {
    httplib::Server* p = l.get();
    m.threads.emplace_back([p] { p->listen_after_bind(); });
  }
  // A stop must find every listener running, or its thread would never end.
  for (auto& l : m.listeners)
    for (int i = 0; i < 500 && !l->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  m.sweeper = std::thread([&m] {
    std::unique_lock<std::mutex> lock(m.mu);
    while (!m.stopping) {
      m.cv.wait_for(lock, std::chrono::seconds(30));
      if (m.stopping) break;
      lock.unlock();
      const size_t n = m.sessions.sweep();
      if (n > 0) m.trace.dotrace("sessions ended by idleness : " + std::to_string(n));
      lock.lock();
    }
  });
  return true;
}

void WebServer::stop() {
  Impl& m = *impl_;
  {
    std::lock_guard<std::mutex> lock(m.mu);
    m.stopping = true;
  }
  m.cv.notify_all();
  for (auto& l : m.listeners) l->stop();
  // Connections kept alive end now; their workers then let the listeners' pools go.
  for (auto& g : m.guards) g->close_all();
  for (auto& t : m.threads)
    if (t.joinable()) t.join();
  m.threads.clear();
  for (auto& s : m.servers) s->stop();
  if (m.sweeper.joinable()) m.sweeper.join();
}

std::vector<std::string> WebServer::urls() const {
  std::vector<std::string> out;
  for (const auto& a : impl_->opt.addresses)
    out.push_back(std::string(impl_->tls() ? "https://" : "http://") + url_host(a) + ":" +
                  std::to_string(impl_->opt.port) + "/");
  return out;
}

}  // namespace qorv::portals
