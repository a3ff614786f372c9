// The stand-in administrative client program, installed as `dsmadmc` for tests and `make run`.
// Environment: QORV_SIM_DIR (the simulated servers), DSM_DIR/DSM_CONFIG (option files),
// QORV_SIM_CLIENT_LEVEL (the client level it acts as), QORV_CLOCK (test clock).
#include <climits>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <unistd.h>
#include <vector>

#include "platform/clock.h"
#include "standin/client_session.h"
#include "standin/sim_directory.h"

int main(int argc, char** argv) {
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
