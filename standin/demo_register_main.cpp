// qorvdemo: demo equipment for `make run`: puts the simulated servers into a collector's server
// table (servrec.dat, passwords in its secrets folder) before the collector first starts; and,
// once it runs, gives it a demo customer when its customer list is empty.
//   qorvdemo --data-dir DIR NAME:ADDRESS:PORT:LEVEL:ADMIN:PASSWORD ...
//   qorvdemo --customer NAME:PASSWORD:SERVER:DOMAINS [--host ADDRESS] [--port N]
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"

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

// The customer list through the command port: kept when it has an entry, else the one entry
// written with P/B, as an administration client would.
int demo_customer(const std::string& entry, const std::string& host, uint16_t port) {
  using namespace qorv::core;
  auto f = split(entry, ':');
  if (f.size() != 4 || f[0].empty() || f[1].empty()) {
    std::fprintf(stderr, "qorvdemo: %s is not NAME:PASSWORD:SERVER:DOMAINS\n", entry.c_str());
    return 2;
  }
  ClientOptions o;
  o.host = host;
  o.port = port;
  ProtocolClient client(o);
  auto ask = [&](std::vector<std::string> fields) {
    RequestFields r;
    for (size_t i = 0; i < fields.size(); ++i) r.f[i] = fields[i];
    return client.request(join_request(r), 99, 9);
  };
  // The collector opens its port after its start delay.
  ClientReply list;
  for (int i = 0; i < 120; ++i) {
    list = ask({"O", "", "B"});
    if (list.retcode() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (list.retcode() != 0) {
    std::fprintf(stderr, "qorvdemo: the collector did not answer on port %u\n", port);
    return 1;
  }
  const std::string text = list.text();
  if (text.find_first_not_of(std::string(" \r\n\t\0", 5)) != std::string::npos) {
    std::printf("qorvdemo: the customer list is kept (customerlist.txt)\n");
    return 0;
  }
  const std::string line = f[0] + "\xA4" "1" + f[1] + "\xA4" "2" + f[2] + "\xA4" "3" + f[3] + "\r\n";
  if (ask({"P", "", "B", line}).retcode() != 0) {
    std::fprintf(stderr, "qorvdemo: the collector did not take the customer list\n");
    return 1;
  }
  std::printf("qorvdemo: customer %s (password %s) of %s, domain(s) %s\n", f[0].c_str(), f[1].c_str(), f[2].c_str(),
              f[3].c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qorv;
  if (argc >= 3 && std::string(argv[1]) == "--customer") {
    std::string host = "127.0.0.1";
    int port = 1955;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--host") host = argv[i + 1];
      if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
    }
    return demo_customer(argv[2], host, static_cast<uint16_t>(port));
  }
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
