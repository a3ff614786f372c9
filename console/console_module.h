// `Tconsole_m`: the console module of one server slot. It keeps a live reading of the server's
// console stream (pipe reader, or relay and relay reader), hands every line to the message
// handler, keeps the server's online state and the clock offset, and restarts a stream that
// falls silent while the collector's own commands must cause lines.
#pragma once
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "console/console_messages.h"
#include "core/base/worker_gate.h"
#include "platform/tdatetime.h"

namespace qorv::core {
struct tservrec;
}  // namespace qorv::core

namespace qorv::platform {
class Connection;
class StreamChild;
}  // namespace qorv::platform

namespace qorv::console {

class WatchdogTimer;
class FailAlertSlots;
class AlertSender;
struct RelaySession;
struct TsmSock;
struct PipeLink;

class ConsoleModule : public std::enable_shared_from_this<ConsoleModule> {
 public:
  // DataModuleCreate: bound to `slot`, every flag clear. `timer` is the slot's watchdog timer
  // (not owned; it outlives the module).
  ConsoleModule(int slot, WatchdogTimer& timer);
  ~ConsoleModule();
  ConsoleModule(const ConsoleModule&) = delete;
  ConsoleModule& operator=(const ConsoleModule&) = delete;

  // The module's interface. start and stop may come from the main thread and from connection
  // threads at once; they are serialised.
  void start(int slot);
  void stop();
  void connect();
  void markoffline();
  void markonline();
  void savedata();
  void showstats();
  void timer3_timer();
  bool retryconnect();
  // A console line from a reader: to the message handler, then counted.
  void handlemessage(const std::string& line);
  // Set by the command channel after each command it has handled for the server.
  void set_msgflag() { msgflag_ = true; }

  // Before the module is let go: it stops touching the server record, every path is ended and
  // its threads are awaited (at most wait_real_ms real milliseconds). No start after this.
  void shutdown(int64_t wait_real_ms);
  // Waits (real milliseconds) until no thread of the module runs; true when none does.
  bool wait_threads(int64_t wait_real_ms);

  // The server's message stores, lookup table and lists (live as long as the module).
  ConsoleMessages& messages() { return *messages_; }
  // The console alert mails' slots and sender queue (live as long as the module).
  FailAlertSlots& failalerts() { return *failalerts_; }
  AlertSender& alert_sender() { return *alert_sender_; }
  // Starts a thread of the module: it holds the module and counts in the collector's and the
  // module's threads until it ends. False (traced) when it could not be started.
  bool start_thread(const char* what, std::function<void()> body);
  // Changes the server record under the registry's lock; nothing once the module is let go.
  // The registry's generation after the change, 0 when nothing was written.
  uint64_t update_server(const std::function<void(core::tservrec&)>& f);

  // State, for the subsystem, the message handler and the tests.
  int myid() const { return myid_; }
  std::string server_name() const;
  double deltatime() const { return deltatime_; }
  platform::TDateTime lastioerror() const { return lastioerror_; }
  void set_lastioerror(platform::TDateTime t) { lastioerror_ = t; }
  platform::TDateTime downtime() const { return downtime_; }
  bool tsmonline() const { return tsmonline_; }
  bool authentication() const { return authentication_; }
  bool msgflag() const { return msgflag_; }
  int msgcount() const { return msgcount_; }
  bool restartpending() const { return restartpending_; }
  bool connectrunning() const { return connectrunning_; }
  bool usingmessagethreadssl() const { return usingmessagethreadssl_; }
  int offlineretrycount() const { return offlineretrycount_; }
  int timercount() const { return timercount_; }
  int threads_running() const { return threads_.running(); }
  bool timer3_enabled() const;
  int64_t timer3_interval() const;
  // The relay port now open, 0 when none.
  int relay_port() const;

 private:
  // Trace lines: "109 console " + the server name + text.
  void t(std::string_view text, bool alsoerror = false) const;
  void event_error(const char* code) const;
  bool current(uint64_t gen) const { return gen_ == gen && !freed_; }
  // The attempt of generation gen is over: connectrunning_ is cleared unless a later start's
  // attempt has taken it over meanwhile.
  void end_attempt(uint64_t gen);
  void set_retry_interval();

  // The connection attempt (`tconnectthread`) and its relay part.
  void connect_thread(uint64_t gen);
  void start_relay_client(uint64_t gen);
  bool setupports();
  void free_relay(const std::shared_ptr<RelaySession>& r, bool pauses);
  void create_tsmsock();
  void kill_tsmsock();
  void tsmsock_connected();
  // One accepted relay connection: its verbs relayed until the sign-on is over or fails.
  void admsock_connection(const std::shared_ptr<RelaySession>& r, platform::Connection& c);
  enum class Exchange { Again, Done, Failed };
  Exchange admsock_execute(const std::shared_ptr<RelaySession>& r, platform::Connection& c);
  // The readers (`tmessagethread`, `tmessagethreadssl`).
  void message_thread(std::shared_ptr<TsmSock> sock, std::shared_ptr<RelaySession> r);
  void message_thread_ssl(std::shared_ptr<PipeLink> link, uint64_t gen);
  bool sock_current(const std::shared_ptr<TsmSock>& s) const;
  void end_pipe(bool trace_terminate);

  WatchdogTimer& timer_;
  std::recursive_mutex op_mu_;  // start and stop
  mutable std::mutex mu_;       // the fields below that are not atomic

  std::atomic<int> myid_;
  std::atomic<int> timercount_{0};
  std::atomic<double> deltatime_{0};
  std::atomic<bool> connectrunning_{false};
  std::atomic<bool> ssl_{false}, ipv6_{false};
  std::atomic<bool> usingmessagethreadssl_{false};
  std::atomic<bool> tsmsockisconnected_{false};
  std::atomic<bool> tsmonline_{false};
  std::atomic<bool> authentication_{true};
  std::atomic<bool> msgflag_{false};
  std::atomic<bool> restartpending_{false};
  std::atomic<int> msgcount_{0};
  std::atomic<int> comcount_{0};
  std::atomic<int> offlineretrycount_{0};
  std::atomic<platform::TDateTime> downtime_{0};
  std::atomic<platform::TDateTime> lastioerror_{0};
  core::WorkerGate threads_;
  std::atomic<bool> connect_thread_live_{false};
  // Held by the connection attempt that runs: one at a time, a later one waits for its end.
  std::timed_mutex attempt_mu_;
  uint64_t attempt_gen_ = 0;  // under mu_: the generation that set connectrunning_
  // Bumped by every stop: what a thread of an older generation finds no longer starts a path.
  std::atomic<uint64_t> gen_{0};
  std::atomic<bool> freed_{false};

  std::string myhost_, myport_, myadmin_, mypassw_;  // under mu_
  std::string sslopt_, comopt_;
  std::shared_ptr<TsmSock> tsmsock_;       // the relay path's server connection
  std::shared_ptr<RelaySession> relay_;    // the relay server (`admsock`) now open
  std::shared_ptr<PipeLink> pipe_;         // the pipe reader's child now running
  std::unique_ptr<ConsoleMessages> messages_;
  std::unique_ptr<FailAlertSlots> failalerts_;
  std::unique_ptr<AlertSender> alert_sender_;
};

}  // namespace qorv::console
