// The SMTP client of every mail sender: one connection per send (connect, send, disconnect)
// over libcurl, MIME with charset windows-1252, TLS by the platform configuration's switch.
#pragma once
#include <functional>
#include <string>

#include "core/mail/mail_message.h"
#include "platform/sys/platform_config.h"

namespace qorv::core {

struct SmtpConfig {
  std::string host;
  int port = 25;
  std::string helo;        // EHLO name; empty: libcurl's own
  bool auth = false;       // log in with user and password
  std::string user;
  std::string password;
  bool ipv6 = false;       // resolve and connect over IPv6 only (else IPv4 only)
  platform::MailTls tls = platform::MailTls::Opportunistic;
  long connect_timeout_s = 30;
  long stall_timeout_s = 120;  // a send that moves no byte for this long fails
};

class SmtpClient {
 public:
  SmtpConfig config;
  // Status texts of the connection as it goes (what a mail test shows); never a password or
  // what was sent.
  std::function<void(const std::string&)> on_status;
  // Called once when the connection to the server stands.
  std::function<void()> on_connected;

  // Connects, sends the message to all its recipients, disconnects. False with the reason in
  // *error (the server's refusal text included) when the message was not accepted; nothing is
  // sent when an address is not valid.
  bool send(const MailMessage& msg, std::string* error);
};

}  // namespace qorv::core
