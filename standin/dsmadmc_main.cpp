// The stand-in administrative client program, installed as `dsmadmc` for tests and `make run`.
// Environment: QORV_SIM_DIR (the simulated servers), DSM_DIR/DSM_CONFIG (option files),
// QORV_SIM_CLIENT_LEVEL (the client level it acts as), QORV_CLOCK (test clock), QORV_STANDIN_IO_LOG
// (a file to which each run appends lines "pid start write_bytes wchar" of its own /proc/self/io
// counts so far: a benchmark of the collector takes them out of the collector's figures, which
// count its ended children's too).
#include <fcntl.h>
#include <pthread.h>

#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "standin/client_session.h"
#include "standin/sim_directory.h"

namespace {

// The log is appended to by the exit handler and by a thread every fifth of a second, so that a
// run killed at a timeout has logged nearly all it wrote. Plain C objects: the thread may still
// run while the program ends.
pthread_mutex_t g_log_mu = PTHREAD_MUTEX_INITIALIZER;
const char* g_log_path = nullptr;
long long g_start = 0;  // this run's start time, which tells it from a later run of the same pid
long long g_logged_bytes = -1, g_logged_calls = -1;
bool g_log_done = false;

long long io_field(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  return at ? std::strtoll(at + std::strlen(key), nullptr, 10) : 0;
}

bool read_proc(const char* path, char* buf, size_t size) {
  const int in = ::open(path, O_RDONLY | O_CLOEXEC);
  if (in < 0) return false;
  const ssize_t got = ::read(in, buf, size - 1);
  ::close(in);
  if (got <= 0) return false;
  buf[got] = '\0';
  return true;
}

// The start time in clock ticks: the 22nd field of /proc/self/stat, the 20th after the name.
long long own_start() {
  char stat[1024];
  if (!read_proc("/proc/self/stat", stat, sizeof stat)) return 0;
  const char* p = std::strrchr(stat, ')');
  for (int field = 2; p && field < 22; ++field) p = std::strchr(p + 1, ' ');
  return p ? std::strtoll(p + 1, nullptr, 10) : 0;
}

// Appends the run's counts so far when they changed; with g_log_mu held.
void log_writes() {
  char io[1024];
  if (!read_proc("/proc/self/io", io, sizeof io)) return;
  const long long bytes = io_field(io, "write_bytes:"), calls = io_field(io, "wchar:");
  if (bytes == g_logged_bytes && calls == g_logged_calls) return;
  char line[96];
  const int n = std::snprintf(line, sizeof line, "%ld %lld %lld %lld\n", static_cast<long>(::getpid()), g_start,
                              bytes, calls);
  const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(n));
  ::close(fd);
  g_logged_bytes = bytes;
  g_logged_calls = calls;
}

void log_at_exit() {
  pthread_mutex_lock(&g_log_mu);
  log_writes();
  g_log_done = true;
  pthread_mutex_unlock(&g_log_mu);
}

void* log_every_fifth_second(void*) {
  for (;;) {
    ::usleep(200 * 1000);
    pthread_mutex_lock(&g_log_mu);
    const bool done = g_log_done;
    if (!done) log_writes();
    pthread_mutex_unlock(&g_log_mu);
    if (done) return nullptr;
  }
}

void start_write_log() {
  g_log_path = std::getenv("QORV_STANDIN_IO_LOG");
  if (!g_log_path || !*g_log_path) return;
  g_start = own_start();
  std::atexit(log_at_exit);
  pthread_t t;
  if (pthread_create(&t, nullptr, log_every_fifth_second, nullptr) == 0) pthread_detach(t);
}

}  // namespace

int main(int argc, char** argv) {
  start_write_log();
  std::setlocale(LC_CTYPE, "");
  if (!qorv::platform::init_clock_from_env()) {
    std::fprintf(stderr, "dsmadmc: QORV_CLOCK is malformed\n");
    return 4;
  }
  qorv::standin::ClientEnvironment env;
  for (int i = 1; i < argc; ++i) env.args.emplace_back(argv[i]);
  char exe[PATH_MAX] = {0};
  ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
  std::string self = n > 0 ? std::string(exe, static_cast<size_t>(n)) : std::string(argv[0]);
  auto slash = self.rfind('/');
  env.program_dir = slash == std::string::npos ? "." : self.substr(0, slash);
  env.sim_dir = qorv::standin::sim_dir_from_env();
  if (const char* l = std::getenv("QORV_SIM_CLIENT_LEVEL"); l && *l) env.client_level = l;
  env.interactive_terminal = isatty(0) != 0;
  return qorv::standin::run_client(env);
}
