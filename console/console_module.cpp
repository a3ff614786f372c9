// The console module's life: start and stop, the online and offline marks with the back-online
// mail, the data save, the minute's status line and the watchdog tick.
#include "console/console_module.h"

#include <fmt/format.h>

#include <chrono>
#include <exception>
#include <system_error>
#include <thread>

#include "console/alert_sender.h"
#include "console/console_links.h"
#include "console/console_probe.h"
#include "console/console_timing.h"
#include "console/fail_alert.h"
#include "console/message_entry.h"
#include "console/online_mail.h"
#include "console/watchdog_timer.h"
#include "core/base/service_env.h"
#include "core/ioerrors/io_error_history.h"
#include "core/log/trace.h"
#include "core/mail/send_alert.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/registry/client_folder.h"
#include "core/text/trim.h"
#include "platform/clock.h"

namespace qorv::console {

namespace {

// Counts a thread of the module among the collector's active threads, on every way out of it;
// the module's own count is its gate's.
struct ActiveThread {
  ActiveThread() { ++core::active_threads(); }
  ~ActiveThread() { --core::active_threads(); }
  ActiveThread(const ActiveThread&) = delete;
  ActiveThread& operator=(const ActiveThread&) = delete;
};

}  // namespace

ConsoleModule::ConsoleModule(int slot, WatchdogTimer& timer)
    : timer_(timer),
      myid_(slot),
      messages_(std::make_unique<ConsoleMessages>(slot)),
      failalerts_(std::make_unique<FailAlertSlots>()),
      alert_sender_(std::make_unique<AlertSender>()) {
  timer_.reset(kTimerOnlineMs);
}

uint64_t ConsoleModule::update_server(const std::function<void(core::tservrec&)>& f) {
  std::lock_guard l(mu_);
  // freed_ is tested and the record written under one hold of mu_, which shutdown() also takes to
  // set freed_. As f runs with mu_ held, it must not call a method that locks mu_, such as
  // relay_port().
  if (freed_) return 0;
  return core::servarr().update([&](core::tservtable& t) { f(t[myid_]); });
}

ConsoleModule::~ConsoleModule() = default;

std::string ConsoleModule::server_name() const {
  const int slot = myid_;
  // myid_ is read once, so the range check and the index below use the same slot even if start()
  // changes it meanwhile. A slot outside the range must not index the table.
  if (slot < 0 || slot >= core::kSlots) return core::servarr().get(slot).name();
  return core::servarr().read([slot](const core::tservtable& t) { return t[slot].name(); });
}

void ConsoleModule::t(std::string_view text, bool alsoerror) const {
  core::trace("109 console " + server_name() + std::string(text), alsoerror);
}

void ConsoleModule::event_error(const char* code) const {
  core::eventlog('E', "console " + server_name() + " " + code);
}

bool ConsoleModule::timer3_enabled() const { return timer_.enabled(); }
int64_t ConsoleModule::timer3_interval() const { return timer_.interval(); }

int ConsoleModule::relay_port() const {
  std::lock_guard l(mu_);
  return relay_ ? relay_->port : 0;
}

void ConsoleModule::set_retry_interval() {
  // Early failures are retried at the short interval; from kRetryLimit on, the timer falls back to
  // the online one. In the tests, counts 1 to 3 give kTimerRetryMs and count 4 gives
  // kTimerOnlineMs.
  timer_.set_interval(offlineretrycount_ < kRetryLimit ? kTimerRetryMs : kTimerOnlineMs);
}

bool ConsoleModule::start_thread(const char* what, std::function<void()> body) {
  // The captured self keeps the module alive while the body runs, which is why bodies may capture
  // a plain this, as connect() does. The module must already be owned by a shared_ptr.
  std::shared_ptr<ConsoleModule> self = shared_from_this();
  return threads_.start(
      [self, what, body = std::move(body)] {
        ActiveThread count;
        try {
          body();
        } catch (const std::exception& e) {
          self->t(fmt::format(" exception in {} : {}", what, e.what()), true);
        }
      },
      [&](const std::exception& e) { t(fmt::format(" cannot start the {} : {}", what, e.what()), true); });
}

bool ConsoleModule::wait_threads(int64_t wait_real_ms) {
  return threads_.await(wait_real_ms);
}

void ConsoleModule::start(int slot) {
  std::lock_guard op(op_mu_);
  // Tested under op_mu_, which shutdown() holds while it sets freed_, so a start that waited for a
  // shutdown does nothing.
  if (freed_) return;
  myid_ = slot;
  try {
    t(" start starting");
    message_entry().load_stores(*this);
    msgcount_ = 0;
    comcount_ = 0;
    timercount_ = 0;
    offlineretrycount_ = 0;
    message_entry().loadmsglookup(*this);
    core::convert_ioerror_to_ioerror45(slot);
    const core::tservrec rec = core::servarr().get(slot);
    // The stores and the lookup table are loaded by now whatever the record says; only a slot in
    // use with perm 0 gets a connection and a running timer.
    if (rec.inuse != 0 && rec.perm == 0) {
      tsmonline_ = false;
      ssl_ = rec.ssl() != 0;
      ipv6_ = rec.ipv6() != 0;
      {
        // Threads of the module read these strings while a new start may be replacing them, so
        // both sides take mu_.
        std::lock_guard l(mu_);
        myhost_ = core::trim(rec.address());
        myport_ = core::trim(rec.port);
        myadmin_ = rec.admin_id();
        mypassw_ = rec.password();
        sslopt_ = ssl_ ? " -ssl=yes" : "";
        comopt_ = ipv6_ ? " -commmethod=v6tcpip" : " -commmethod=tcpip";
      }
      // This only launches the attempt's thread, so start() returns before the outcome is known.
      // The timer is enabled in either case and its ticks retry while the server is offline.
      connect();
      timer_.enable();
      t(" start started timer3");
    }
  } catch (const std::exception& e) {
    t(std::string(" exception in console start : ") + e.what(), true);
  }
  t(" start complete");
}

void ConsoleModule::end_pipe(bool trace_terminate) {
  std::shared_ptr<PipeLink> p;
  {
    std::lock_guard l(mu_);
    // Moving the link out under mu_ leaves pipe_ null, so a second caller finds nothing to end,
    // and the child is ended without mu_ held.
    p = std::move(pipe_);
  }
  if (p && p->end() && trace_terminate) t(" Terminate status OK");
}

void ConsoleModule::stop() {
  std::lock_guard op(op_mu_);
  try {
    t(" begin stopping");
    timer_.disable();
    // Raised before the paths are taken down, so that current() is already false for an older
    // attempt when it next asks.
    ++gen_;
    const bool relay_path = !ssl_ && !usingmessagethreadssl_;
    if (relay_path) kill_tsmsock();
    // Whichever path ran, nothing of either stays.
    std::shared_ptr<TsmSock> sock;
    std::shared_ptr<RelaySession> relay;
    {
      std::lock_guard l(mu_);
      // Both are moved out so that shut() and close(), which take locks of their own, run without
      // mu_ held. The local pointers keep the objects alive until then.
      sock = std::move(tsmsock_);
      relay = std::move(relay_);
    }
    tsmsockisconnected_ = false;
    if (sock) sock->shut();
    if (relay) relay->close();
    end_pipe(!relay_path);
    tsmonline_ = false;
    message_entry().clearmsglookup(*this);
    t(" stopped");
  } catch (const std::exception& e) {
    t(std::string(" exception in console stop : ") + e.what(), true);
    event_error("100001");
  }
  // A connection attempt under way sees the stop and ends; the next start may then connect.
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopWaitRealMs);
  // The wait is bounded by kStopWaitRealMs and measured on the steady clock. If it runs out,
  // connect() still copes, because the old attempt carries an older generation.
  while (connect_thread_live_ && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

void ConsoleModule::shutdown(int64_t wait_real_ms) {
  {
    std::lock_guard op(op_mu_);
    {
      std::lock_guard l(mu_);  // a record write under way ends before, none starts after
      freed_ = true;
    }
    ++gen_;
    timer_.disable();
    std::shared_ptr<TsmSock> sock;
    std::shared_ptr<RelaySession> relay;
    {
      std::lock_guard l(mu_);
      sock = std::move(tsmsock_);
      relay = std::move(relay_);
    }
    tsmsockisconnected_ = false;
    if (sock) sock->shut();
    if (relay) relay->close();
    end_pipe(false);
    tsmonline_ = false;
  }
  // A mail already being sent goes out; those still queued do not hold up the free.
  if (const size_t dropped = alert_sender_->close()) t(fmt::format(" alert mails dropped at free : {}", dropped));
  // Done after op_mu_ is released: a module thread inside start() or stop() needs that mutex to
  // reach its end.
  if (!wait_threads(wait_real_ms)) t(" threads still running at free", true);
}

void ConsoleModule::connect() {
  if (freed_) return;
  uint64_t gen = 0;
  bool running = false, superseding = false;
  {
    std::lock_guard l(mu_);
    gen = gen_;
    // Test and claim share one hold of mu_, so two callers cannot both start an attempt. Example:
    // attempt 0 runs and stop() raises gen_ to 1; the next connect() finds attempt_gen_ 0, is not
    // "running", and claims generation 1. When attempt 0 then calls end_attempt(0), the numbers
    // differ and connectrunning_ stays true for attempt 1.
    running = connectrunning_ && attempt_gen_ == gen;
    if (!running) {
      // An attempt of a console stopped since gives up at its next step and starts no reader:
      // this start's own attempt takes its place rather than leaving the console unread.
      superseding = connectrunning_;
      connectrunning_ = true;
      attempt_gen_ = gen;
    }
  }
  if (running) {
    t(" connect exiting because it is already running");
    return;
  }
  if (superseding) t(" connect taking over from the attempt of an earlier start");
  // If no thread starts, the claim must be given back, or each later connect() of this generation
  // would return as already running.
  if (!start_thread("console connectthread execute", [this, gen] { connect_thread(gen); })) end_attempt(gen);
}

void ConsoleModule::end_attempt(uint64_t gen) {
  std::lock_guard l(mu_);
  if (attempt_gen_ == gen) connectrunning_ = false;
}

void ConsoleModule::markoffline() {
  try {
    t(" being marked offline");
    const core::tservrec rec = core::servarr().get(myid_);
    // Only the step from online to offline is logged and sets downtime_. The test has to come
    // before temp becomes 1 below; a repeated call then finds 1 and keeps the start of the outage.
    if (rec.temp == 0) {
      core::eventlog('W', "ISP server " + rec.name() + " went offline");
      downtime_ = platform::now();
    }
    savedata();
    if (ssl_ || usingmessagethreadssl_) {
      std::shared_ptr<PipeLink> p;
      {
        std::lock_guard l(mu_);
        p = std::move(pipe_);
      }
      // Only the flag is raised here; unlike end_pipe(), this does not end a child that is already
      // attached.
      if (p) p->stop = true;
    } else {
      kill_tsmsock();
    }
    tsmonline_ = false;
    {
      std::lock_guard l(mu_);
      if (!freed_) core::servarr().update([&](core::tservtable& t) { t[myid_].temp = 1; });
    }
    set_retry_interval();
  } catch (const std::exception& e) {
    t(std::string(" exception in console markoffline : ") + e.what(), true);
    event_error("100002");
  }
}

void ConsoleModule::markonline() {
  try {
    t(" being marked online after being offline");
    offlineretrycount_ = 0;
    timer_.set_interval(kTimerOnlineMs);
    tsmonline_ = true;
    bool alerted = false;
    {
      // temp is cleared and the outage flag read in one update. The flag is copied out so that the
      // mail below is sent without mu_ or the registry's update held.
      std::lock_guard l(mu_);
      if (!freed_)
        core::servarr().update([&](core::tservtable& t) {
          t[myid_].temp = 0;
          alerted = t[myid_].outage_alert_sent() != 0;
        });
    }
    const core::tsetrec s = core::setrec().get();
    // The mail answers an earlier outage mail, so it needs that mark. It is held back while a
    // watchdog restart is pending, because the return then follows from the collector's own
    // restart.
    if (s.alert_mails_on() != 0 && alerted && !restartpending_)
      core::sendalert(myid_, back_online_mail(server_name(), platform::now(), downtime_, s.alert_mails_plain() != 0));
    // Cleared whether or not a mail went out, so a mark left from this outage cannot cause a mail
    // after the next one.
    std::lock_guard l(mu_);
    if (!freed_) core::servarr().update([&](core::tservtable& t) { t[myid_].outage_alert_sent() = 0; });
  } catch (const std::exception& e) {
    t(std::string(" exception in console markonline : ") + e.what(), true);
  }
}

void ConsoleModule::savedata() {
  t(" savedata");
  try {
    // A failure is caught here and not passed on, so markoffline() still goes on to mark the
    // server.
    message_entry().save_stores(*this);
  } catch (const std::exception& e) {
    t(std::string(" exception in console savedata : ") + e.what(), true);
    event_error("100003");
  }
}

void ConsoleModule::showstats() {
  try {
    const std::string name = server_name();
    // Taken at once, so a line that arrives meanwhile counts in the next minute.
    const int count = msgcount_.exchange(0);
    // Flag and count are both reset, so each call judges the time since the last one. A flag with
    // 0 lines asks for a restart, 1 line withdraws it, and no flag with 0 lines leaves a pending
    // request as it was.
    const bool flag = msgflag_.exchange(false);
    std::string line = "ttt console " + name;
    line += tsmonline_ ? std::string(" online, messages : ")
                       : fmt::format(" offline, offlineretrycount={} messages : ", offlineretrycount_.load());
    line += std::to_string(count);
    line += flag ? " msgflag=true " : " msgflag=false ";
    line += message_entry().norm_status(*this);
    core::trace(line);
    if (!timer_.enabled()) core::trace("ttt console " + name + " timer3 not running");
    // The commands of a connection attempt under way are its own probes, no sign of a silent
    // console.
    if (flag && count == 0 && !connectrunning_) restartpending_ = true;
    if (count > 0) restartpending_ = false;
  } catch (const std::exception& e) {
    t(std::string(" exception in console showstats : ") + e.what(), true);
  }
}

void ConsoleModule::timer3_timer() {
  t(" timer trigged");
  // The tick that brings the counter to kListTicks refreshes the lists and starts again from 0,
  // online or not.
  if (++timercount_ >= kListTicks) {
    timercount_ = 0;
    message_entry().initlists(*this);
  }
  // An offline server gets a plain reconnect, which also settles a pending restart; the full stop
  // and start is for a server thought online whose console is silent.
  if (!tsmonline_) {
    t(fmt::format(" timer trying a reconnect, interval={}", timer_.interval() / 1000));
    connect();
    restartpending_ = false;
  } else if (restartpending_ && !connectrunning_) {
    t(" timer restarting because of missing messages");
    stop();
    platform::sleep_ms(kRestartPauseMs);
    // start() reads the record afresh, so changed connection settings take effect, and the timer
    // that stop() disabled runs again only if the slot still qualifies.
    start(myid_);
    platform::sleep_ms(kRestartSettleMs);
    // Cleared only after the settling pause, so a markonline() from the new attempt during that
    // time still sees the restart and sends no mail.
    restartpending_ = false;
  }
  // Forgets commands handled up to the end of this tick, including probes of a restart, so they do
  // not count as a sign of silence.
  msgflag_ = false;
}

bool ConsoleModule::retryconnect() {
  t(" retrying the connection");
  platform::sleep_ms(kRetryConnectPauseMs);
  std::string admin, pass;
  {
    // The credentials are copied so that the probe, which may be slow, runs without mu_ held. Only
    // its return code matters; the rows are dropped.
    std::lock_guard l(mu_);
    admin = myadmin_;
    pass = mypassw_;
  }
  std::vector<std::string> res;
  const int rc = probe_channel().submitjob(myid_, kRetrySelect, admin, pass, res);
  t(fmt::format(" ended retrying the connection, RC={}", rc));
  return rc == 0;
}

void ConsoleModule::handlemessage(const std::string& line) {
  message_entry().handlemessage(*this, line);
  // Counted after the handler returns, so a line whose handling throws does not count as received.
  ++msgcount_;
}

}  // namespace qorv::console
