// The support module `Ttsmsupport_m`: one instrumentation period on one TSM server at a time,
// its timer `Timer1`, the collection thread `tinstthread`, the closing steps with their three
// result files in "tsmsupport/", and the mail that sends them.
#pragma once
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/support_record.h"
#include "console/watchdog_timer.h"
#include "core/base/worker_gate.h"
#include "core/mail/mail_message.h"
#include "core/text/work_table.h"
#include "platform/clock.h"
#include "platform/loop/main_loop.h"

namespace qorv::console {

// What a collection reaches outside the module; tests register fakes.
class SupportChannel {
 public:
  virtual ~SupportChannel() = default;
  // Starts the administrative client of server slot s with the record's administrator for
  // `cmd` ("inst begin", or "inst end" with its output into out_file), without waiting; the
  // child is reaped when it ends. False with the reason when it could not be started.
  virtual bool start_client(int slot, const tsupportrec& rec, const std::string& cmd, const std::string& out_file,
                            std::string* err);
  virtual int localquery(int slot, std::string_view sql, core::WorkTable& grid);
  virtual int submitfilejob(int slot, std::string_view cmd, std::string_view user, std::string_view pass,
                            std::vector<std::string>& res);
  // setupmail and send.
  virtual bool send_mail(const core::MailMessage& msg, std::string* err);
};

// The 20 status commands of the environment file, in their order.
const std::vector<std::string>& support_status_commands();

class SupportModule : public std::enable_shared_from_this<SupportModule> {
 public:
  static constexpr int64_t kTimerMs = 60000;
  static constexpr int64_t kWaitStepMs = 5000;

  // `loop` runs Timer1 (nullptr: tests call timer1_timer); `channel` and `sleeper` are not
  // owned (nullptr: the real channel, the process's sleeper).
  static std::shared_ptr<SupportModule> create(platform::MainLoop* loop, SupportChannel* channel = nullptr,
                                               platform::Sleeper* sleeper = nullptr);
  ~SupportModule();

  // Upload H. Refused (traced, nothing stored) while a collection runs, when the server is not
  // in use or a name is not plain: the refusal's text, empty when the collection started. A
  // password equal to the mask keeps the stored one.
  std::string start_instrumentation(const tsupportrec& uploaded);
  // Start-up: reads supportrec.dat and resumes an active collection with its saved end time.
  void load_and_resume();
  void stop_instrumentation();      // U/L
  void timer1_timer();              // every minute while a collection runs
  std::string send_instrumentation(const std::string& addressing, const std::string& subject,
                                   const std::string& text);  // U/P
  // X/Z/B: the record's image with the password masked (when one is stored).
  std::string record_image() const;

  // Service stop: the waiting thread leaves without its closing steps (the saved record stays
  // active for the next start); a closing in progress is awaited up to `real_ms`. True when no
  // thread is left.
  bool shutdown(int64_t real_ms);

  bool active() const;
  tsupportrec record() const;
  bool thread_running() const;
  bool timer_enabled() const { return timer_.enabled(); }

 private:
  SupportModule(platform::MainLoop* loop, SupportChannel* channel, platform::Sleeper* sleeper);
  void start_thread();
  void instthread();
  void actual_stop_instrumentation(int slot, const tsupportrec& rec);
  void clear_and_save();
  void save_supportrec();
  SupportChannel& channel() const;

  SupportChannel* channel_;
  platform::Sleeper* sleeper_;
  WatchdogTimer timer_;
  mutable std::mutex mu_;
  tsupportrec rec_;
  std::condition_variable cv_;
  core::WorkerGate threads_;    // collection threads alive
  bool end_requested_ = false;  // the running collection is asked to close
  bool quitting_ = false;       // service stop: leave without closing
};

}  // namespace qorv::console
