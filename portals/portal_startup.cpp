/*
 * Turns the command line into settings, finds the data folder, opens the trace and fetches from
 * the collector what a portal needs before it serves: its web port and the server names. The steps
 * build on each other: the parsed instance and folder give the data path, and the trace in that
 * path records how the two collector calls went. Failures are handed back as an error text, a
 * false value, a default or an empty list, and the caller decides whether to go on.
 */
#include "portals/portal_startup.h"

#include "core/wire/wire_format.h"

#include <climits>
#include <cstring>
#include <filesystem>

#include "platform/clock.h"
#include "portals/portal_client.h"
#include "portals/portal_trace.h"
#include "portals/server_table.h"

namespace qorv::portals {

namespace {
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}
// An empty path stays empty; adding a slash would turn it into the root folder.
std::string with_slash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}
// The lowest byte comes first: 9F 07 00 00 is 0x079F, which is 1951. The text must have at least
// four bytes; getport makes sure of that through fixed_reply.
int32_t le32(const std::string& b) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[static_cast<size_t>(i)]);
  return static_cast<int32_t>(v);
}
}  // namespace

PortalArgs parse_portal_args(const std::vector<std::string>& args) {
  PortalArgs a;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& s = args[i];
    if (s == "--data-dir") {
      if (i + 1 >= args.size()) {
        a.error = "--data-dir needs a folder";
        return a;
      }
      // Takes the next argument whatever it looks like, and skips it in the loop. If the option is
      // given twice, the last one counts.
      a.data_dir = args[++i];
    } else if (s.rfind("--data-dir=", 0) == 0) {
      a.data_dir = s.substr(11);
    } else if (s == "--help" || s == "-h") {
      a.help = true;
    } else if (s == "--version") {
      a.version = true;
    } else if (s.size() > 1 && s[0] == '-' && !all_digits(s.substr(1))) {
      // A minus followed by digits only is no option: "-2" goes on as a number, so the user is
      // told that the instance is wrong.
      a.error = "unknown option " + s;
      return a;
    } else {
      positional.push_back(s);
    }
  }
  if (!positional.empty()) {
    // Only the first free argument counts. One that is not a number leaves the instance at its
    // default and is merely written to the trace.
    a.first_param = positional[0];
    std::string digits = a.first_param;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits = digits.substr(1);
    if (all_digits(digits)) {
      // More than nine digits become LONG_MAX without being converted, as std::stol would throw on
      // a number too large. The range check then refuses it, and negating LONG_MAX does not
      // overflow.
      long v = digits.size() > 9 ? LONG_MAX : std::stol(digits);
      if (a.first_param[0] == '-') v = -v;
      if (v < 1 || v > 3) {
        a.error = "instance " + a.first_param + " is not 1, 2 or 3";
        return a;
      }
      a.instance = static_cast<int>(v);
    }
  }
  return a;
}

std::string portal_usage(PortalKind kind) {
  const std::string p = traits(kind).program;
  return "usage: " + p + " [1|2|3] [--data-dir DIR]\n       " + p +
         " --help | --version\n"
         "Runs the " + std::string(kind == PortalKind::Customer ? "customer" : "administrator") +
         " portal of collector instance 1, 2 or 3 (default 1) in the foreground; SIGTERM or SIGINT stops it.\n"
         "  --data-dir DIR  the collector's data folder (default: the program's folder, or its instance2/, instance3/)\n"
         "  --help          print this text and end\n"
         "  --version       print the version and end\n";
}

// Compares the file name alone, so the folder does not matter but a renamed copy gets the design
// values.
bool running_as_service(PortalKind kind, const std::string& program_path) {
  return std::filesystem::path(program_path).filename().string() == traits(kind).program;
}

std::string portal_datapath(const std::string& apppath, int instance, const std::string& data_dir) {
  // A folder given by the user is taken as it is, with no instance subfolder added. It is made
  // absolute, so "../data" seen from /srv/app becomes "/srv/data/".
  if (!data_dir.empty()) {
    std::error_code ec;
    auto abs = std::filesystem::absolute(data_dir, ec);
    return with_slash(ec ? data_dir : abs.lexically_normal().string());
  }
  if (instance == 2 || instance == 3) return with_slash(apppath) + "instance" + std::to_string(instance) + "/";
  return with_slash(apppath);
}

bool start_trace(PortalTrace& trace, PortalKind kind, const std::string& datapath, const PortalArgs& args) {
  const PortalTraits& t = traits(kind);
  std::error_code ec;
  // Tracing is switched on by a file named trace or trace.txt in the data folder, looked for once
  // at start.
  const bool on = std::filesystem::exists(datapath + "trace", ec) || std::filesystem::exists(datapath + "trace.txt", ec);
  const bool ok = trace.open(datapath + t.trace_base + std::to_string(args.instance) + ".txt", on);
  const std::string rule(40, '-');
  trace.dotrace(rule);
  trace.dotrace(t.trace_title);
  trace.dotrace(rule);
  trace.dotrace("Start param : " + args.first_param);
  trace.dotrace("Instance : " + std::to_string(args.instance));
  trace.dotrace("Installation path : " + datapath);
  trace.dotrace("Version : " + std::to_string(t.clientvers));
  return ok;
}

// Blocks until the collector gives a usable port or five tries have failed. The pause follows
// every failed try, the last one too, so an absent collector costs at least five pauses before the
// default is taken.
int getport(const PortalClient& client, PortalTrace& trace, int instance) {
  constexpr int kTries = 5;
  constexpr int64_t kPauseMs = 5000;
  for (int i = 0; i < kTries; ++i) {
    const Docmd1Result r =
        client.docmd1("X", "Z", "K", traits(client.kind()).port_setting, "", nullptr, nullptr);
    if (auto bytes = fixed_reply(r, 4)) {
      const int32_t port = le32(*bytes);
      // A value such as 0 is no port to listen on; it is traced and counts as a failed try.
      if (port >= 1 && port <= 65535) {
        trace.dotrace("getport setting port to " + std::to_string(port));
        return port;
      }
      trace.dotrace("getport the collector gave no usable port : " + std::to_string(port));
    }
    trace.dotrace("getport could not get the port from the collector");
    platform::sleep_ms(kPauseMs);
  }
  const int fallback = default_web_port(client.kind(), instance);
  trace.dotrace("getport setting port to " + std::to_string(fallback) + " (the instance's default)");
  return fallback;
}

// An empty list means failure, and failed, which may be null, then holds the reason; after a
// success it is 0.
std::vector<std::string> load_server_names(const PortalClient& client, PortalTrace& trace, int32_t* failed) {
  const Docmd1Result r = client.docmd1("X", "I", "", "", "", nullptr, nullptr);
  if (failed) *failed = r.retcode != 0 ? r.retcode : 0;
  if (auto bytes = fixed_reply(r, kServerTableSize)) {
    if (auto names = server_names(*bytes)) return *names;
  }
  // The call itself succeeded, but the table had the wrong size or could not be read. Without this
  // code the caller would see 0 beside an empty list.
  if (failed && *failed == 0) *failed = core::kClientHeaderUnreadable;
  trace.dotrace("servarr could not be loaded from the collector : reply " + std::to_string(r.retcode) + ", " +
                std::to_string(r.bytes.size()) + " bytes");
  return {};
}

}  // namespace qorv::portals
