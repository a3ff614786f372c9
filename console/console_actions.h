// What the message handler's actions reach outside the console: owner addresses, the console
// alert mails, the vault module's manual checkin and jobs, server-script mails, the I/O error
// history and the server selects of the process and mount lists. Tests register fakes.
#pragma once
#include <string>
#include <string_view>

#include "core/text/work_table.h"

namespace qorv::console {

class ConsoleActions {
 public:
  virtual ~ConsoleActions() = default;
  // The owner groups' addresses for a node (option 1 failed, 4 missed, 2 completed).
  virtual std::string getemail(int slot, std::string_view node, int opt);
  // Console alert mails: failed or missed schedule (variant 1 or 2), completed schedule, special
  // message.
  virtual void sendfailalert(int slot, const std::string& line, const std::string& node, const std::string& addresses,
                             int variant);
  virtual void sendokalert(int slot, const std::string& line, const std::string& node, const std::string& addresses);
  virtual void sendspecmsg(int slot, const std::string& line, const std::string& recipients);
  // The vault module's manual checkin queue and its job start (through the vault entry).
  virtual void queuemancheckin(int slot, const std::string& line);
  virtual void startthread(int slot, const std::string& job);
  // A server script run with the stored administrator, its output mailed.
  virtual bool run_script_mail(int slot, const std::string& script, const std::string& address,
                               const std::string& admin, const std::string& pass);
  virtual bool ioerror_add(int slot, int kind, std::string_view name, std::string_view msg, std::string_view time);
  virtual int localquery(int slot, std::string_view sql, core::WorkTable& grid);
};

ConsoleActions& console_actions();
// Registers actions (not owned); nullptr restores the real ones.
void set_console_actions(ConsoleActions* a);

}  // namespace qorv::console
