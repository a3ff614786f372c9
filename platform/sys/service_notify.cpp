// The notify protocol through libsystemd's sd_notify; the socket stays set in the environment so
// that later messages reach the manager too (the collector's children get their own environment).
#include "platform/sys/service_notify.h"

#include <systemd/sd-daemon.h>

#include <string>

namespace qorv::platform {

namespace {
void send(const std::string& msg) { (void)sd_notify(0, msg.c_str()); }
}  // namespace

void notify_ready() { send("READY=1"); }

void notify_status(std::string_view text) {
  std::string line(text);
  for (char& c : line)
    if (c == '\n' || c == '\r') c = ' ';
  send("STATUS=" + line);
}

void notify_stopping() { send("STOPPING=1"); }

}  // namespace qorv::platform
