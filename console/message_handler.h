// `handlemessage` and its table: every console line stamped, classified by the module's lookup
// table, kept in the server's and the global message stores, its actions run and the server's
// pending alert level raised; the lookup table's build, the process and mount lists, and the
// three global stores ("bufspec.txt", "bufglobsched.txt", "bufgloberr.txt" of the data path).
#pragma once
#include <string>
#include <vector>

#include "console/message_entry.h"
#include "console/msg_lookup.h"
#include "console/msg_store.h"

namespace qorv::console {

class MessageHandler : public MessageEntry {
 public:
  MessageHandler();

  void load_stores(ConsoleModule& m) override;
  void save_stores(ConsoleModule& m) override;
  std::string norm_status(ConsoleModule& m) override;
  void loadmsglookup(ConsoleModule& m) override;
  void clearmsglookup(ConsoleModule& m) override;
  void initlists(ConsoleModule& m) override;
  void handlemessage(ConsoleModule& m, const std::string& line) override;
  std::vector<std::string> error_store_alert_read(ConsoleModule& m) override;
  void load_global_stores() override;
  void save_global_stores() override;
  void free_global_stores() override;
  bool msgignore(ConsoleModule& m, const std::string& number) override;
  int message_batch(ConsoleModule* m, core::ConsoleEntry::MessageStore store, int lastid, int count,
                    const std::string& server, std::vector<std::string>& lines) override;
  std::vector<std::string> proclist(ConsoleModule& m) override;
  std::vector<std::string> mountlist(ConsoleModule& m) override;

  tmsglist& globspec() { return globspec_; }
  tmsglist& globsched() { return globsched_; }
  tmsglist& globerr() { return globerr_; }

 private:
  void run_actions(ConsoleModule& m, const tmsglookuprec& e, const std::string& line, double servertime);

  tmsglist globspec_, globsched_, globerr_;
};

MessageHandler& message_handler();

// The alert level raise of one line's severity letter by the console alert mask (settings
// console_alert_selection()); false when the mask selects nothing for it.
bool raise_alert(char severity, int mask, int32_t& emailalert, int32_t& yellowalert);

}  // namespace qorv::console
