// The general HTML mail that clients and the reports send (`sendanymail`) and the mail test
// (`maildebug`) with the status lines of its connection.
#pragma once
#include <string>
#include <string_view>
#include <vector>

#include "core/mail/mail_message.h"

namespace qorv::core {

// One HTML mail from sender() ("Qorvane", Reply-To the same) to every address of the
// comma-separated list, in one message. Success and failure go to the mail log; a failure also
// to the error log and event 100009. True when the server accepted it.
bool sendanymail(std::string_view recipients, std::string_view subject, std::string_view text);
// The same with the text as lines (joined with CR LF).
bool sendanymail(std::string_view recipients, std::string_view subject, const std::vector<std::string>& lines);

// The mail test: sends "Test of mail connectivity from Qorvane" to the recipients and appends
// its course to log, the connection's status lines among it. One test at a time.
void maildebug(std::vector<std::string>& log, std::string_view recipients);
// The same, for the protocol's mail test command: the lines of the log.
std::vector<std::string> mailtest(std::string_view recipients);

// `mail1Status`: a status text of the mail test's connection, traced as "email " + text, and
// added to the test's log when one collects.
void mail1Status(std::string_view status, std::vector<std::string>* log);

// The message every general mail starts from: From sender() with the sender name, Reply-To
// sender(), the recipients of the list (split at commas, trimmed).
MailMessage general_message(std::string_view recipients, std::string_view subject);

}  // namespace qorv::core
