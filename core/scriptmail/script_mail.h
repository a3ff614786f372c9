// Script-output mails: a TSM server script run on request on a thread of its own (one of 11
// slots), its output mailed as plain text to the given addresses. The caller never waits.
#pragma once
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace qorv::core {

constexpr int kScriptMailSlots = 11;
constexpr int kScriptWaitMinutes = 480;  // the longest wait for the script's file job

// One run: "run " and the script on server slot `serv` as a file job with the given
// administrator, then the mail of its output lines to the comma-separated recipients.
class tscrmailthread {
 public:
  int id = 0;            // its slot
  int serv = 0;          // server slot 0..30
  std::string tcmd;      // the script's name
  std::string tmail;     // the recipients, comma-separated
  std::string tadmin;    // TSM administrator id
  std::string tpass;     // its password (never traced)

  // The run; frees the slot at its end. Never throws.
  void Execute();
};

// `run_script_mail`: takes the first free slot and starts the run on a thread of its own;
// returns at once. False when nothing was started: no free slot, a server slot out of range,
// a script name that is not one plain TSM name, or a recipient that is not one plain address.
bool run_script_mail(int serv, std::string_view script, std::string_view mail, std::string_view admin,
                     std::string_view pass);

// A script name that may follow "run ": 1 to 30 letters, digits, "_", ".", "-", "+" or "&".
bool is_plain_script_name(std::string_view name);

// The slots busy now.
int script_mails_busy();
// Waits (real time, at most real_ms) until every run has ended (its last trace line written);
// true when none runs.
bool wait_script_mails(int64_t real_ms);

}  // namespace qorv::core
