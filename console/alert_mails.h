// The console alert mails: a failed or missed schedule to the node's owners, a completed
// schedule to the owners who asked for it, and a special message to its recipients. Here are
// their texts and their delivery; fail_alert.h runs the schedule alerts on threads of their own
// and alert_sender.h sends the other two off the reader thread.
#pragma once
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/mail/mail_message.h"
#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::console {

class ConsoleModule;

// A plain TSM name as it may go into "q act": letters, digits, "_", ".", "-", "+", "&"; 1 to 64.
bool plain_tsm_name(std::string_view name);

// The lines of the explanation file of a console line (named by its first 8 characters, which
// must all be A-Z or 0-9, + ".txt"), the first folder that has it (name matched without regard
// to case, a regular file only); nullopt when there is none.
std::optional<std::vector<std::string>> explanation_lines(std::string_view line,
                                                          const std::vector<std::string>& folders);
// The folders looked in: messages/ of the data path, then of the program folder.
std::vector<std::string> explanation_folders();

// The 30-day history of the line's schedule and node from the lines of an event grid file
// (header first): its heading and one table row of coloured cells.
std::vector<std::string> history_lines(std::string_view line, std::string_view node,
                                       const std::vector<std::string>& grid_lines);
// The table of the node's recent client messages (cell 0 time, cell 1 message); nothing when
// the query gave no rows.
std::vector<std::string> client_message_lines(const core::WorkTable& rows, int count);

// The mails' subjects ("date time" is the collector's short date and long time).
std::string fail_alert_subject(std::string_view node, int kind, std::string_view datetime);
std::string ok_alert_subject(std::string_view node, std::string_view datetime);
std::string spec_msg_subject(std::string_view line, std::string_view server, std::string_view datetime);

// The bodies. `fail_alert_body` (on alert thread `id` of server slot `slot`) reads the
// operator's texts 13 and 14, the explanation file, the server's event grid and, for ANR2579E,
// the node's client messages through the console's query.
std::vector<std::string> fail_alert_body(int slot, int id, const std::string& server, const std::string& line,
                                         const std::string& node, std::string_view datetime);
// `recent` are the node's lines of the store of all lines, newest first, as getnode gives them.
std::vector<std::string> ok_alert_body(const std::string& server, const std::string& line, const std::string& node,
                                       const std::vector<std::string>& recent, std::string_view datetime);
std::vector<std::string> spec_msg_body(const std::string& server, const std::string& line, std::string_view datetime);

// What one console mail is and how its outcome is logged.
enum class AlertKind { Fail, Ok, Special };
struct AlertMail {
  AlertKind kind = AlertKind::Fail;
  std::string server;     // name, for the log lines
  std::string node;       // failed schedules only
  std::string addresses;  // comma-separated, as the caller gave them
  core::MailMessage msg;  // subject and body; sender and recipients are set by deliver
};

// Sends the mail to every address of its list that passes the mail layer's check; an address
// that does not is logged as a failed send and left out. Logs the outcome to the mail log, and
// a failure also to the trace, the error log and the event log. True when it was sent.
bool deliver(const AlertMail& mail);

}  // namespace qorv::console
