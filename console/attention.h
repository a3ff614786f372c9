// The attention items: the check table, the per-server lists, the overview, the attention log
// (attlog.txt), acknowledgements and mailed marks, and the check thread that fills them.
#pragma once
#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "console/attention_checks.h"
#include "console/attention_record.h"
#include "core/base/service_env.h"
#include "core/base/worker_gate.h"
#include "core/mail/mail_message.h"
#include "platform/record_codec.h"

namespace qorv::console {

// What the checks reach outside: the server's answers, its console's last I/O error, the SMTP
// server. The collector's come from make_collector_hooks (attention_thread.cpp).
struct AttentionHooks {
  std::function<int(int slot, std::string_view command, core::WorkTable& grid)> query;
  std::function<platform::TDateTime(int slot)> lastioerror;
  std::function<bool(const core::MailMessage& msg, std::string* error)> send;
};

class Attention {
 public:
  using Row = std::vector<std::string>;

  explicit Attention(AttentionHooks hooks) : hooks_(std::move(hooks)) {}
  ~Attention();

  // `att_init`: empty lists; attrec.dat converted, attrec47.dat read, check 8 repaired, every
  // last run set to now + the start delay, rescheduled; attlog.txt loaded.
  void init();
  // `att_cleanup`: awaits a running check thread (bounded), empties the lists.
  void cleanup();
  // `att_check`: expires acknowledgements and mailed marks, then starts the check thread
  // unless it runs already.
  void check();
  // The check thread's work, on the calling thread (the thread runs this).
  void run_checks();
  // Waits (real time, bounded) until no check thread runs; false when one still does.
  bool wait_idle(int64_t max_ms);

  // `att_acknowledge`: the item id acknowledged by user.
  void acknowledge(const std::string& id, const std::string& user);
  // `update_attrec`: a 672-byte table replaces the table; rescheduled and saved. False when the
  // save failed (the table in memory is the new one).
  bool update_attrec(const platform::RecordImage& img);
  // The log cut to its newest 1,000 rows and saved.
  void trim_log();
  // Rows the log holds at most between two trims (the newest; older ones leave it as new come).
  static constexpr size_t kLogHeld = 5000;

  // Row text lines (each cell followed by #7, the row by #6).
  std::vector<std::string> overview_lines() const;
  std::vector<std::string> log_lines() const;
  std::vector<Row> server_list(int slot) const;
  std::vector<Row> log_rows() const;
  attrec_table table() const;
  std::string table_image() const;
  // The acknowledgement entries, "id#user¤date time".
  std::vector<std::string> acknowledgements() const;

 private:
  struct Timed {
    std::string text;
    int64_t time;  // thousandths of a day
  };
  struct Mail {
    std::string server, event, when;
  };

  void reschedule_locked();
  bool save_attrec_locked();
  bool save_log_locked();
  void buildoverview_locked();
  bool acked_locked(const std::string& id) const;
  void raise_locked(int check, const AttServer& s, const AttFinding& f, std::vector<Mail>& mails);
  void send_mail(const Mail& m);

  AttentionHooks hooks_;
  mutable std::mutex mu_;  // the table, the lists, the marks
  attrec_table table_ = default_attrec();
  std::array<std::vector<Row>, core::kSlots> lists_{};
  std::vector<Row> overview_;
  std::deque<Row> log_;  // newest first
  bool log_changed_ = false;  // rows raised since the last save
  std::vector<Timed> acks_;
  std::vector<Timed> mailed_;
  std::array<bool, kAttChecks> raised_{};
  std::atomic<bool> running_{false};
  core::WorkerGate checks_;  // the check thread
};

// The collector's attention items, on the real command channel, consoles and SMTP server.
Attention& attention();
// Those hooks: localquery with source "113", the slot's console, a client set up by setupmail.
AttentionHooks collector_attention_hooks();

// A row's cells as row text.
std::string attention_row_text(const Attention::Row& row);

}  // namespace qorv::console
