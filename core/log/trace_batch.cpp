// Trace lines held in memory while a bulk writer runs (TraceBatch), and every way they reach the
// file: a full block, the time bound (a flusher thread), an error line, a read or close of the
// trace, the last batch's end, the process's exit and a fatal signal.
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/log/log_state.h"
#include "core/log/trace.h"

namespace qorv::core {

namespace {

// Whole lines only: a line is counted in g_len after all its bytes are in g_held, so that a
// crash writes no partial line; g_sent is what a flush has already written of them.
char g_held[kTraceHoldBytes];
std::atomic<size_t> g_len{0};
std::atomic<size_t> g_sent{0};
std::atomic<int> g_fd{-1};
std::atomic<pid_t> g_owner{0};  // the process whose lines g_held holds (a forked child writes none)

int g_batches = 0;  // guarded by tracelock()

// Writes what can be written; false when the file refuses.
bool write_all(int fd, const char* p, size_t n, std::atomic<size_t>* sent) {
  while (n > 0) {
    const ssize_t r = ::write(fd, p, n);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += r;
    n -= static_cast<size_t>(r);
    if (sent != nullptr) sent->fetch_add(static_cast<size_t>(r));
  }
  return true;
}

// From a signal handler or an exit: no lock, no allocation.
void write_held_unlocked() {
  const int fd = g_fd.load();
  if (fd < 0 || g_owner.load() != ::getpid()) return;
  const size_t len = g_len.load(), sent = g_sent.load();
  if (len > sent) write_all(fd, g_held + sent, len - sent, &g_sent);
}

// Fatal signals: the held lines first, then what was there before (the default ends the process).
constexpr int kFatal[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
struct sigaction g_previous[sizeof kFatal / sizeof kFatal[0]];

void on_fatal_signal(int sig, siginfo_t* info, void* ctx) {
  const int saved = errno;
  write_held_unlocked();
  errno = saved;
  for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i) {
    if (kFatal[i] != sig) continue;
    const struct sigaction& prev = g_previous[i];
    if ((prev.sa_flags & SA_SIGINFO) != 0 && prev.sa_sigaction != nullptr) {
      prev.sa_sigaction(sig, info, ctx);
      return;
    }
    if (prev.sa_handler != SIG_DFL && prev.sa_handler != SIG_IGN) {
      prev.sa_handler(sig);
      return;
    }
    sigaction(sig, &prev, nullptr);
    raise(sig);  // delivered when the handler returns, with the earlier disposition
    return;
  }
}

void at_exit() {
  // A thread that holds the lock while the process exits keeps it: the lines go out without it.
  std::unique_lock<std::recursive_mutex> lock(tracelock(), std::try_to_lock);
  if (lock.owns_lock() && g_owner.load() == ::getpid()) {
    logstate::flush_held();
    return;
  }
  write_held_unlocked();
}

void install_once() {
  static std::once_flag once;
  std::call_once(once, [] {
    for (size_t i = 0; i < sizeof kFatal / sizeof kFatal[0]; ++i) {
      struct sigaction sa {};
      sa.sa_sigaction = on_fatal_signal;
      sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
      sigemptyset(&sa.sa_mask);
      sigaction(kFatal[i], &sa, &g_previous[i]);
    }
    std::atexit(at_exit);
  });
}

// The time bound: once a line is held, the flusher writes the block kTraceHoldMs later at most.
// It has the workers' shape (start, ask to stop, await) but is the one worker that is joined and
// not left to a WorkerGate's bounded wait: it stops last, after the last batch (a history worker's
// past the service stop's wait included), and that batch's end returns only once the flusher has
// ended, so that no flush of a round runs after it and one flusher runs at a time.
struct Flusher {
  std::mutex mu;  // taken after tracelock(), never before it
  std::condition_variable cv;
  bool stop = false;  // asked to stop
  bool due = false;   // a line went into an empty block
  std::thread thread;
  int users = 0;  // batches; guarded by life_mu
  std::mutex life_mu;

  void start() {
    {
      std::lock_guard<std::mutex> l(mu);
      stop = false;
      due = false;
    }
    thread = std::thread([this] { run(); });
  }
  void request_stop() {
    std::lock_guard<std::mutex> l(mu);
    stop = true;
    cv.notify_one();
  }
  // Without a bound: asked to stop, the flusher waits for nothing but the trace lock, which the
  // batch's end has just taken and given back itself.
  void await() { thread.join(); }

  void run() {
    std::unique_lock<std::mutex> l(mu);
    while (!stop) {
      cv.wait(l, [this] { return stop || due; });
      if (stop) break;
      cv.wait_for(l, std::chrono::milliseconds(kTraceHoldMs), [this] { return stop; });
      due = false;
      l.unlock();
      flush_trace();
      l.lock();
    }
  }
};

// Never destroyed: a process may exit while a batch lives and its thread waits.
Flusher& flusher() {
  static Flusher* f = new Flusher;
  return *f;
}

}  // namespace

namespace logstate {

bool holding() { return g_batches > 0; }

void hold_line(OpenLog& log, std::string_view stamp, std::initializer_list<std::string_view> pieces) {
  size_t need = stamp.size() + 2 + 2;
  for (const std::string_view p : pieces) need += p.size();
  size_t len = g_len.load();
  if (len + need > kTraceHoldBytes) {
    flush_held();
    len = 0;
  }
  if (need > kTraceHoldBytes) {  // a line larger than the block goes out by itself
    write_line(log, stamped(stamp, joined(pieces)));
    return;
  }
  if (len == 0) {
    g_fd.store(::fileno(log.file));
    g_owner.store(::getpid());
  }
  char* p = g_held + len;
  std::memcpy(p, stamp.data(), stamp.size());
  p += stamp.size();
  *p++ = ' ';
  *p++ = ' ';
  char* const text = p;
  for (const std::string_view piece : pieces) {
    std::memcpy(p, piece.data(), piece.size());
    p += piece.size();
  }
  blank_line_breaks(text, p);
  *p++ = '\r';
  *p++ = '\n';
  g_len.store(len + need);
  if (len == 0) {
    Flusher& f = flusher();
    std::lock_guard<std::mutex> l(f.mu);
    f.due = true;
    f.cv.notify_one();
  }
}

void flush_held() {
  const size_t len = g_len.load();
  if (len == 0) return;
  const int fd = g_fd.load();
  const size_t sent = g_sent.load();
  if (fd >= 0 && len > sent) write_all(fd, g_held + sent, len - sent, &g_sent);  // a refused write loses the block
  // In this order, so that a crash meanwhile writes nothing twice.
  g_len.store(0);
  g_sent.store(0);
}

}  // namespace logstate

// The thread runs while any batch lives (it is started before a batch counts and stopped after
// the last one stopped counting), so held lines always have their time bound. Neither is to be
// made or ended while the trace lock is held: the end waits for the flusher, which takes it.
TraceBatch::TraceBatch() {
  Flusher& f = flusher();
  {
    std::lock_guard<std::mutex> life(f.life_mu);
    if (f.users++ == 0) {
      install_once();
      f.start();
    }
  }
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  ++g_batches;
}

TraceBatch::~TraceBatch() {
  {
    std::lock_guard<std::recursive_mutex> lock(tracelock());
    if (--g_batches == 0) logstate::flush_held();
  }
  Flusher& f = flusher();
  std::lock_guard<std::mutex> life(f.life_mu);
  if (--f.users == 0) {
    f.request_stop();
    f.await();
  }
}

void flush_trace() {
  std::lock_guard<std::recursive_mutex> lock(tracelock());
  logstate::flush_held();
}

}  // namespace qorv::core
