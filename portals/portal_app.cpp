/*
 * Answers each browser request of the customer or administrator portal, and turns a good logon
 * into a session. The style sheet, the script and the logon form's post are served without a
 * session; every other known path first needs the session named by the cookie, whose mutex is then
 * held until the answer is built. A logon passes the origin check, the character conversion and
 * the throttle before the collector is asked, and the cookie goes out only after the session is
 * filled. Sessions and failure counts live in the shared SessionStore and LogonThrottle, not in
 * the request.
 */
#include "portals/portal_app.h"

#include <sodium.h>

#include <algorithm>

#include "core/text/work_table.h"
#include "core/wire/portal_secret.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "portals/admin_logon.h"
#include "portals/admin_pages.h"
#include "portals/customer_logon.h"
#include "portals/chart_pages.h"
#include "portals/customer_pages.h"
#include "portals/html_page.h"
#include "portals/logon_throttle.h"
#include "portals/outage_text.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"

namespace qorv::portals {

namespace {

constexpr const char* kExpired = "Your session has expired";
constexpr const char* kGoodbye = "Goodbye";
constexpr const char* kGenericError = "The portal could not complete the request. The details are in its trace.";

// UTF-8 from the browser as internal text; false when a character has no Windows-1252 form
// (or the bytes are no UTF-8).
bool to_internal(const std::string& utf8, std::string& out) {
  // A character lost in the conversion shows when the text is converted back and differs. The
  // output is filled even then, so the result has to be looked at before the text is relied on.
  out = platform::utf8_to_cp1252(utf8);
  return platform::cp1252_to_utf8(out) == utf8;
}

void wipe(std::string& s) {
  // clear() only sets the length and leaves the characters in memory, so they are overwritten
  // first. sodium_memzero is used because a compiler may drop a plain memset on memory that is not
  // read again.
  if (!s.empty()) sodium_memzero(s.data(), s.size());
  s.clear();
}

// A missing parameter and an empty one look the same to the callers.
std::string param(const WebRequest& r, const char* name) {
  auto it = r.params.find(name);
  return it == r.params.end() ? std::string() : it->second;
}

WebResponse redirect(const std::string& to) {
  WebResponse w;
  // 303 makes the browser fetch the target with GET even after a POST, so reloading the page does
  // not send the logon form again.
  w.status = 303;
  w.headers.emplace_back("Location", to);
  return w;
}

WebResponse not_found() {
  WebResponse w;
  w.status = 404;
  w.content_type = "text/plain; charset=utf-8";
  w.body = "Not found\n";
  return w;
}

// Tag 0 never counts as a page, so /page/0 is not found even if a menu item carries it.
bool is_menu_tag(PortalKind kind, int tag) {
  for (const auto& g : portal_menu(kind))
    for (const auto& it : g.items)
      if (it.tag != 0 && it.tag == tag) return true;
  return false;
}

// A logon form posted from another site is refused. Browsers send Origin with every POST, as
// "null" under the portal's no-referrer policy; their Sec-Fetch-Site then tells where the form was.
bool same_origin(const WebRequest& r, bool tls) {
  if (!r.fetch_site.empty() && r.fetch_site != "same-origin") return false;
  if (r.origin == "null") return r.fetch_site == "same-origin";
  if (r.origin.empty()) return true;
  return r.origin == std::string(tls ? "https://" : "http://") + r.host;
}

}  // namespace

std::string logged_on_banner(PortalKind kind, const std::string& who) {
  return kind == PortalKind::Customer ? "Qorvane --- " + who + " is logged on"
                                      : "Qorvane administrative interface --- " + who + " is logged on";
}

PortalApp::PortalApp(PortalKind kind, const PortalClient& client, PortalTrace& trace, SessionStore& sessions,
                     LogonThrottle& throttle, AppOptions options)
    : kind_(kind), client_(client), trace_(trace), sessions_(sessions), throttle_(throttle), opt_(std::move(options)) {}

// Reads the session id out of the Cookie header. The first cookie of the portal's name decides: if
// its value is not 32 lower-case hex digits the result is empty, which handle treats as no
// session.
std::string PortalApp::session_id(const WebRequest& req) const {
  const std::string key = opt_.cookie_name + "=";
  size_t pos = 0;
  while (pos < req.cookie.size()) {
    while (pos < req.cookie.size() && (req.cookie[pos] == ' ' || req.cookie[pos] == ';')) ++pos;
    size_t end = req.cookie.find(';', pos);
    if (end == std::string::npos) end = req.cookie.size();
    // The name is compared with its "=" at the start of a cookie, so a longer name that merely
    // contains it does not match.
    if (req.cookie.compare(pos, key.size(), key) == 0) {
      std::string v = req.cookie.substr(pos + key.size(), end - pos - key.size());
      const bool hex = v.size() == 32 && std::all_of(v.begin(), v.end(), [](char c) {
                         return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
                       });
      return hex ? v : std::string();
    }
    pos = end + 1;
  }
  return {};
}

// There is no lifetime in the cookie, so the browser drops it with its own session. HttpOnly keeps
// scripts from reading the id, and Secure is added only under TLS because a browser would not send
// such a cookie over plain HTTP.
std::string PortalApp::session_cookie(const std::string& id) const {
  return opt_.cookie_name + "=" + id + "; Path=/; HttpOnly; SameSite=Strict" + (opt_.tls ? "; Secure" : "");
}

std::string PortalApp::cleared_cookie() const {
  // Name and path must be those of session_cookie, or the browser would keep the old cookie beside
  // this one.
  return opt_.cookie_name + "=; Path=/; Max-Age=0; HttpOnly; SameSite=Strict" + (opt_.tls ? "; Secure" : "");
}

// The status goes into the logon form and the error into the page around it. An error given by the
// caller wins; a failure of the server list is told only when there is none.
WebResponse PortalApp::logon_page(const std::string& status, const std::string& error, int http_status) const {
  std::vector<std::string> servers;
  if (kind_ == PortalKind::Admin && opt_.server_names) servers = opt_.server_names();
  PageParts p;
  p.banner = traits(kind_).welcome;
  p.error = error;
  // A list kept from before is still offered, but the collector behind it is not there now.
  if (kind_ == PortalKind::Admin && opt_.server_list_failure)
    if (const int32_t rc = opt_.server_list_failure(); rc != 0 && p.error.empty())
      p.error = (servers.empty() ? "The list of servers cannot be read. " : "") + outage_text(rc, "");
  p.content_html = logon_form(kind_, servers, status);
  WebResponse w;
  w.status = http_status;
  w.body = render_page(kind_, p);
  return w;
}

WebResponse PortalApp::error_page(const std::string& detail) const {
  // The detail goes to the trace alone, and the browser gets the general text.
  trace_.dotrace("request exception : " + detail);
  PageParts p;
  p.banner = traits(kind_).welcome;
  p.error = kGenericError;
  WebResponse w;
  w.status = 500;
  w.body = render_page(kind_, p);
  return w;
}

WebResponse PortalApp::handle(const WebRequest& req) const {
  // These two files come before the session check so that they also load for a visitor who is not
  // logged on.
  if (req.method == "GET" && req.path == "/static/portal.css") {
    WebResponse w;
    w.content_type = "text/css; charset=utf-8";
    w.body = portal_css();
    return w;
  }
  if (req.method == "GET" && req.path == "/static/portal.js") {
    WebResponse w;
    w.content_type = "text/javascript; charset=utf-8";
    w.body = portal_js();
    return w;
  }
  if (req.method == "POST" && req.path == "/logon") return logon(req);

  // Every other route stands behind the session check.
  const bool known = req.path == "/" || req.path == "/home" || req.path == "/logoff" || req.path.rfind("/page/", 0) == 0 ||
                     (kind_ == PortalKind::Customer && (is_customer_page_path(req.path) || is_chart_path(req.path))) ||
                     (kind_ == PortalKind::Admin && is_admin_page_path(req.path));
  if (!known) return not_found();
  const std::string id = session_id(req);
  // The store is not asked when there is no usable id, so the reason must already be Unknown; only
  // a session the store calls Expired gets the message.
  SessionStore::Found why = SessionStore::Found::Unknown;
  std::shared_ptr<Session> s = id.empty() ? nullptr : sessions_.find(id, &why);
  if (!s) {
    if (why == SessionStore::Found::Expired) {
      WebResponse w = logon_page("", kExpired);
      // Without this the browser would go on sending the dead id.
      w.headers.emplace_back("Set-Cookie", cleared_cookie());
      return w;
    }
    if (req.path == "/" && req.method == "GET") return logon_page("", "");
    return redirect("/");
  }
  // Requests of one session run one after the other, since the lock lasts until handle returns.
  // The shared pointer was taken before the lock and is released after it, so the mutex outlives
  // the lock even when logoff removes the session from the store.
  std::lock_guard<std::mutex> lock(s->mu);
  if (req.path == "/" && req.method == "GET") return redirect("/home");
  PageParts p;
  p.logged_on = true;
  p.token = s->token;
  p.banner = logged_on_banner(kind_, kind_ == PortalKind::Customer ? s->user : s->admin);
  if (req.path == "/logoff") {
    // A logoff has to be posted with the session's token; a plain link to /logoff finds nothing
    // and ends no session.
    if (req.method != "POST") return not_found();
    if (!core::same_secret(param(req, "token"), s->token)) {
      WebResponse w;
      w.status = 403;
      w.content_type = "text/plain; charset=utf-8";
      w.body = "Forbidden\n";
      return w;
    }
    trace_.dotrace("logoff " + (kind_ == PortalKind::Customer ? s->user : s->admin));
    sessions_.remove(s->id);
    PageParts bye;
    bye.banner = traits(kind_).welcome;
    bye.content_html = "<h1 class=\"goodbye\">" + html_escape(kGoodbye) + "</h1><p><a href=\"/\">Logon</a></p>";
    WebResponse w;
    w.body = render_page(kind_, bye);
    w.headers.emplace_back("Set-Cookie", cleared_cookie());
    return w;
  }
  // Administrator pages come before the GET check below, so posts reach them as well. The page
  // parts are moved away here, which is fine only because this branch returns.
  if (kind_ == PortalKind::Admin && is_admin_page_path(req.path))
    return admin_page(client_, trace_, throttle_, *s, opt_.server_names ? opt_.server_names() : std::vector<std::string>{},
                      req, std::move(p));
  if (req.method != "GET") return not_found();
  if (req.path == "/home") {
    std::string title = "You are logged on to " + s->server;
    if (kind_ == PortalKind::Customer) title += " with access to domain(s) " + s->domain;
    p.content_html = "<h2 class=\"title\" id=\"t1title\">" + html_escape(title) + "</h2>";
    if (kind_ == PortalKind::Admin) {
      // Coming home resets the chosen function, and this happens before the server form is built
      // from the session.
      s->func = 0;
      p.content_html = server_form(*s, opt_.server_names ? opt_.server_names() : std::vector<std::string>{}) + p.content_html;
    }
    WebResponse w;
    w.body = render_page(kind_, p);
    return w;
  }
  if (kind_ == PortalKind::Customer && is_chart_path(req.path)) {
    WebResponse w;
    std::string svg;
    // chart_route either fills the SVG or the page parts. Only status 200 with a non-empty picture
    // is sent as an image; anything else is rendered as an ordinary page.
    w.status = chart_route(client_, trace_, *s, req, p, &svg, platform::now());
    if (w.status == 200 && !svg.empty()) {
      w.content_type = "image/svg+xml";
      w.body = std::move(svg);
      // cairo writes its colours as style attributes; a picture runs no script.
      w.headers.emplace_back("Content-Security-Policy", "default-src 'none'; style-src 'unsafe-inline'; frame-ancestors 'none'");
    } else {
      w.body = render_page(kind_, p);
    }
    return w;
  }
  if (kind_ == PortalKind::Customer && is_customer_page_path(req.path)) {
    WebResponse w;
    w.status = customer_page(client_, trace_, *s, req, p);
    w.body = render_page(kind_, p);
    return w;
  }
  // /page/N: a page of the menu.
  const std::string n = req.path.substr(6);
  int tag = 0;
  // stoi throws on text without digits and on numbers too large, so the text is limited to one to
  // three digits before the conversion.
  const bool digits = !n.empty() && n.size() < 4 && std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; });
  if (digits) tag = std::stoi(n);
  if (!digits || !is_menu_tag(kind_, tag)) return not_found();
  // Every menu page has a route of its own.
  const std::string to = menu_href(kind_, tag);
  // If the menu gives this very path, a redirect would lead the browser round in a circle, so it
  // is not found instead.
  return to == req.path ? not_found() : redirect(to);
}

WebResponse PortalApp::logon(const WebRequest& req) const {
  // The origin is checked before the form is read, so a refused post neither reaches the collector
  // nor counts as a failed logon.
  if (!same_origin(req, opt_.tls)) {
    trace_.dotrace("logon refused : origin " + platform::utf8_to_cp1252(req.origin) + " from " + req.remote_addr);
    WebResponse w;
    w.status = 403;
    w.content_type = "text/plain; charset=utf-8";
    w.body = "Forbidden\n";
    return w;
  }
  std::string user, pass;
  const bool ok_user = to_internal(param(req, "user"), user);
  const bool ok_pass = to_internal(param(req, "password"), pass);
  if (!ok_user || !ok_pass) {
    wipe(pass);
    return logon_page("The name or the password holds characters this portal cannot take", "", 400);
  }
  // An empty field just shows the form again; nothing was tried, so the throttle is not told.
  if (user.empty() || pass.empty()) {
    wipe(pass);
    return logon_page("", "");
  }
  // The pause goes by user name and is checked before the password is. The seconds are rounded up:
  // 1500 ms gives (1500 + 999) / 1000 = 2, and 1 ms gives 1, so the page never says 0 seconds.
  if (const int64_t wait = throttle_.wait_ms(user); wait > 0) {
    trace_.dotrace("logon refused while paused : " + user + " from " + req.remote_addr);
    wipe(pass);
    return logon_page("Too many failed logons, try again in " + std::to_string((wait + 999) / 1000) + " seconds", "",
                      429);
  }
  // An origin that guessed often is slowed, never refused: a right password still logs on.
  if (const int64_t pace = throttle_.pace_ms(req.remote_addr); pace > 0) {
    trace_.dotrace("logon slowed " + std::to_string(pace) + " ms : " + user + " from " + req.remote_addr);
    platform::sleep_ms(pace);
  }
  // Both paths return an answer for success and failure alike, so the password is wiped after
  // either.
  WebResponse w = kind_ == PortalKind::Customer ? customer_logon(req, user, pass) : admin_logon(req, user, pass);
  wipe(pass);
  return w;
}

WebResponse PortalApp::customer_logon(const WebRequest& req, const std::string& user, const std::string& pass) const {
  trace_.dotrace("starting butlogonclick");
  // The whole list, not the text row's first cell: a cell holds 64,000 characters, and the
  // entries beyond them could not log on.
  Docmd1Result r = client_.docmd1("O", "B", "", "", "", nullptr, nullptr);
  std::optional<CustomerAccount> acc;
  // The search must come before the wipe below, which empties the list it reads.
  if (r.retcode == 0) acc = find_customer(r.bytes, user, pass);
  wipe(r.bytes);  // the list holds every customer's password
  if (r.retcode != 0) {
    // Without the list nothing was checked: the password is not to blame, and no failure counts.
    trace_.dotrace("logon not checked : " + user + " from " + req.remote_addr + " (reply " + std::to_string(r.retcode) + ")");
    trace_.dotrace("ending butlogonclick");
    return logon_page(outage_text(r.retcode, ""), "", 503);
  }
  // This is the only branch of the customer logon that counts a failure: the list was read and
  // held no match for the name and password. The page does not say which of the two was wrong.
  if (!acc) {
    throttle_.failed(req.remote_addr, user);
    trace_.dotrace("logon failed : " + user + " from " + req.remote_addr + " (reply " + std::to_string(r.retcode) + ")");
    trace_.dotrace("ending butlogonclick");
    return logon_page("Bad logon, try again", "");
  }
  // The prefix keeps a customer apart from an administrator of the same name, and upper case makes
  // "Smith" and "SMITH" one key.
  auto s = sessions_.create("customer " + platform::upper1252(user));
  if (!s) {
    trace_.dotrace("logon refused : no room for another session");
    trace_.dotrace("ending butlogonclick");
    return logon_page("Too many sessions, try again later", "", 503);
  }
  // Told only once a session exists, so a logon turned away for lack of room counts neither as a
  // failure nor as a success.
  throttle_.succeeded(user);
  s->server = acc->server;
  s->domain = acc->domain;
  s->user = platform::upper1252(user);
  // The lists are loaded before the cookie is handed out, so the browser does not reach a session
  // that is only half filled.
  if (const int32_t rc = load_customer_lists(client_, trace_, *s, s->domain); rc != 0) {
    // A session with empty lists would refuse the customer's own nodes until it ends.
    sessions_.remove(s->id);
    trace_.dotrace("logon not completed : " + s->user + " on " + acc->server + " (reply " + std::to_string(rc) + ")");
    trace_.dotrace("ending butlogonclick");
    return logon_page(outage_text(rc, acc->server), "", 503);
  }
  trace_.dotrace("logon " + s->user + " from " + req.remote_addr + " to " + s->server);
  trace_.dotrace("ending butlogonclick");
  WebResponse w = redirect("/home");
  w.headers.emplace_back("Set-Cookie", session_cookie(s->id));
  return w;
}

WebResponse PortalApp::admin_logon(const WebRequest& req, const std::string& user, const std::string& pass) const {
  trace_.dotrace("starting butlogonclick");
  std::string server;
  to_internal(param(req, "server"), server);
  const std::vector<std::string> servers = opt_.server_names ? opt_.server_names() : std::vector<std::string>{};
  // The server must be one of the names offered. With no source for the names the list is empty
  // and every logon ends here, before the password is tried and without counting a failure.
  if (std::find(servers.begin(), servers.end(), server) == servers.end()) {
    trace_.dotrace("ending butlogonclick");
    return logon_page(admin_logon_text(9995), "");
  }
  // The name becomes part of the select built below, so its form is checked before that. A refusal
  // here counts as a failed logon and reads like the server's own refusal, code 53.
  if (!valid_admin_name(user) || !valid_admin_password(pass)) {
    throttle_.failed(req.remote_addr, user);
    trace_.dotrace("logon refused : not a plain administrator name or password, from " + req.remote_addr);
    trace_.dotrace("ending butlogonclick");
    return logon_page(admin_logon_text(53), "");
  }
  // The credentials hold a copy of the password, wiped right after the call; the caller wipes its
  // own.
  RequestCredentials cred{server, user, pass};
  core::WorkTable grid;
  // The select runs under the person's own name and password, so the server's acceptance of it is
  // the password check.
  const Docmd1Result r = client_.docmd1("C", admin_check_select(user), "", "", "", &grid, &cred);
  wipe(cred.pass);
  // Code 0 alone is not enough, the first cell must hold something. Code 11, nothing found,
  // therefore fails here, and as it is no outage it counts against the user.
  const bool ok = r.retcode == 0 && !grid.cell(0, 0).empty();
  if (!ok) {
    // With an outage such as 9998 the password was never judged, so the count stays as it is; a
    // refusal such as 53 adds to it.
    if (!is_outage(r.retcode)) throttle_.failed(req.remote_addr, user);
    trace_.dotrace("logon failed : " + user + " on " + server + " from " + req.remote_addr + " (reply " +
                   std::to_string(r.retcode) + ")");
    trace_.dotrace("ending butlogonclick");
    return logon_page(admin_logon_text(r.retcode), "");
  }
  // TSM administrator names are not case-sensitive.
  auto s = sessions_.create("admin " + platform::upper1252(user));
  if (!s) {
    trace_.dotrace("ending butlogonclick");
    return logon_page("Too many sessions, try again later", "", 503);
  }
  throttle_.succeeded(user);
  s->server = server;
  s->admin = user;
  // The session needs a copy of its own, because logon wipes the string behind this reference on
  // return.
  s->pass = pass;
  s->lastrc = r.retcode;
  // The server just logged on to is the first one entered as verified for this session.
  s->verified = {server};
  // The lists are loaded last because the call is given the session, which by now holds the
  // server, name and password.
  load_admin_lists(client_, trace_, *s);
  trace_.dotrace("logon " + user + " from " + req.remote_addr + " to " + server);
  trace_.dotrace("ending butlogonclick");
  WebResponse w = redirect("/home");
  w.headers.emplace_back("Set-Cookie", session_cookie(s->id));
  return w;
}

}  // namespace qorv::portals
