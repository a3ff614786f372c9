/*
 * Runs a portal from its arguments to its stop signal. Arguments, clock and data folder are
 * checked first; then the trace is opened, the configuration read and the collector asked for the
 * port. The client, trace, session store and throttle are locals of run_portal that the app and
 * the web server share by reference, so they are declared before both and outlive them. The main
 * thread then only waits for the signal.
 */
#include "portals/portal_run.h"

#include <cstdio>
#include <filesystem>
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "core/wire/portal_secret.h"
#include "platform/clock.h"
#include "platform/loop/signal_stop.h"
#include "platform/sys/malloc_arenas.h"
#include "platform/sys/platform_config.h"
#include "platform/text/format_settings.h"
#include "portals/logon_throttle.h"
#include "portals/portal_app.h"
#include "portals/portal_client.h"
#include "portals/portal_startup.h"
#include "portals/portal_trace.h"
#include "portals/sessions.h"
#include "portals/web_server.h"
#include "qorv_version.h"

namespace qorv::portals {

namespace {

// The link gives the real file even when the program was found through PATH. Both the service
// check and the default data folder rest on this path; argv[0] is only the fallback.
std::string program_path(const char* argv0) {
  std::error_code ec;
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::string(argv0 ? argv0 : "") : exe.string();
}

// Where the collector listens: its default pair is "localhost"; otherwise its first address.
CollectorTarget collector_target(const platform::PlatformConfig& pc, int instance) {
  CollectorTarget t;
  // Instances 1, 2 and 3 use ports 1955, 1954 and 1953.
  t.port = static_cast<uint16_t>(1956 - instance);
  if (pc.listen == platform::PlatformConfig{}.listen || pc.listen.empty()) return t;
  t.host = pc.listen.front();
  // A wildcard address is one to listen on, not one to connect to, so the loopback address of the
  // same family takes its place.
  if (t.host == "0.0.0.0") t.host = "127.0.0.1";
  if (t.host == "::") t.host = "::1";
  return t;
}

std::string cookie_name(PortalKind kind, int instance, bool service) {
  std::string n = app_name(kind, instance, service);
  // Cookies ignore the port: the name alone keeps the portals and instances apart.
  if (!service && instance > 1) n += std::to_string(instance);
  return n;
}

}  // namespace

void set_up_portal_heap() {
  // Each page builds a table of the reply and its HTML and drops them: some freed heap stays for
  // the next one, and few heaps serve the many workers. Not more: after a burst of large pages
  // the portal would keep what they took (32 browsers on a 6 MB page kept some 100 MB).
  platform::keep_freed_heap(16 * 1024 * 1024);
  platform::bound_malloc_arenas(2);
}

// Returns 2 for bad arguments or a bad clock, 1 when the data folder is missing or the web server
// cannot start, and 0 after help, version or an ordinary stop.
int run_portal(PortalKind kind, int argc, char** argv) {
  const PortalTraits& t = traits(kind);
  // Must come before any thread is started: a new thread inherits the signal mask of its creator,
  // and one that left these signals open could take them away from SignalStop.
  platform::block_stop_signals();
  set_up_portal_heap();
  std::vector<std::string> args(argv + 1, argv + argc);
  const PortalArgs a = parse_portal_args(args);
  if (!a.error.empty()) {
    std::fprintf(stderr, "%s: %s\n%s", t.program, a.error.c_str(), portal_usage(kind).c_str());
    return 2;
  }
  if (a.help) {
    std::fputs(portal_usage(kind).c_str(), stdout);
    return 0;
  }
  if (a.version) {
    std::printf("%s %s\n", t.program, QORV_VERSION_TEXT);
    return 0;
  }
  if (!platform::init_clock_from_env()) {
    std::fprintf(stderr, "%s: QORV_CLOCK is not of the form 2026-12-16T05:59:00 x60\n", t.program);
    return 2;
  }
  const std::string exe = program_path(argv[0]);
  const bool runningasservice = running_as_service(kind, exe);
  const std::string apppath = std::filesystem::path(exe).parent_path().string() + "/";
  const std::string datapath = portal_datapath(apppath, a.instance, a.data_dir);
  std::error_code ec;
  if (!std::filesystem::is_directory(datapath, ec)) {
    std::fprintf(stderr, "%s: the data folder %s does not exist\n", t.program, datapath.c_str());
    return 1;
  }

  PortalTrace trace;
  // A trace that cannot be written is reported but does not keep the portal from running.
  if (!start_trace(trace, kind, datapath, a))
    std::fprintf(stderr, "%s: the trace file in %s cannot be written\n", t.program, datapath.c_str());
  std::string conf_err;
  const platform::PlatformConfig pc = platform::load_platform_config(datapath + platform::kPlatformConfigName, &conf_err);
  if (!conf_err.empty()) trace.dotrace(conf_err);
  platform::set_format_settings(pc.to_format_settings());

  const std::string secrets = datapath + "secrets/";
  // Stays empty for the administrator portal. For customers the file is read on each call, so no
  // copy is kept here, and a failure is traced and returned as no value.
  std::function<std::optional<std::string>()> secret;
  if (kind == PortalKind::Customer) {
    secret = [secrets, &trace]() -> std::optional<std::string> {
      std::string err;
      auto s = core::load_portal_secret(secrets, &err);
      if (!s) trace.dotrace("the portal secret cannot be read" + (err.empty() ? std::string() : " : " + err));
      return s;
    };
  }
  PortalClient client(kind, collector_target(pc, a.instance), &trace, secret);
  // This can take a while: getport pauses and tries again when the collector does not answer.
  const int port = getport(client, trace, a.instance);

  std::mutex names_mu;
  std::vector<std::string> names;
  // Atomic because server_list_failure reads it without taking names_mu.
  std::atomic<int32_t> names_failed{0};
  if (kind == PortalKind::Admin) {
    int32_t rc = 0;
    names = load_server_names(client, trace, &rc);
    names_failed = rc;
  }
  AppOptions ao;
  ao.cookie_name = cookie_name(kind, a.instance, runningasservice);
  // TLS needs both the certificate and the key; one alone counts as none.
  ao.tls = !pc.portal_tls_cert.empty() && !pc.portal_tls_key.empty();
  if (kind == PortalKind::Admin) {
    ao.server_names = [&]() {
      // Asked again for every logon page, so a collector that was down at start still fills it.
      int32_t rc = 0;
      auto fresh = load_server_names(client, trace, &rc);
      names_failed = rc;
      // The lock is taken only after the collector has answered, so a slow reply does not hold up
      // other logon pages here.
      std::lock_guard<std::mutex> lock(names_mu);
      // An empty reply keeps the last known names, while names_failed still tells the page that
      // the call failed.
      if (!fresh.empty()) names = std::move(fresh);
      return names;
    };
    ao.server_list_failure = [&names_failed] { return names_failed.load(); };
  }
  trace.dotrace("AppName : " + app_name(kind, a.instance, runningasservice));
  trace.dotrace(std::string("Description : ") + t.description);

  SessionStore sessions;
  LogonThrottle throttle;
  PortalApp app(kind, client, trace, sessions, throttle, ao);
  WebOptions wo;
  wo.addresses = pc.portal_listen;
  wo.port = port;
  wo.tls_cert = pc.portal_tls_cert;
  wo.tls_key = pc.portal_tls_key;
  wo.plain_http = pc.portal_plain_http;
  wo.host_names = pc.portal_host_names;
  WebServer web(app, sessions, trace, wo);
  std::string err;
  if (!web.start(&err)) {
    trace.dotrace("the web server cannot start : " + err);
    std::fprintf(stderr, "%s: %s\n", t.program, err.c_str());
    return 1;
  }
  for (const auto& u : web.urls()) {
    trace.dotrace("serving " + u);
    std::printf("%s: %s\n", t.program, u.c_str());
  }
  // Output to a pipe or file is buffered in full, so without the flush a reader would not see the
  // addresses while the portal runs.
  std::fflush(stdout);
  // The handler is set up after the web server has started, so there is always a running server to
  // stop.
  platform::SignalStop stop([&] { web.stop(); });
  stop.start();
  stop.wait();
  trace.dotrace("stopped");
  return 0;
}

}  // namespace qorv::portals
