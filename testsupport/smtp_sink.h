// A real SMTP server on a free loopback port for the mail tests (python3-aiosmtpd, script
// smtp_sink.py beside this file), and what it received, as Python's mail parser reads it.
#pragma once
#include <map>
#include <string>
#include <vector>

#include "testsupport/script_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::testing {

struct SmtpSinkOptions {
  std::string host = "127.0.0.1";
  std::vector<std::string> refuse;  // recipients answered with 550
  bool starttls = false;            // offers STARTTLS with a fresh self-signed certificate
  std::string auth;                 // "user:password": login required, checked
  int hold_ms = 0;                  // real milliseconds each message is held before it is accepted
};

struct ReceivedPart {
  std::string content_type;  // "text/html"
  std::string charset;       // "windows-1252", lower case
  std::string filename;
  std::string body;          // decoded bytes (transfer encoding undone, charset not)
};

struct ReceivedMail {
  std::string raw;            // the bytes as they arrived
  std::string mail_from;      // envelope
  std::vector<std::string> rcpt_to;
  bool tls = false;
  std::string auth_login, helo;
  std::vector<std::string> raw_header_lines;                 // unfolded as sent, one per line
  std::vector<std::pair<std::string, std::string>> headers;  // name, decoded value (UTF-8)
  std::vector<ReceivedPart> parts;
  std::string parse_error;

  // The decoded value of the first header of that name (case-insensitive); "" when none.
  std::string header(const std::string& name) const;
  int header_count(const std::string& name) const;
};

class SmtpSink {
 public:
  explicit SmtpSink(SmtpSinkOptions opt = {});
  ~SmtpSink();
  SmtpSink(const SmtpSink&) = delete;
  SmtpSink& operator=(const SmtpSink&) = delete;

  // False (see error()) when the server could not be started.
  bool running() const { return server_.port > 0; }
  const std::string& error() const { return error_; }
  int port() const { return server_.port; }
  const std::string& host() const { return opt_.host; }

  // Every message stored so far, in arrival order.
  std::vector<ReceivedMail> messages() const;
  // Waits (real time, at most timeout_ms) until at least n messages are stored.
  bool wait_for(size_t n, int timeout_ms = 10000) const;

 private:
  SmtpSinkOptions opt_;
  TempDir dir_;
  ScriptServer server_;
  std::string error_;
};

// A port on loopback where nothing listens (bound and released again).
int unused_loopback_port();

}  // namespace qorv::testing
