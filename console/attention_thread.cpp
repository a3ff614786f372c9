// The attention checks on the collector's own command channel, consoles and mail set-up.
#include <string>

#include "console/attention.h"
#include "console/console_module.h"
#include "console/console_subsystem.h"
#include "core/channel/submit_job.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"

namespace qorv::console {

AttentionHooks collector_attention_hooks() {
  AttentionHooks h;
  h.query = [](int slot, std::string_view command, core::WorkTable& grid) {
    core::localquery("113", slot, command, grid);
    return grid.tag();
  };
  h.lastioerror = [](int slot) -> platform::TDateTime {
    // Without a subsystem or a module for the slot the answer is 0; otherwise the shared pointer
    // keeps the module alive through the call.
    ConsoleSubsystem* sub = console_subsystem();
    std::shared_ptr<ConsoleModule> m = sub ? sub->module(slot) : nullptr;
    return m ? m->lastioerror() : 0;
  };
  h.send = [](const core::MailMessage& msg, std::string* error) {
    // Each mail gets a client of its own, set up just before the send.
    core::SmtpClient client;
    core::setupmail(client);
    return client.send(msg, error);
  };
  return h;
}

Attention& attention() {
  // Built on the first call and shared by all later callers; the language makes that first
  // construction thread-safe.
  static Attention a(collector_attention_hooks());
  return a;
}

}  // namespace qorv::console
