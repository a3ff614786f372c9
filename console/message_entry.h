// The entry points through which a console module reaches its message handling and message
// stores: the store loads and saves, the lookup table, the process and mount lists, and the
// handler every console line goes to. Until the classification and the stores are built, the
// registered default keeps each server's newest lines (and tells a hook) so that they can be
// seen; the stores are then empty.
#pragma once
#include <functional>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/service_env.h"

namespace qorv::console {

class ConsoleModule;

class MessageEntry {
 public:
  virtual ~MessageEntry() = default;
  // The server's three stores: loaded from its folder at start, saved by savedata; the status
  // text of its all-lines store for the minute's status line.
  virtual void load_stores(ConsoleModule& m) {}
  virtual void save_stores(ConsoleModule& m) {}
  virtual std::string norm_status(ConsoleModule& m) { return ""; }
  // `loadmsglookup`, `clearmsglookup`, `initlists`.
  virtual void loadmsglookup(ConsoleModule& m) {}
  virtual void clearmsglookup(ConsoleModule& m) {}
  virtual void initlists(ConsoleModule& m) {}
  // `handlemessage`: one console line (Windows-1252, EBCDIC for an os390 server) of m's server.
  // The module counts the line itself.
  virtual void handlemessage(ConsoleModule& m, const std::string& line) {}
  // The alert check's read of the error store (lines not yet alerted, marked alerted).
  virtual std::vector<std::string> error_store_alert_read(ConsoleModule& m) { return {}; }
  // The three global stores.
  virtual void load_global_stores() {}
  virtual void save_global_stores() {}
  virtual void free_global_stores() {}
};

// The registered entry (the keeper below until another registers).
MessageEntry& message_entry();
// Registers an entry (not owned; nullptr restores the keeper).
void set_message_entry(MessageEntry* e);

// The interim handler: the newest lines of each slot (at most kKeptLines), a trace line per
// console line (passwords masked), and a hook.
class LineKeeper : public MessageEntry {
 public:
  void handlemessage(ConsoleModule& m, const std::string& line) override;
  std::vector<std::string> lines(int slot) const;
  void clear();
  // Called with the slot and the line after it was kept (from the reader's thread).
  void set_hook(std::function<void(int slot, const std::string& line)> hook);

 private:
  mutable std::mutex mu_;
  std::deque<std::string> kept_[core::kSlots];
  std::function<void(int, const std::string&)> hook_;
};

LineKeeper& line_keeper();

}  // namespace qorv::console
