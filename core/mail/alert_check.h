// The alert check: once a minute, while alerts are on, a worker thread mails every server whose
// pending alert level has waited its interval since the server's last alert mail, or that went
// offline by fault, to the alert lists (`checkalert`, `tcheckalertthread`).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "platform/tdatetime.h"

namespace qorv::core {

enum class AlertDue { no, level, outage };

// Whether a slot in use is due: level 1, 2 or 3 pending for longer than alert_minutes_error(), alert_minutes_warning() or
// alert_minutes_severe() minutes since alerttime; or offline by fault, not by choice, no outage mail sent yet
// (outage_alert_sent()) and more than one failed connection attempt in a row. A level is checked first.
AlertDue alert_due(const tservrec& rec, platform::TDateTime alerttime, int retrycount, const tsetrec& s,
                   platform::TDateTime now);

struct AlertMail {
  std::string subject;
  std::vector<std::string> html;  // the HTML body's lines
  std::vector<std::string> text;  // the text body's lines
  std::vector<std::string> hook;  // the lines for the alert command file
};

// The mail of a due server: the outage form when rec is offline by fault (`badlogon` tells
// which), else the level's form with one row per message (its first character dropped, cut
// to 512 characters, at most 1,500 rows). Texts from data are HTML-escaped in the HTML body.
AlertMail build_alert_mail(const tservrec& rec, int level, const std::vector<std::string>& messages,
                           platform::TDateTime now);

// `checkalert`: starts the alert thread unless runflags 5 is set (then nothing).
void checkalert();
// The alert thread's work on the calling thread: every due slot mailed (and its alert command
// file run), its pending level taken, its alert time set; clears runflags 5 at the end.
void run_alert_check();
// True while an alert check runs or its thread is about to.
bool alert_check_running();
// Waits at most real_ms real milliseconds for a running alert check to end; true when none runs.
bool wait_alert_check(int64_t real_ms);

}  // namespace qorv::core
