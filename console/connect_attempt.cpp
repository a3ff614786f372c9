// The connection attempt (`tconnectthread`): the probe selects, their outcome for the server
// record, the clock offset, and the start of a reading path; on the relay path it also owns the
// console-mode client and the relay server until the sign-on is over.
#include <fmt/format.h>

#include <chrono>
#include <exception>

#include "console/console_links.h"
#include "console/console_module.h"
#include "console/console_probe.h"
#include "console/console_timing.h"
#include "console/message_entry.h"
#include "core/channel/client_invocation.h"
#include "core/channel/command_line.h"
#include "core/log/process_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "core/registry/client_folder.h"
#include "core/text/grid_pool.h"
#include "core/text/tsm_dates.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::console {

namespace {

// Real milliseconds of a wait given in clock milliseconds.
int64_t real_of(int64_t clock_ms) {
  double speed = platform::sys_clock().speed();
  if (!(speed > 0)) speed = 1.0;
  const double r = static_cast<double>(clock_ms) / speed;
  return r < 1 ? 1 : static_cast<int64_t>(r);
}

// Clears a flag on every way out of a scope.
struct ClearOnExit {
  std::atomic<bool>& flag;
  ~ClearOnExit() { flag = false; }
};

}  // namespace

void ConsoleModule::connect_thread(uint64_t gen) {
  // An attempt of an earlier start may still be asking its last question: this one begins
  // when that one has ended, so the two never share the relay or the pipe.
  std::unique_lock<std::timed_mutex> turn(attempt_mu_, std::defer_lock);
  while (!turn.try_lock_for(std::chrono::milliseconds(20)))
    if (!current(gen)) {
      end_attempt(gen);
      return;
    }
  connect_thread_live_ = true;
  ClearOnExit live{connect_thread_live_};
  try {
    if (!current(gen)) {
      end_attempt(gen);
      return;
    }
    t(" connect starting");
    comcount_ = 0;
    core::PooledGrid grid = core::getgrid();
    std::string admin, pass;
    {
      std::lock_guard l(mu_);
      admin = myadmin_;
      pass = mypassw_;
    }
    auto update_record = [this](const std::function<void(core::tservrec&)>& f) {
      std::lock_guard l(mu_);
      if (!freed_) core::servarr().update([&](core::tservtable& t) { f(t[myid_]); });
    };
    ProbeChannel& ch = probe_channel();
    std::vector<std::string> res;
    // A console stopped meanwhile asks no further: its next start makes an attempt of its own.
    auto abandon = [&] {
      if (current(gen)) return false;
      end_attempt(gen);
      t(" connect ending");
      return true;
    };
    int rc = ch.submitjob(myid_, system_priv_select(admin), admin, pass, res);
    if (abandon()) return;
    if (rc != 0) {
      t(fmt::format(" skipping connect because select system_priv gave return code : {}", rc));
      ++offlineretrycount_;
      set_retry_interval();
    } else {
      const std::string priv = first_cell(res);
      t(" system_priv=" + priv);
      if (wants_console_event(priv)) {
        t(" will now enable eventanr2017");
        ch.submitjob(myid_, kEnableAnr2017, admin, pass, res);
        if (abandon()) return;
      }
      rc = ch.submitjob(myid_, kAuthenticationSelect, admin, pass, res);
      if (abandon()) return;
      t(fmt::format(" select authentication gave return code : {}", rc));
      authentication_ = authentication_on(res);
      t(authentication_ ? " authentication on" : " authentication off");
      const int rows = ch.localquery(myid_, kVersionSelect, *grid);
      if (abandon()) return;
      if (rows == 1 && grid->row_count() == 1) {
        const int level = server_level(grid->cell(0, 0), grid->cell(1, 0), grid->cell(2, 0));
        const std::string plat = grid->cell(3, 0);
        t(fmt::format(" server version : {} platform={}", level, plat));
        const core::tservrec rec = core::servarr().get(myid_);
        if (store_level(level, rec.tsmvers, rec.plat)) {
          t(fmt::format(" updating server version to : {}", level));
          update_record([&](core::tservrec& r) {
            r.tsmvers = level;
            r.plat = plat.substr(0, 40);
          });
          core::saveservers();
        }
      } else {
        t(" not able to detect server version");
      }
    }
    // The code of the attempt is kept on every path, also when the first select failed.
    update_record([rc](core::tservrec& r) { r.logon_rc() = rc; });

    const ProbeOutcome o = probe_outcome(rc);
    if (!o.connects) {
      bool went_offline = false;
      update_record([&](core::tservrec& r) {
        r.badlogon = o.badlogon ? 1 : 0;
        if (o.temp) {
          went_offline = r.temp == 0;
          r.temp = 1;
        }
      });
      // The outage starts here when this attempt is the first to see it, so the back-online
      // mail can say since when.
      if (went_offline) downtime_ = platform::now();
      end_attempt(gen);
    } else {
      bool was_temp = false;
      update_record([&](core::tservrec& r) {
        r.badlogon = 0;
        was_temp = r.temp != 0;
      });
      if (was_temp) markonline();
      tsmonline_ = true;
      ch.submitjob(myid_, kSessionTimeSelect, admin, pass, res);
      const platform::TDateTime now = platform::now();
      const std::string first = first_cell(res);
      const platform::TDateTime server = first.empty() ? now : core::decode1(first);
      const platform::FormatSettings& fs = platform::format_settings();
      t(" TSM time=" + platform::format_stamp(server, fs) + " collector time=" + platform::format_stamp(now, fs));
      deltatime_ = clock_offset(now, server);
      message_entry().initlists(*this);
      if (!current(gen)) {
        end_attempt(gen);  // stopped meanwhile: the next start connects anew
      } else if (ssl_ || core::servarr().get(myid_).tsmvers > 717) {
        usingmessagethreadssl_ = true;
        t(" will now start messagethreadssl");
        auto link = std::make_shared<PipeLink>();
        std::shared_ptr<PipeLink> old;
        {
          std::lock_guard l(mu_);
          old = std::move(pipe_);
          pipe_ = link;
        }
        if (old) old->end();
        start_thread("messagethreadssl", [this, link, gen] { message_thread_ssl(link, gen); });
        end_attempt(gen);
      } else {
        usingmessagethreadssl_ = false;
        start_relay_client(gen);
      }
    }
  } catch (const std::exception& e) {
    t(std::string(" exception in console connectthread execute : ") + e.what(), true);
    end_attempt(gen);
  }
  t(" connect ending");
}

void ConsoleModule::start_relay_client(uint64_t gen) {
  if (!setupports()) {
    end_attempt(gen);
    return;
  }
  std::shared_ptr<RelaySession> r;
  std::string admin, pass;
  {
    std::lock_guard l(mu_);
    r = relay_;
    admin = myadmin_;
    pass = mypassw_;
  }
  if (!r) {  // stopped while the port was set up
    end_attempt(gen);
    return;
  }
  r->gen = gen;
  const int slot = myid_;
  const core::ClientInvocation inv = core::client_invocation(slot);
  // The relay's stanza names its port: the traced line is the one that runs.
  std::vector<std::string> argv = {inv.program, "-se=" + core::relay_stanza_name(slot),
                                   platform::cp1252_to_utf8("-id=" + admin), platform::cp1252_to_utf8("-pa=" + pass)};
  if (!inv.optfile.empty()) argv.push_back("-optfile=" + inv.optfile);
  argv.push_back("-consolemode");
  t(" connectthread calling: " + core::traced_argv(argv));

  auto child = std::make_unique<platform::StreamChild>();
  std::string why;
  bool started = false;
  if (!inv.configured) {
    why = inv.reason;
  } else if (core::call_arguments_ok(admin, pass, "", &why)) {
    platform::ProcessSpec launch;
    launch.argv = argv;
    launch.env = inv.env;
    launch.working_dir = inv.working_dir;
    started = child->start(launch, false, &why);
  }
  int pid = -1;
  if (!started) {
    t(" connectthread cannot create process");
    if (!why.empty()) t(" connectthread : " + platform::utf8_to_cp1252(why), true);
  } else {
    pid = child->pid();
    core::addpid("109 console " + server_name() + fmt::format(" PID={} connect initiated on port {}", pid, r->port),
                 pid, core::kPidConsoleClient);
  }

  // Until the client has signed on through the relay, or failed, or the console stops.
  platform::StreamChild* client = child.get();
  RelaySession::State state = RelaySession::State::Failed;
  {
    std::unique_lock l(r->mu);
    r->child = std::move(child);
    if (started) {
      r->accepting = true;
      const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(real_of(kSignonWaitMs));
      while (r->state == RelaySession::State::Pending && !r->closing && current(gen) &&
             std::chrono::steady_clock::now() < until) {
        // The client's end is looked at now and then: one that ended never connects.
        if (!r->accepted && !client->running()) break;
        r->cv.wait_for(l, std::chrono::milliseconds(50));
      }
    }
    state = r->state;
    if (state != RelaySession::State::SignedOn && r->client) r->client->shutdown();
  }
  // The relay server: closed, and freed once its connection is over (never under it).
  platform::TcpServer* server = r->server.get();
  if (server) server->deactivate(kSignonReadMs);
  {
    std::unique_ptr<platform::TcpServer> done;
    bool busy = false;
    {
      std::lock_guard l(r->mu);
      if (r->server && r->server->connections() == 0) done = std::move(r->server);
      busy = r->server != nullptr;
      // A connection that would not end keeps its server for the rest of the run: it is never
      // freed under the thread that serves it.
      if (busy) (void)r->server.release();
    }
    if (busy) t(" connectthread the relay connection did not end; its relay server is left open", true);
  }
  if (state != RelaySession::State::SignedOn) {
    if (started && current(gen) && state == RelaySession::State::Pending)
      t(" connectthread the console client did not sign on through the relay");
    end_attempt(gen);
  }
  {
    std::lock_guard l(mu_);
    if (relay_ == r) relay_.reset();
  }
  core::set_relay_stanza(slot, 0, false);
  // A client that signed on ends when the relay lets it go; one that does not, or whose
  // attempt failed, is ended.
  if (started) {
    if (state == RelaySession::State::SignedOn) client->wait_end(kClientEndWaitMs);
    client->finish();
    core::delpid("109 console " + server_name() + fmt::format(" PID={} console client ended", pid), pid);
  }
}

}  // namespace qorv::console
