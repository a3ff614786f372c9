// The connection attempt's questions and rules.
#include "console/console_probe.h"

#include <atomic>

#include "core/channel/result_codes.h"
#include "core/channel/submit_job.h"
#include "core/text/trim.h"
#include "platform/text/cp1252.h"

namespace qorv::console {

namespace {

// Builds the questions a connection attempt puts to the server and turns the answers into
// decisions. Questions travel through one process-wide channel, held here as a pointer that is
// null until another channel is installed. The remaining functions work only on their arguments,
// so they can be called in any order and from any thread.
std::atomic<ProbeChannel*> g_channel{nullptr};

ProbeChannel& default_channel() {
  static ProbeChannel c;
  return c;
}

char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

// Strict after trimming: one non-digit makes the whole value 0, so "8a" and "-1" both give 0. The
// nine-digit limit keeps v from overflowing while it is built up.
int int_or_zero(std::string_view s) {
  s = core::trim_view(s);
  if (s.empty() || s.size() > 9) return 0;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return 0;
    v = v * 10 + (c - '0');
  }
  return v;
}

}  // namespace

int ProbeChannel::submitjob(int slot, std::string_view cmd, std::string_view user, std::string_view pass,
                            std::vector<std::string>& res) {
  return core::submitjob("109", slot, cmd, user, pass, true, res);
}

int ProbeChannel::localquery(int slot, std::string_view sql, core::WorkTable& grid) {
  return core::localquery("109", slot, sql, grid);
}

ProbeChannel& probe_channel() {
  // Null selects the default channel, so set_probe_channel(nullptr) restores it. An installed
  // channel is not owned here and must outlive its use.
  ProbeChannel* c = g_channel.load();
  return c ? *c : default_channel();
}

void set_probe_channel(ProbeChannel* c) { g_channel.store(c); }

std::string system_priv_select(std::string_view admin) {
  std::string id;
  for (char c : platform::upper1252(admin)) {
    id += c;
    if (c == '\'') id += '\'';
  }
  return "select system_priv from admins where admin_name='" + id + "'";
}

std::string first_cell(const std::vector<std::string>& res) {
  if (res.empty()) return "";
  const std::string& row = res.front();
  // With neither separator present, end is npos and substr returns the whole row.
  size_t end = row.find_first_of("\x07\x06");
  return row.substr(0, end);
}

bool wants_console_event(std::string_view system_priv) {
  return !system_priv.empty() && upper(system_priv.front()) != 'N';
}

bool authentication_on(const std::vector<std::string>& res) {
  // The second character is the first one that tells "On" from "Off".
  if (res.empty() || res.front().size() < 2) return true;
  return upper(res.front()[1]) != 'F';
}

int server_level(std::string_view version, std::string_view release, std::string_view level) {
  // A level of ten or more carries into the tens: 8, 1, 12 gives 800 + 10 + 12 = 822.
  return int_or_zero(version) * 100 + int_or_zero(release) * 10 + int_or_zero(level);
}

bool store_level(int level, int tsmvers, std::string_view plat) {
  return (level > 530 && level < 999 && level != tsmvers) || plat.empty();
}

double clock_offset(platform::TDateTime collector, platform::TDateTime server) {
  const double d = collector - server;
  return (d > 1.0 || d < -1.0) ? 0.0 : d;
}

ProbeOutcome probe_outcome(int rc) {
  ProbeOutcome o;
  switch (rc) {
    case core::kRcOk:
      o.connects = true;
      break;
    // Unlike 53 and 137, this code leaves temp false, so the server is not marked offline by
    // fault.
    case 52:
      o.badlogon = true;
      break;
    case 53:
    case 137:
      o.temp = true;
      o.badlogon = true;
      break;
    default:
      o.temp = true;
      o.badlogon = rc == core::kRcPasswordExpired;
      break;
  }
  return o;
}

}  // namespace qorv::console
