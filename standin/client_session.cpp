// The stand-in administrative client.
#include "standin/client_session.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <fmt/format.h>
#include <fstream>
#include <sstream>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include "platform/clock.h"
#include "standin/client_options.h"
#include "standin/console_feed.h"
#include "standin/console_wire.h"
#include "standin/generator.h"
#include "standin/select_engine.h"
#include "standin/server_commands.h"
#include "standin/sim_directory.h"
#include "standin/sim_random.h"
#include "standin/sim_server.h"
#include "standin/sql_util.h"

namespace qorv::standin {

namespace {
// Plays one administrative client session and returns the exit code a caller would see.
// Session::run parses the options, resolves the target, opens the simulated server, checks the
// logon and then hands over to console, batch or interactive mode. Batch and interactive mode, and
// the macros they run, send their commands through one method that keeps the highest return code,
// which becomes the result. Faults set on the server can end the session or alter its output along
// the way. Output is buffered, so it must be flushed before the session waits for input or dies by
// a signal.
constexpr int kRcAuthFailure = 137;
constexpr int kRcUnknownAdmin = 53;
constexpr int kRcExpired = 52;
constexpr int kRcLocked = 61;
constexpr int kRcBadOption = 4;

struct ClientLevel {
  int version = 8, release = 1, level = 10, sub = 0;
};

ClientLevel parse_client_level(const std::string& s) {
  ClientLevel l;
  // The sub-level may be missing, but the first three numbers must be there. A fresh default is
  // returned because sscanf may already have stored part: "7.1" would otherwise give 7.1.10.
  if (std::sscanf(s.c_str(), "%d.%d.%d.%d", &l.version, &l.release, &l.level, &l.sub) < 3) return ClientLevel{};
  return l;
}

// Output to a file descriptor, written as it comes so a reader sees it while the session runs.
class Out {
 public:
  // Does not own the descriptor: whoever opened it must close it, after a flush.
  explicit Out(int fd) : fd_(fd) {}
  void put(const std::string& s) {
    buf_ += s;
    if (buf_.size() > 65536) flush();
  }
  void line(const std::string& s) { put(s + "\n"); }
  // write may take only part of the data, so off advances until the buffer is sent. After an error
  // other than an interruption the rest is dropped and the buffer emptied, so it is not tried
  // again.
  void flush() {
    size_t off = 0;
    while (off < buf_.size()) {
      ssize_t n = ::write(fd_, buf_.data() + off, buf_.size() - off);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // the reader went away
      }
      off += static_cast<size_t>(n);
    }
    buf_.clear();
  }
  ~Out() { flush(); }

 private:
  int fd_;
  std::string buf_;
};

// Cuts the input into lines and keeps what was read beyond the current line for the next call.
// next returns false only when the input has ended and nothing is left.
class LineReader {
 public:
  explicit LineReader(int fd) : fd_(fd) {}
  bool next(std::string& line) {
    while (true) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        line = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        return true;
      }
      if (eof_) {
        // A last line without a newline is still delivered, once; the call after it reports the
        // end.
        if (buf_.empty()) return false;
        line.swap(buf_);
        // After the swap buf_ holds the caller's old text, which must not come back as a line.
        buf_.clear();
        return true;
      }
      char tmp[4096];
      ssize_t n = ::read(fd_, tmp, sizeof tmp);
      if (n < 0 && errno == EINTR) continue;
      // A read error other than an interruption counts as the end of the input.
      if (n <= 0) eof_ = true;
      else buf_.append(tmp, static_cast<size_t>(n));
    }
  }

 private:
  int fd_;
  std::string buf_;
  bool eof_ = false;
};

std::string trim(const std::string& s) {
  size_t a = s.find_first_not_of(" \t\r\n");
  if (a == std::string::npos) return "";
  return s.substr(a, s.find_last_not_of(" \t\r\n") - a + 1);
}

// Puts one blank between words, whatever the spacing was on the caller's command line.
std::string join(const std::vector<std::string>& words) {
  std::string s;
  for (const auto& w : words) s += (s.empty() ? "" : " ") + w;
  return s;
}

// Ends the process by a real signal, so the parent sees a death by signal and not an exit code.
// The default action is restored first in case a handler is set. If raise returns, as for a signal
// that is ignored by default, SIGKILL follows.
[[noreturn]] void die_by_signal(int sig) {
  // A core size of zero keeps a staged crash from leaving a core file.
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  std::signal(sig, SIG_DFL);
  std::raise(sig);
  ::kill(::getpid(), SIGKILL);
  _exit(255);
}

class Session {
 public:
  explicit Session(const ClientEnvironment& env) : env_(env), out_(env.out_fd), in_(env.in_fd) {
    level_ = parse_client_level(env.client_level);
  }

  int run() {
    opts_ = parse_client_options(env_.args);
    // An empty value, "-dataonly=", counts as yes; otherwise the first letter decides.
    bool dataonly = opts_.dataonly && (opts_.dataonly->empty() || std::toupper(static_cast<unsigned char>((*opts_.dataonly)[0])) == 'Y');
    show_head_ = !dataonly;
    if (!opts_.error.empty()) {
      out_.line(fmt::format("ANS1107E Invalid option/value: '{}'", opts_.error));
      return kRcBadOption;
    }
    if (show_head_) banner(out_);
    ServerTarget target = resolve_target(opts_, env_.program_dir);
    if (!target.error.empty()) {
      out_.line(target.error);
      out_.line("ANS8023E Unable to establish session with server.");
      out_.line("");
      return 12;
    }
    SimEntry entry;
    // A stanza named with -se may also find its server by name; an address given on the command
    // line must match.
    bool by_name = opts_.servername && !opts_.tcp_address && !opts_.tcp_port && !opts_.tcp_admin_port;
    // Without a simulation folder entry stays empty, and the checks on its path below decide what
    // happens.
    if (!env_.sim_dir.empty())
      entry = find_server(env_.sim_dir, target.address, target.port, by_name ? target.stanza : std::string(),
                          {target.label, target.stanza});
    // A console whose stanza names no simulated server talks to what listens there: the
    // collector's console relay.
    if (entry.path.empty() && opts_.consolemode) return relay_console(target);
    if (entry.path.empty()) {
      // The hint goes to stderr and only where a person may be watching; other callers get just
      // the client's own messages.
      if (env_.interactive_terminal || isatty(2))
        std::fprintf(stderr, "dsmadmc (stand-in): no simulated server for %s:%d in '%s' (QORV_SIM_DIR)\n",
                     target.address.c_str(), target.port, env_.sim_dir.c_str());
      return unreachable(206);
    }
    std::string err;
    server_ = SimServer::open(entry.path, err);
    if (!server_) return unreachable(206);
    Faults f = server_->faults();
    if (f.unreachable) return unreachable(f.unreachable_rc);
    // Kept in a variable because it serves twice: an unreachable failure ends the session here, a
    // crash only after the logon.
    bool fail_now = server_->take_fail_first();
    if (fail_now && f.fail_mode == "unreachable") return unreachable(f.unreachable_rc);

    // Only what the command line lacks is asked for. At the end of the input an empty answer goes
    // on to the logon check.
    std::string id = opts_.id ? *opts_.id : prompt("Enter your user id:  ");
    std::string pw = opts_.password ? *opts_.password : prompt("Enter your password:  ");
    switch (server_->check_logon(id, pw)) {
      case SimServer::Logon::Ok: break;
      case SimServer::Logon::UnknownAdmin:
        out_.line("ANS1025E Session rejected: Authentication failure");
        out_.line("ANS8023E Unable to establish session with server.");
        out_.line("");
        return kRcUnknownAdmin;
      // The text is the same as for an unknown administrator; only the return code, 137 against
      // 53, tells the two apart.
      case SimServer::Logon::WrongPassword:
        out_.line("ANS1025E Session rejected: Authentication failure");
        out_.line("ANS8023E Unable to establish session with server.");
        out_.line("");
        return kRcAuthFailure;
      case SimServer::Logon::Locked:
        out_.line("ANS1361E Session Rejected: The specified node name is currently locked.");
        out_.line("ANS8023E Unable to establish session with server.");
        out_.line("");
        return kRcLocked;
      case SimServer::Logon::Expired: {
        // The real client now waits for a new password; a caller that does not answer ends it.
        out_.line("ANS1023E Your password has expired.");
        out_.put("Your password has expired. Enter your current password: ");
        // The prompt has no newline and the session waits next, so it must be written out now.
        out_.flush();
        std::string ignored;
        // Answers are read and discarded until the input ends. A caller that keeps its end open
        // keeps the session waiting.
        while (in_.next(ignored)) {
        }
        out_.line("");
        out_.line("ANS8023E Unable to establish session with server.");
        return kRcExpired;
      }
    }
    admin_ = upper_ascii(id);
    now_ = sim_now();
    advance(*server_, now_);
    SimSeconds last = server_->touch_admin(admin_, now_);
    // The remainder of 90000 plus 10000 gives five digits, from 10000 to 99999. The process id is
    // hashed with the time so that clients started in the same second have different input.
    session_ = static_cast<int64_t>(hash_of({static_cast<uint64_t>(now_), static_cast<uint64_t>(::getpid())}) % 90000) + 10000;
    if (show_head_) session_block(out_, last);
    out_.flush();
    if (f.crash || (fail_now && f.fail_mode == "crash")) {
      // A crash leaves the echoed command and the beginning of a message, as if the client had
      // died while writing its answer.
      if (!opts_.command.empty()) out_.line(echo(join(opts_.command)));
      out_.put("ANR");
      // Death by a signal runs no destructors, so text still in the buffer would be lost.
      out_.flush();
      // Only numbers from 1 to 31 are used; anything else falls back to SIGSEGV.
      die_by_signal(f.crash_signal > 0 && f.crash_signal < 32 ? f.crash_signal : SIGSEGV);
    }
    faults_ = f;
    // Console mode goes first, so command words given with it are not run.
    if (opts_.consolemode) return console();
    if (!opts_.command.empty()) return batch(join(opts_.command));
    return interactive();
  }

 private:
  // A reference: the environment must outlive the session, as it does in run_client.
  const ClientEnvironment& env_;
  Out out_;
  LineReader in_;
  ClientLevel level_;
  ClientOptions opts_;
  std::unique_ptr<SimServer> server_;
  Faults faults_;
  std::string admin_;
  // The time of the logon. It is not moved on by later commands, which read the clock themselves.
  SimSeconds now_ = 0;
  int64_t session_ = 0;
  // Off with -dataonly: then the banner, session block, command echo and closing lines are left
  // out, while answers and non-zero return codes are still shown.
  bool show_head_ = true;
  int highest_ = 0;

  // Tab goes before comma if both are given; 0 means that no delimiter was asked for.
  char delimiter() const { return opts_.tab ? '\t' : opts_.comma ? ',' : 0; }

  std::string product() const {
    // Folds the level into one number to compare: 7.1.3 gives 7103 and 8.1.20 gives 8120, the
    // first levels of the second and third name.
    int v = level_.version * 1000 + level_.release * 100 + level_.level;
    if (v < 7103) return "IBM Tivoli Storage Manager";
    if (v < 8120) return "IBM Spectrum Protect";
    return "IBM Storage Protect";
  }

  void banner(Out& o) const {
    // For version 8 the year follows the level in whole numbers: level 10 gives 2016 + 20 / 5 =
    // 2020, and level 12 also gives 2020 because 24 / 5 is cut to 4.
    int year = level_.version >= 8 ? 2016 + level_.level * 2 / 5 : level_.version == 7 ? 2016 : 2011;
    o.line(product());
    o.line(fmt::format("Command Line Administrative Interface - Version {}, Release {}, Level {}.{}", level_.version,
                       level_.release, level_.level, level_.sub));
    o.line(fmt::format("(c) Copyright by IBM Corporation and other(s) 1990, {}. All Rights Reserved.", year));
    o.line("");
  }

  void session_block(Out& o, SimSeconds last) const {
    ServerLevel sl = server_->level();
    ServerDateFormat df = server_->date_format();
    o.line(fmt::format("Session established with server {}: {}", server_->name(), server_->platform()));
    o.line(fmt::format("  Server Version {}, Release {}, Level {}.{:03}", sl.version, sl.release, sl.level, sl.sublevel));
    // A last access of zero means there is none to show, so the present time is printed instead.
    o.line(fmt::format("  Server date/time: {}  Last access: {}", format_server_datetime(now_, df),
                       format_server_datetime(last ? last : now_, df)));
    o.line("");
  }

  std::string echo(const std::string& cmd) const {
    return fmt::format("ANS8000I Server command: '{}'{}", cmd, level_.version >= 8 ? "." : "");
  }

  // Hands back rc unchanged, so that a caller can report the failure and return in one statement.
  int unreachable(int rc) {
    out_.line("ANS1017E Session rejected: TCP/IP connection failure.");
    out_.line("ANS8023E Unable to establish session with server.");
    out_.line("");
    out_.flush();
    return rc;
  }

  std::string prompt(const char* text) {
    out_.put(text);
    out_.flush();
    std::string line;
    in_.next(line);
    return trim(line);
  }

  // Gives null for a name that is not found. Commands reach it through find_server in their
  // context, and the caller owns the server it gets.
  std::unique_ptr<SimServer> open_other(const std::string& name) {
    SimEntry e = find_server_by_name(env_.sim_dir, name);
    if (e.path.empty()) return nullptr;
    std::string err;
    auto s = SimServer::open(e.path, err);
    return s;
  }

  // Runs one server command and writes its answer; returns its return code.
  int command(Out& o, const std::string& text, bool with_echo) {
    if (with_echo && show_head_) o.line(echo(text));
    // The delay comes before the clock is read, so the command runs at the time after the wait.
    if (faults_.slow_ms > 0) platform::sleep_ms(faults_.slow_ms);
    CommandContext ctx;
    ctx.server = server_.get();
    ctx.now = sim_now();
    ctx.admin = admin_;
    ctx.session = session_;
    ctx.find_server = [this](const std::string& n) { return open_other(n); };
    CommandOutput r;
    try {
      // At the logon time the server has already been advanced. It stands inside the try so that a
      // failure here is also answered as a server error.
      if (ctx.now != now_) advance(*server_, ctx.now);
      r = execute_command(ctx, text);
    } catch (const std::exception& e) {
      // Starts from an empty answer, so that nothing from before the exception is mixed with the
      // error message.
      r = CommandOutput{};
      r.rc = 4;
      r.line("ANR0104E An internal server error occurred.");
    }
    o.put(render_output(r, delimiter()));
    if (faults_.huge_mb > 0) huge(o);
    if (r.rc != 0) o.line(fmt::format("ANS8001I Return code {}.", r.rc));
    // Only ever raised: a later success does not hide an earlier failure from the session's
    // result.
    highest_ = std::max(highest_, r.rc);
    return r.rc;
  }

  // Writes numbered filler lines after a command's answer until about huge_mb mebibytes are out.
  // The newline is counted too: 1 MB with lines of 1023 characters makes 1024 lines.
  void huge(Out& o) {
    int64_t total = faults_.huge_mb * 1048576;
    size_t len = static_cast<size_t>(std::clamp(faults_.huge_line_len, 8, 1 << 20));
    std::string fill(len, 'x');
    int64_t n = 0;
    for (int64_t written = 0; written < total; written += static_cast<int64_t>(len) + 1) {
      std::string head = fmt::format("HUGE{:010}{}", ++n, delimiter() ? std::string(1, delimiter()) : " ");
      std::string l = head + fill.substr(0, len > head.size() ? len - head.size() : 0);
      // The head is 15 characters long, so shorter line lengths cut it: a length of 8 leaves
      // "HUGE0000".
      o.line(l.substr(0, len));
    }
  }

  void closing(Out& o) {
    if (!show_head_) return;
    o.line("");
    o.line(fmt::format("ANS8002I Highest return code was {}.", highest_));
    o.line("");
  }

  // "macro FILE": the file's commands in order, each echoed.
  bool macro_file(const std::string& text, std::string& file) const {
    ParsedCommand c = parse_command(text);
    // Only the full word MACRO with exactly one file name and no parameters counts; anything else
    // goes to the server as a command. file is set only when the result is true.
    if (c.words.size() != 2 || upper_ascii(c.words[0]) != "MACRO" || !c.params.empty()) return false;
    file = c.words[1];
    return true;
  }

  // Collects the commands of the whole file before running the first one. A file that cannot be
  // opened counts as return code 4 and does not end the session.
  void run_macro(Out& o, const std::string& file, int depth) {
    std::ifstream f(file, std::ios::binary);
    if (!f) {
      o.line(fmt::format("ANS8012E Unable to open file '{}' for macro processing.", file));
      o.line("ANS8001I Return code 4.");
      highest_ = std::max(highest_, 4);
      return;
    }
    std::string line, pending;
    std::vector<std::string> commands;
    while (std::getline(f, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      std::string t = trim(line);
      // Blank and comment lines are skipped only between commands; inside a continued command they
      // are treated as part of it.
      if (pending.empty() && (t.empty() || t.rfind("/*", 0) == 0)) continue;
      if (!t.empty() && (t.back() == '-' || t.back() == '+')) {
        bool plus = t.back() == '+';
        // Takes the text before the continuation mark. "q -" followed by "status" becomes "q " and
        // then "q status".
        std::string part = line.substr(0, line.find_last_of(plus ? '+' : '-'));
        pending += pending.empty() ? part : (plus ? trim(part) : part);
        continue;
      }
      pending += pending.empty() ? line : line;
      commands.push_back(trim(pending));
      pending.clear();
    }
    // A file that ends on a continued line still yields its last command.
    if (!trim(pending).empty()) commands.push_back(trim(pending));
    for (const auto& cmd : commands) {
      std::string inner;
      // Nested macros run down to depth 5. There a further macro line is sent as an ordinary
      // command, which stops a macro that calls itself.
      if (macro_file(cmd, inner) && depth < 5) {
        run_macro(o, inner, depth + 1);
        continue;
      }
      command(o, cmd, true);
    }
  }

  int batch(const std::string& text) {
    std::unique_ptr<Out> file_out;
    Out* o = &out_;
    if (opts_.outfile) {
      // Empties an existing file; a new one is readable and writable by its owner only.
      int fd = ::open(opts_.outfile->c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0) {
        out_.line(fmt::format("ANS8010E An attempt to open the file '{}' failed.", *opts_.outfile));
        return 4;
      }
      file_out = std::make_unique<Out>(fd);
      o = file_out.get();
      // The outfile gets a banner of its own, since the first one went to the standard output
      // before the file was opened.
      if (show_head_) banner(*o);
      std::string file;
      if (macro_file(text, file)) run_macro(*o, file, 0);
      else command(*o, text, true);
      closing(*o);
      // Must come before the close: file_out is destroyed only on return, and its destructor would
      // then write to a closed descriptor.
      o->flush();
      ::close(fd);
      return highest_;
    }
    std::string file;
    if (macro_file(text, file)) run_macro(*o, file, 0);
    else command(*o, text, true);
    closing(*o);
    return highest_;
  }

  int interactive() {
    // Piped input gets no prompts between the answers unless -alwaysprompt asks for them.
    bool show_prompt = env_.interactive_terminal || opts_.alwaysprompt;
    std::string prompt_text = fmt::format("{}: {}> ", level_.version >= 8 ? "Protect" : "tsm", server_->name());
    std::string line;
    while (true) {
      if (show_prompt) {
        out_.put(prompt_text);
        out_.flush();
      }
      // The end of the input closes the session just as QUIT does, with the closing lines and the
      // highest return code.
      if (!in_.next(line)) break;
      std::string t = trim(line);
      if (t.empty()) continue;
      if (upper_ascii(t) == "QUIT" || upper_ascii(t) == "EXIT") break;
      std::string file;
      if (macro_file(t, file)) run_macro(out_, file, 0);
      else command(out_, t, false);
      out_.flush();
    }
    closing(out_);
    return highest_;
  }

  // Every console message of the server as one line (flushed), until the session is ended or
  // the server goes away. Console mode shows one more line after the session block, so the
  // messages begin on the tenth line.
  int console() {
    // The feed starts before the line is shown: what the server logs once a reader has seen it
    // reaches that reader.
    ConsoleFeed feed(*server_);
    out_.line("Console mode session: messages follow.");
    out_.flush();
    while (true) {
      platform::sleep_ms(console_poll_ms());
      // Read again in each round, so a fault set while the console is open takes effect after at
      // most one more pause.
      Faults f = server_->faults();
      if (f.unreachable || server_->meta_int("console_drop") != 0) {
        // A drop works once: the flag is reset so that the next console can stay open. The
        // unreachable fault is left as it is.
        if (!f.unreachable) server_->set_meta("console_drop", "0");
        out_.line("ANS1017E Session rejected: TCP/IP connection failure.");
        out_.flush();
        return f.unreachable ? f.unreachable_rc : 206;
      }
      const bool silent = server_->meta_int("console_silent") != 0;
      for (const auto& line : feed.poll(sim_now(), silent)) {
        out_.line(line);
        out_.flush();
      }
    }
  }

  // The relay path: a session with whatever listens at the stanza's address (the collector's
  // relay, which passes the sign-on on to the server), open until the other side closes it.
  int relay_console(const ServerTarget& target) {
    // This path does not prompt: without both values on the command line it ends before
    // connecting.
    if (!opts_.id || !opts_.password) {
      out_.line("ANS8023E Unable to establish session with server.");
      return 12;
    }
    std::string err;
    int fd = tcp_connect(target.address, target.port, &err);
    if (fd < 0) return unreachable(206);
    FdStream s(fd);
    std::string why = client_signon(s, *opts_.id, *opts_.password, 60000);
    // An empty text means that the sign-on succeeded; any reason given leads to the same rejection
    // message.
    if (!why.empty()) {
      out_.line("ANS1025E Session rejected: Authentication failure");
      out_.line("ANS8023E Unable to establish session with server.");
      out_.line("");
      out_.flush();
      return kRcAuthFailure;
    }
    out_.line("Console mode session: messages follow.");
    out_.flush();
    // The relay reads the console stream itself; what still comes here is shown.
    std::string body;
    while (read_verb(s, body, -1)) {
      // Shows the text between a 15-byte head and one last byte: a body of 20 bytes gives the 4
      // from offset 15. Bodies of 15 or 16 bytes give a blank line, shorter ones nothing.
      if (body.size() >= 15) out_.line(body.substr(15, body.size() > 16 ? body.size() - 16 : 0));
      out_.flush();
    }
    return 0;
  }
};
}  // namespace

// Early returns in run may leave text in the buffer; it is written when the session is destroyed
// at the end of this function.
int run_client(const ClientEnvironment& env) {
  Session s(env);
  return s.run();
}

}  // namespace qorv::standin
