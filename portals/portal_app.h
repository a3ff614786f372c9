// The portal's routes on plain request and response values: the logon, the session check in
// front of every page, the start page, the menu's pages, logoff and the static files. The web
// server (web_server.cpp) turns HTTP into these values and back.
#pragma once
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "portals/portal_kind.h"

namespace qorv::portals {

class PortalClient;
class PortalTrace;
class SessionStore;
class LogonThrottle;

struct WebRequest {
  std::string method;  // "GET", "POST"
  std::string path;
  std::map<std::string, std::string> params;  // query or form values, UTF-8
  std::string cookie;  // the Cookie header
  std::string origin;  // the Origin header, empty when absent
  std::string fetch_site;  // the Sec-Fetch-Site header, empty when absent
  std::string host;    // the Host header
  std::string remote_addr;
};

// A body read while it is sent (a large report, from the collector's socket to the browser's):
// its length is known before its first byte.
class BodyStream {
 public:
  virtual ~BodyStream() = default;
  virtual size_t size() const = 0;
  // The next bytes into buf (at most n), waiting for them; 0 once size() bytes were given, and
  // when the body ended early.
  virtual size_t read(char* buf, size_t n) = 0;
};

struct WebResponse {
  int status = 200;
  std::string content_type = "text/html; charset=utf-8";
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // Set-Cookie, Location
  std::shared_ptr<BodyStream> stream;  // set: the body, in place of `body`
};

struct AppOptions {
  std::string cookie_name;
  bool tls = false;
  // The administrator portal's server names, asked again whenever the logon page is built.
  std::function<std::vector<std::string>()> server_names;
  // The reply code of the last server-list request that got no answer, 0 when it answered.
  std::function<int32_t()> server_list_failure;
};

class PortalApp {
 public:
  PortalApp(PortalKind kind, const PortalClient& client, PortalTrace& trace, SessionStore& sessions,
            LogonThrottle& throttle, AppOptions options);

  WebResponse handle(const WebRequest& req) const;
  // The page of an exception: a generic text, the details traced.
  WebResponse error_page(const std::string& detail) const;

 private:
  WebResponse logon_page(const std::string& status, const std::string& error, int http_status = 200) const;
  WebResponse logon(const WebRequest& req) const;
  WebResponse customer_logon(const WebRequest& req, const std::string& user, const std::string& pass) const;
  WebResponse admin_logon(const WebRequest& req, const std::string& user, const std::string& pass) const;
  std::string session_id(const WebRequest& req) const;
  std::string session_cookie(const std::string& id) const;
  std::string cleared_cookie() const;

  PortalKind kind_;
  const PortalClient& client_;
  PortalTrace& trace_;
  SessionStore& sessions_;
  LogonThrottle& throttle_;
  AppOptions opt_;
};

// The banner after logon.
std::string logged_on_banner(PortalKind kind, const std::string& who);

}  // namespace qorv::portals
