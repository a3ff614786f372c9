// The stand-in administrative client program, installed as `dsmadmc` for tests and `make run`.
// Environment: QORV_SIM_DIR (the simulated servers), DSM_DIR/DSM_CONFIG (option files),
// QORV_SIM_CLIENT_LEVEL (the client level it acts as), QORV_CLOCK (test clock), QORV_STANDIN_IO_LOG
// (a file to which each run appends its own /proc/self/io write counts: a benchmark of the
// collector takes them out of the collector's figures, which count its ended children's too).
#include <fcntl.h>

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

void log_own_writes() {
  const char* path = std::getenv("QORV_STANDIN_IO_LOG");
  if (!path || !*path) return;
  long long wchar = 0, write_bytes = 0;
  if (FILE* f = std::fopen("/proc/self/io", "r")) {
    char key[64];
    long long v = 0;
    while (std::fscanf(f, "%63s %lld", key, &v) == 2) {
      if (std::strcmp(key, "wchar:") == 0) wchar = v;
      if (std::strcmp(key, "write_bytes:") == 0) write_bytes = v;
    }
    std::fclose(f);
  }
  char line[64];
  const int n = std::snprintf(line, sizeof line, "%lld %lld\n", write_bytes, wchar);
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) return;
  [[maybe_unused]] const ssize_t written = ::write(fd, line, static_cast<size_t>(n));
  ::close(fd);
}

}  // namespace

int main(int argc, char** argv) {
  std::atexit(log_own_writes);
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
