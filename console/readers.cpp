// The two readers of the console stream: the relay reader (`tmessagethread`) on the relay
// path's server connection, and the pipe reader (`tmessagethreadssl`) on a console-mode
// client's output. A reader that ends by itself marks the server offline; one that was ended by
// a stop or an offline mark does not mark it again.
#include <fmt/format.h>

#include <exception>

#include "console/console_links.h"
#include "console/ebcdic.h"
#include "console/console_module.h"
#include "console/console_timing.h"
#include "console/console_verb.h"
#include "console/pipe_lines.h"
#include "core/channel/client_invocation.h"
#include "core/channel/command_line.h"
#include "core/log/process_list.h"
#include "core/log/trace.h"
#include "core/records/server_record.h"
#include "platform/clock.h"
#include "platform/text/cp1252.h"

namespace qorv::console {

namespace {

// A read of the console stream waits as long as the server stays silent; a stop shuts the
// connection down, which ends the read.
constexpr int64_t kReadForever = int64_t{1} << 50;

}  // namespace

bool ConsoleModule::sock_current(const std::shared_ptr<TsmSock>& s) const {
  if (!tsmsockisconnected_) return false;
  std::lock_guard l(mu_);
  return tsmsock_ == s;
}

void ConsoleModule::message_thread(std::shared_ptr<TsmSock> sock, std::shared_ptr<RelaySession> r) {
  t(" messagethread start, will now disconnect the admsock");
  end_attempt(r->gen);
  core::eventlog('I', "console " + server_name() + " successfully started");
  // The connection attempt closes and frees the relay server; the client is let go first.
  platform::sleep_ms(kReaderFreePauseMs);
  // The attempt's own selects ran while no reader was there: they are no sign of a silent
  // console.
  msgflag_ = false;
  restartpending_ = false;
  const std::shared_ptr<platform::Connection> conn = sock->connection();
  const bool ebcdic = core::servarr().get(myid_).os390 != 0;
  std::string body;
  while (conn && sock_current(sock)) {
    unsigned char h[2];
    if (!conn->read_exact(h, 2, kReadForever)) {
      t(" messagethread read1 exception : the connection was closed");
      break;
    }
    const int len = unsigned_verb_length(h[0], h[1]);
    if (len < 2) {
      t(fmt::format(" messagethread read1 exception : invalid verb length {}", len));
      break;
    }
    const size_t n = static_cast<size_t>(len - 2);
    if (n > kMaxVerbBody) {
      t(fmt::format(" messagethread length>5000 : {}", n));
      break;
    }
    body.resize(n);
    if (n > 0 && !conn->read_exact(body.data(), n, kReadForever)) {
      t(" messagethread read2 exception : the connection was closed");
      break;
    }
    try {
      const VerbText v = parse_console_verb(body, ebcdic);
      switch (v.kind) {
        case VerbText::Kind::Message:
          // A z/OS server's console text is EBCDIC on this path only; the pipe client delivers
          // local text.
          handlemessage(ebcdic ? ebcdictoascii(v.text) : v.text);
          break;
        case VerbText::Kind::TooLong:
          t(fmt::format(" messagethread read3 exception skipping message due to invalid message, len={}", v.length));
          break;
        case VerbText::Kind::TooShort:
          t(fmt::format(" messagethread skipping a verb too short for a message, length={}", v.length));
          break;
        case VerbText::Kind::Empty:
          break;
      }
    } catch (const std::exception& e) {
      t(std::string(" messagethread read4 exception : ") + e.what());
      if (!retryconnect()) break;
    }
  }
  if (sock_current(sock)) markoffline();
  t(" messagethread stop");
}

void ConsoleModule::message_thread_ssl(std::shared_ptr<PipeLink> link, uint64_t gen) {
  auto child = std::make_shared<platform::StreamChild>();
  try {
    t(" msgthreadssl starting");
    if (link->stop || !current(gen)) return;  // stopped before it began
    const int slot = myid_;
    const core::ClientInvocation inv = core::client_invocation(slot);
    std::string admin, pass;
    {
      std::lock_guard l(mu_);
      admin = myadmin_;
      pass = mypassw_;
    }
    // Address, port, method and SSL come from the server's stanza: the traced line is the one that runs.
    std::vector<std::string> argv = {inv.program, "-se=" + inv.stanza, platform::cp1252_to_utf8("-id=" + admin),
                                     platform::cp1252_to_utf8("-pa=" + pass)};
    if (!inv.optfile.empty()) argv.push_back("-optfile=" + inv.optfile);
    argv.push_back("-consolemode");
    const std::string shown = core::traced_argv(argv);
    t(" messagethreadssl calling: " + shown);
    std::string why;
    bool started = false;
    if (!inv.configured) {
      why = inv.reason;
    } else if (core::call_arguments_ok(admin, pass, "", &why)) {
      platform::ProcessSpec launch;
      launch.argv = argv;
      launch.env = inv.env;
      launch.working_dir = inv.working_dir;
      started = child->start(launch, true, &why);
    }
    if (!started) {
      t(" msgthreadssl could not create process, exiting");
      t(" cmd=" + shown);
      if (!why.empty()) t(" msgthreadssl : " + platform::utf8_to_cp1252(why), true);
      return;
    }
    link->set_child(child);
    const int pid = child->pid();
    core::addpid("109 console " + server_name() + fmt::format(" PID={} msgthreadssl entering messageloop", pid), pid,
                 core::kPidConsoleClient);
    msgflag_ = false;
    restartpending_ = false;

    PipeLines lines(kBannerLines, kMaxPipeFragment);
    auto deliver = [&](const std::vector<std::string>& got) {
      for (const std::string& line : got) handlemessage(platform::utf8_to_cp1252(line));
    };
    std::string buf;
    while (!link->stop) {
      buf.clear();
      const platform::StreamChild::Read rd = child->read(buf, kPipeReadBytes, kPipePollMs);
      if (rd == platform::StreamChild::Read::Data) {
        const bool in_banner = lines.skipped() < kBannerLines;
        deliver(lines.feed(buf));
        // The console shows what the server logs from the end of its banner on: a command answered
        // while a slow client was still starting is no sign of a silent console.
        if (in_banner && lines.skipped() >= kBannerLines) {
          msgflag_ = false;
          restartpending_ = false;
        }
        continue;
      }
      if (!child->running()) break;
      if (rd == platform::StreamChild::Read::Closed) child->wait_end(kPipePollMs);
    }
    // What the pipe still holds when the child has ended.
    if (!link->stop) {
      buf.clear();
      for (int i = 0; i < 100 && child->read(buf, kPipeReadBytes, 0) == platform::StreamChild::Read::Data; ++i) {
      }
      deliver(lines.feed(buf));
      const std::string rest = lines.rest();
      if (!rest.empty()) deliver({rest});
    }
    const bool ended = !child->running();
    const platform::ExitInfo e = child->finish();
    t(fmt::format(" sslloop ended, code={}", ended ? e.exit_code : 259u));
    t(" Terminate status OK");
    bool mine = false;
    {
      std::lock_guard l(mu_);
      mine = pipe_ == link;
    }
    if (mine && current(gen)) markoffline();
    core::delpid("109 console " + server_name() + fmt::format(" PID={} msgthreadssl ended", pid), pid);
  } catch (const std::exception& e) {
    child->finish();
    t(std::string(" messagethreadssl exception : ") + e.what(), true);
  }
}

}  // namespace qorv::console
