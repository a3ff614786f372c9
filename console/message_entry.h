// The entry points through which a console module reaches its message handling and message
// stores: the store loads and saves, the lookup table, the process and mount lists, and the
// handler every console line goes to. The registered default is the message handler
// (message_handler.h); tests may register the line keeper below, which only keeps lines.
#pragma once
#include <functional>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/base/subsystem_entries.h"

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
  // The lookup table's ignore flag of a message number.
  virtual bool msgignore(ConsoleModule& m, const std::string& number) { return false; }
  // A batch of one of m's stores (m is nullptr for the global ones); the store's newest id.
  virtual int message_batch(ConsoleModule* m, core::ConsoleEntry::MessageStore store, int lastid, int count,
                            const std::string& server, std::vector<std::string>& lines) {
    return 0;
  }
  virtual std::vector<std::string> proclist(ConsoleModule& m) { return {}; }
  virtual std::vector<std::string> mountlist(ConsoleModule& m) { return {}; }
};

// The registered entry (the message handler until another registers).
MessageEntry& message_entry();
// Registers an entry (not owned; nullptr restores the message handler).
void set_message_entry(MessageEntry* e);

// A recording entry for tests: the newest lines of each slot (at most kKeptLines), a trace
// line per console line (passwords masked), and a hook.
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
