// One mail as the collector's senders build it, and the header texts made from it: RFC 2047
// words for texts that are not plain ASCII, the date, the message id.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "platform/tdatetime.h"

namespace qorv::core {

// Sender name of every mail.
inline constexpr const char* kMailSenderName = "Qorvane";

struct MailAttachment {
  std::string path;  // the file on disk
  std::string name;  // the name the receiver sees (Windows-1252)
  std::string content_type = "application/octet-stream";
};

struct MailMessage {
  std::string from_address;             // sender()
  std::string from_name = kMailSenderName;
  std::string reply_to;                 // sender()
  std::vector<std::string> recipients;  // one item each, as split_recipients gives them
  std::string subject;                  // Windows-1252
  std::string content_type = "text/html";  // or "text/plain"
  std::string body;                     // Windows-1252
  std::vector<MailAttachment> attachments;
  // multipart/mixed (the body as its first part) even when nothing is attached; a mail with an
  // attachment always is. Otherwise the mail is the body alone, of content_type.
  bool multipart = false;
};

// The lines of a body joined with CR LF; a line feed inside an entry (htmlhead has them) becomes
// CR LF too.
std::string join_body(const std::vector<std::string>& lines);
// The same for a whole text: every line end, LF or CR LF, becomes CR LF.
std::string crlf_lines(std::string_view text);

// A header field value from Windows-1252 text: control characters become blanks; a text that is
// not plain printable ASCII becomes RFC 2047 encoded words ("=?windows-1252?Q?...?="), folded so
// that no line grows past 78 characters; `used` is the length of the field name before it
// ("Subject: " is 9).
std::string encode_header_text(std::string_view text, size_t used = 0);

// "Wed, 16 Dec 2026 06:00:00 +0100" for a local time.
std::string rfc5322_date(platform::TDateTime local);

// "<unique@domain>": the domain of the sender address, or "qorvane.invalid".
std::string make_message_id(std::string_view from_address);

}  // namespace qorv::core
