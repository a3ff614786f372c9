// The stand-in administrative client program, installed as `dsmadmc` for tests and `make run`.
// Environment: QORV_SIM_DIR (the simulated servers), DSM_DIR/DSM_CONFIG (option files),
// QORV_SIM_CLIENT_LEVEL (the client level it acts as), QORV_CLOCK (test clock), QORV_STANDIN_IO_LOG
// (a file to which each run appends lines "write_bytes wchar" of its own /proc/self/io counts, each
// what it wrote since its last line: a benchmark of the collector takes them out of the
// collector's figures, which count its ended children's too).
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

// The write counts already logged; the log is appended to by the exit handler and a thread that
// logs every fifth of a second, so that a run killed at a timeout has logged nearly all it wrote.
// Plain C objects: the thread may still run while the program ends.
pthread_mutex_t g_log_mu = PTHREAD_MUTEX_INITIALIZER;
const char* g_log_path = nullptr;
long long g_logged_bytes = 0, g_logged_calls = 0;
bool g_log_done = false;

long long io_field(const char* text, const char* key) {
  const char* at = std::strstr(text, key);
  return at ? std::strtoll(at + std::strlen(key), nullptr, 10) : 0;
}

// Appends what was written since the last line (this one's own write goes in the next); with
// g_log_mu held.
void log_writes_since_last() {
  char io[1024];
  const int in = ::open("/proc/self/io", O_RDONLY | O_CLOEXEC);
  if (in < 0) return;
  const ssize_t got = ::read(in, io, sizeof io - 1);
  ::close(in);
  if (got <= 0) return;
  io[got] = '\0';
  const long long bytes = io_field(io, "write_bytes:"), calls = io_field(io, "wchar:");
  if (bytes == g_logged_bytes && calls == g_logged_calls) return;
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%lld %lld\n", bytes - g_logged_bytes, calls - g_logged_calls);
  const int fd = ::open(g_log_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(n));
  ::close(fd);
  g_logged_bytes = bytes;
  g_logged_calls = calls;
}

void log_at_exit() {
  pthread_mutex_lock(&g_log_mu);
  log_writes_since_last();
  g_log_done = true;
  pthread_mutex_unlock(&g_log_mu);
}

void* log_every_fifth_second(void*) {
  for (;;) {
    ::usleep(200 * 1000);
    pthread_mutex_lock(&g_log_mu);
    const bool done = g_log_done;
    if (!done) log_writes_since_last();
    pthread_mutex_unlock(&g_log_mu);
    if (done) return nullptr;
  }
}

void start_write_log() {
  g_log_path = std::getenv("QORV_STANDIN_IO_LOG");
  if (!g_log_path || !*g_log_path) return;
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
