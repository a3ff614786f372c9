// qorvdemo: demo equipment for `make run`: puts the simulated servers into a collector's server
// table (servrec.dat, passwords in its secrets folder) before the collector first starts.
//   qorvdemo --data-dir DIR NAME:ADDRESS:PORT:LEVEL:ADMIN:PASSWORD ...
#include <cstdio>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "platform/file_store.h"

namespace {

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out(1);
  for (char c : s) {
    if (c == sep)
      out.emplace_back();
    else
      out.back() += c;
  }
  return out;
}

// "8.1.10.0" as the server record keeps it: version x 100 + release x 10 + modification.
int tsmvers_of(const std::string& level) {
  auto p = split(level, '.');
  int v[3] = {0, 0, 0};
  for (size_t i = 0; i < 3 && i < p.size(); ++i) v[i] = std::atoi(p[i].c_str());
  return v[0] * 100 + v[1] * 10 + v[2];
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qorv;
  std::string dir;
  std::vector<std::string> servers;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--data-dir" && i + 1 < argc)
      dir = argv[++i];
    else
      servers.push_back(a);
  }
  if (dir.empty() || servers.empty() || servers.size() > core::kSlots) {
    std::fprintf(stderr, "usage: qorvdemo --data-dir DIR NAME:ADDRESS:PORT:LEVEL:ADMIN:PASSWORD ...\n");
    return 2;
  }
  if (dir.back() != '/') dir += '/';
  core::env().datapath = dir;
  if (platform::file_exists(dir + "servrec.dat")) {
    std::printf("qorvdemo: %sservrec.dat kept\n", dir.c_str());
    return 0;
  }
  for (int s = 0; s < core::kSlots; ++s) core::initservrec(s);
  for (size_t i = 0; i < servers.size(); ++i) {
    auto f = split(servers[i], ':');
    if (f.size() != 6) {
      std::fprintf(stderr, "qorvdemo: %s is not NAME:ADDRESS:PORT:LEVEL:ADMIN:PASSWORD\n", servers[i].c_str());
      return 2;
    }
    core::tservrec r = core::servarr().get(static_cast<int>(i));
    r.inuse = true;
    r.con = {f[1], f[0], f[4], f[5]};
    r.port = f[2];
    r.tsmvers = tsmvers_of(f[3]);
    r.desc = "Simulated server (stand-in)";
    core::servarr().set(static_cast<int>(i), r);
  }
  if (!core::saveservers()) {
    std::fprintf(stderr, "qorvdemo: cannot write %sservrec.dat\n", dir.c_str());
    return 1;
  }
  std::printf("qorvdemo: %zu servers written to %sservrec.dat\n", servers.size(), dir.c_str());
  return 0;
}
