// One alert mail to every alert address of a server, each address on its own connection.
#include "core/mail/send_alert.h"

#include <exception>

#include "core/log/audit_list.h"
#include "core/log/trace.h"
#include "core/mail/mail_address.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"
#include "core/records/local_settings_record.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"

namespace qorv::core {

// Lists are joined as they come, without removing duplicates: an address in two lists is returned
// twice and gets two mails.
std::vector<std::string> alert_recipients(int slot) {
  const tsetrec s = setrec().get();
  tlocsetrec loc;
  // A server without readable local settings still gets the collector's lists (the load
  // traces its own failure).
  if (!loadlocsetrec(slot, loc)) loc = tlocsetrec{};
  std::vector<std::string> out;
  // The pointers refer to s and loc, which must both live until the loop is done.
  const std::string* lists[] = {&s.alert_recipients(0), &s.alert_recipients(1), &s.alert_recipients(2), &s.alert_recipients(3), &loc.alert_list1(), &loc.alert_list2()};
  for (const std::string* list : lists)
    for (std::string& a : split_alert_list(*list)) out.push_back(std::move(a));
  return out;
}

// msg is taken by value because sender and recipient are overwritten here. The client is set up
// once for all addresses, so a settings change during the loop applies from the next alert.
int sendalert(int slot, MailMessage msg) {
  trace("ccc sendalert starting sending mail");
  const std::string name = servarr().get(slot).name();
  const std::vector<std::string> addresses = alert_recipients(slot);
  SmtpClient client;
  setupmail(client);
  const std::string sender = setrec().str(core::tsetrec::kSender);
  msg.from_address = sender;
  msg.from_name = kMailSenderName;
  msg.reply_to = sender;
  int sent = 0;
  for (const std::string& address : addresses) {
    std::string err;
    bool ok = false;
    try {
      // A single recipient per send keeps the other addresses out of the To header, and one
      // refused address does not stop the rest.
      msg.recipients = {address};
      ok = client.send(msg, &err);
    } catch (const std::exception& e) {
      // A thrown error takes the same path as a send that returned false: logged below, then the
      // next address.
      err = e.what();
    }
    if (ok) {
      ++sent;
      trace("sendalert sent E-mail successfully to : " + address);
      maillog("Alert for " + name + " sent successfully to : " + address);
      continue;
    }
    trace("ccc sendalert exception : " + err, true);
    maillog("Alert for " + name + " had error sending to : " + address + ", error=" + err);
    eventlog('E', "100011");
    addaudit("", "", "Alert could not be e-mailed, reason : " + err);
  }
  trace("ccc sendalert finished sending mail");
  // 0 can mean that all sends failed or that no list held an address.
  return sent;
}

}  // namespace qorv::core
