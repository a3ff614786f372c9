// `run_script_mail` and `tscrmailthread`: the slot table, the script's file job and the mail
// of its output.
#include "core/scriptmail/script_mail.h"

#include <fmt/format.h>

#include <array>
#include <exception>
#include <mutex>
#include <vector>

#include "core/base/service_env.h"
#include "core/base/worker_gate.h"
#include "core/channel/file_job.h"
#include "core/log/trace.h"
#include "core/mail/general_mail.h"
#include "core/mail/mail_address.h"
#include "core/mail/mail_message.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"
#include "core/records/server_record.h"

namespace qorv::core {

namespace {

// Finding a free slot and marking it busy is one step under the lock, so two runs never share
// a slot; the run's thread clears its flag.
struct Slots {
  std::mutex mu;
  std::array<bool, kScriptMailSlots> busy{};
  // A finished run's object stays here until the slot's next run replaces it.
  std::array<std::shared_ptr<tscrmailthread>, kScriptMailSlots> last{};  // the thread object of the last run
};

Slots& slots() {
  static Slots s;
  return s;
}

void free_slot(int id) {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mu);
  s.busy[static_cast<size_t>(id)] = false;
}

// Separate from the slots, because a run frees its slot before it writes its last trace line.
WorkerGate g_runs;  // the runs' threads, to their very end

// Client text as it may stand in a log line.
std::string loggable(std::string_view text) { return header_safe(text.substr(0, 300)); }

// Every item of the list one plain address, and at least one; no line break anywhere.
bool plain_recipients(std::string_view mail, std::string* why) {
  // Runs over the whole text before the split, so a line break between two addresses is refused
  // too. The cast keeps bytes from 0x80 up from counting as negative where char is signed.
  for (char c : mail)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      *why = "the recipients \"" + loggable(mail) + "\" hold a control character";
      return false;
    }
  const std::vector<std::string> items = split_recipients(mail);
  if (items.empty()) {
    *why = "no recipient";
    return false;
  }
  // One bad address refuses the whole list, so no run starts for a part of it.
  for (const auto& item : items) {
    std::string reason;
    if (!mail_address_of(item, &reason)) {
      *why = "recipient \"" + loggable(item) + "\" : " + reason;
      return false;
    }
  }
  return true;
}

}  // namespace

// Accepts 1 to 30 letters, digits and a few signs. The name goes straight behind "run " in the
// server command, where it must stay one word: "daily_copy" passes, "daily copy" does not.
bool is_plain_script_name(std::string_view name) {
  if (name.empty() || name.size() > 30) return false;
  for (char c : name) {
    const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
                    c == '.' || c == '-' || c == '+' || c == '&';
    if (!ok) return false;
  }
  return true;
}

void tscrmailthread::Execute() {
  trace(fmt::format("111 scrmailthread starting, id={}", id));
  ++active_threads();
  // For the log lines; the message itself is built from the unchanged tmail.
  const std::string recipients = header_safe(tmail);
  // Declared outside the try so that the handler can name the server; it stays empty when the
  // lookup itself throws.
  std::string server;
  try {
    server = servarr().get(serv).name();
    std::vector<std::string> output;
    submitfilejob("111", serv, "run " + tcmd, tadmin, tpass, output, false, kScriptWaitMinutes);

    MailMessage m = general_message(tmail, "Output of executing script " + tcmd + " on server " + server);
    m.content_type = "text/plain";
    m.body = join_body(output);
    SmtpClient client;
    setupmail(client);
    std::string err;
    bool sent = false;
    // Turns an exception from send() into err, so a throw and a plain false share the failure
    // branch below.
    try {
      sent = client.send(m, &err);
    } catch (const std::exception& e) {
      err = e.what();
    }
    if (sent) {
      maillog("Result of server script run on " + server + " was sent successfully to : " + recipients);
      trace("111 scrmailthread sent E-mail successfully");
    } else {
      trace("111 scrmailthread exception : " + err, true);
      maillog("Result of server script run on " + server + " had error sending to : " + recipients +
              ", error=" + err);
    }
  } catch (const std::exception& e) {
    // Also covers the script job: when that throws, no mail is sent and the reason goes to the
    // trace and the mail log.
    trace(std::string("111 scrmailthread exception : ") + e.what(), true);
    maillog("Result of server script run on " + server + " had error sending to : " + recipients +
            ", error=" + e.what());
  } catch (...) {
    trace("111 scrmailthread exception : unknown", true);
  }
  // From here on a new run can take the slot while this thread still has its closing lines to
  // write.
  free_slot(id);
  --active_threads();
  trace(fmt::format("111 scrmailthread ended, id={}", id));
}

bool run_script_mail(int serv, std::string_view script, std::string_view mail, std::string_view admin,
                     std::string_view pass) {
  // Doubles as the verdict: a failed check fills it, and empty means accepted. The checks stop at
  // the first failure, so one reason is reported.
  std::string why;
  if (serv < 0 || serv >= kSlots)
    why = fmt::format("server slot {} out of range", serv);
  else if (!is_plain_script_name(script))
    why = "script name \"" + loggable(script) + "\" is not one plain name";
  else
    plain_recipients(mail, &why);
  if (!why.empty()) {
    trace("111 run_script_mail refused : " + why, true);
    return false;
  }

  Slots& s = slots();
  std::unique_lock<std::mutex> lock(s.mu);
  int id = -1;
  // Takes the lowest free slot: with 0 busy and 1 free, id becomes 1.
  for (int i = 0; i < kScriptMailSlots && id < 0; ++i)
    if (!s.busy[static_cast<size_t>(i)]) id = i;
  if (id < 0) {
    lock.unlock();
    trace("111 run_script_mail has no free threads, exiting");
    return false;
  }
  trace(fmt::format("111 run_script_mail initiating thread number {}", id));
  s.busy[static_cast<size_t>(id)] = true;
  auto run = std::make_shared<tscrmailthread>();
  run->id = id;
  run->serv = serv;
  // The strings are copied because the views may point at text that is gone by the time the thread
  // reads it.
  run->tcmd = std::string(script);
  run->tmail = std::string(mail);
  run->tadmin = std::string(admin);
  run->tpass = std::string(pass);
  s.last[static_cast<size_t>(id)] = run;
  // Released before the start, since the failure handler calls free_slot(), which takes this same
  // mutex.
  lock.unlock();
  // The lambda's copy of run keeps the object alive for the thread. The result speaks of the start
  // alone; how the script and the mail went is found in the logs.
  return g_runs.start([run] { run->Execute(); }, [id](const std::exception& e) {
    trace(std::string("111 run_script_mail cannot start its thread : ") + e.what(), true);
    free_slot(id);
  });
}

// Counts the slots taken at this moment. Zero does not mean that the threads have ended;
// wait_script_mails() is for that.
int script_mails_busy() {
  Slots& s = slots();
  std::lock_guard<std::mutex> lock(s.mu);
  int n = 0;
  for (bool b : s.busy) n += b ? 1 : 0;
  return n;
}

bool wait_script_mails(int64_t real_ms) {
  return g_runs.await(real_ms);
}

}  // namespace qorv::core
