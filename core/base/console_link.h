// The entry point through which the command channel reaches a server's console module: it sets
// the console's `msgflag` and calls `markoffline`. The console subsystem registers its own.
#pragma once

namespace qorv::core {

class ConsoleLink {
 public:
  virtual ~ConsoleLink() = default;
  // The server in slot s has answered a command (the console watchdog tells a silent console
  // from a silent server by it). Nothing happens when the slot has no console.
  virtual void set_msgflag(int s) {}
  // The server in slot s did not answer at all: its console shows it offline.
  virtual void markoffline(int s) {}
};

// The registered link; one that does nothing until the console subsystem registers.
ConsoleLink& console_link();
// Registers the console subsystem's link (not owned; must outlive its use); nullptr restores
// the default.
void set_console_link(ConsoleLink* link);

}  // namespace qorv::core
