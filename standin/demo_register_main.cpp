// qorvdemo: demo equipment for `make run`: puts the simulated servers into a collector's server
// table (servrec.dat, passwords in its secrets folder) before the collector first starts; and,
// once it runs, gives it a demo customer when its customer list is empty.
//   qorvdemo --data-dir DIR NAME:ADDRESS:PORT:LEVEL:ADMIN:PASSWORD ...
//   qorvdemo --customer NAME:PASSWORD:SERVER:DOMAINS [--host ADDRESS] [--port N]
// and, for a first look without waiting for the next day's schedule, asks the running collector for
// what its schedule would make: each server's daily report, the consolidated report, an analysis PDF.
//   qorvdemo --show SERVER[,SERVER...] [--host ADDRESS] [--port N]
// For the past days of history that the demo collects on the test clock before its first start:
//   qorvdemo --due DIR YYYY-MM-DD
#include <array>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/wire/protocol_client.h"
#include "core/wire/request_fields.h"

#include "core/base/due_dates.h"
#include "core/base/service_env.h"
#include "core/records/server_record.h"
#include "platform/file_store.h"
#include "platform/sys/instance_store.h"
#include "platform/tdatetime.h"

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

qorv::core::ClientReply ask_collector(const qorv::core::ProtocolClient& client, std::vector<std::string> fields) {
  qorv::core::RequestFields r;
  for (size_t i = 0; i < fields.size(); ++i) r.f[i] = fields[i];
  return client.request(qorv::core::join_request(r), 99, 9);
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
  auto ask = [&](std::vector<std::string> fields) { return ask_collector(client, std::move(fields)); };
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

// What an administrator would ask through the command port on the first day. Each request's
// answer is printed: a refusal is said, never passed over.
int demo_show(const std::string& names, const std::string& host, uint16_t port) {
  using namespace qorv::core;
  ClientOptions o;
  o.host = host;
  o.port = port;
  // The analysis job answers once its PDF is written: give it longer than a page request.
  o.reply_timeout_ms = 300000;
  ProtocolClient client(o);
  ClientReply version;
  for (int i = 0; i < 120; ++i) {
    version = ask_collector(client, {"O", "", "L"});
    if (version.retcode() == 0) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
  }
  if (version.retcode() != 0) {
    std::fprintf(stderr, "qorvdemo: the collector did not answer on port %u\n", port);
    return 1;
  }
  int failed = 0;
  auto say = [&](const char* what, const std::string& server, const ClientReply& r) {
    if (r.retcode() == 0) {
      std::printf("qorvdemo: %s%s%s asked\n", what, server.empty() ? "" : " of ", server.c_str());
    } else {
      ++failed;
      std::fprintf(stderr, "qorvdemo: %s%s%s refused (reply code %d)\n", what, server.empty() ? "" : " of ",
                   server.c_str(), r.retcode());
    }
  };
  auto servers = split(names, ',');
  for (const auto& s : servers) say("the daily report", s, ask_collector(client, {"U", s, "S"}));
  say("the consolidated report", "", ask_collector(client, {"U", "", "W"}));
  // Process, session and pool usage of the last week of the newest server, as a PDF in the report folder.
  const std::string job = "TITLE=First look\r\nREP=2,3,6\r\nSERV=" + servers.back() +
                          "\r\nDATE1=7\r\nDEST=1\r\nORDER=1\r\n";
  say("the analysis report (PDF)", servers.back(), ask_collector(client, {"P", "", "M", "", job}));
  // The estate's totals over the days of history the demo collected, as a chart PDF.
  const std::string trend = "TITLE=First look trend\r\nREP=16,4,5\r\nSERV=" + names +
                            "\r\nDATEMODE=0\r\nDATE1=7\r\nDEST=1\r\n";
  say("the trend report (PDF)", "", ask_collector(client, {"P", "", "F", "", trend}));
  return failed == 0 ? 0 : 1;
}

// The instance's due dates as a collector would hold them on the morning of DAY (yyyy-mm-dd): the
// history and the 30-day grid runs due that day, and each server's report grids three days old, so
// that a collector started on the test clock that morning runs them, and a first report after it
// refreshes its grids.
int demo_due(const std::string& dir, const std::string& day) {
  namespace platform = qorv::platform;
  auto f = split(day, '-');
  const platform::TDateTime d =
      f.size() == 3 ? platform::encode_date(std::atoi(f[0].c_str()), std::atoi(f[1].c_str()), std::atoi(f[2].c_str())) : 0;
  if (d == 0) {
    std::fprintf(stderr, "qorvdemo: %s is not a date yyyy-mm-dd\n", day.c_str());
    return 2;
  }
  platform::InstanceStore key(dir + "/instancekey.txt");
  std::string err;
  std::array<platform::TDateTime, qorv::core::kSlots> dates{};
  dates.fill(d - 3);
  if (!key.load(&err) || !key.write_datetime("next365shot", d + 0.25, &err) ||
      !key.write_datetime("nextevdata", d, &err) ||
      !key.write_binary("lastevgridupdate1", qorv::core::encode_grid_dates(dates), &err)) {
    std::fprintf(stderr, "qorvdemo: cannot write %s/instancekey.txt : %s\n", dir.c_str(), err.c_str());
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace qorv;
  if (argc >= 3 && (std::string(argv[1]) == "--customer" || std::string(argv[1]) == "--show")) {
    std::string host = "127.0.0.1";
    int port = 1955;
    for (int i = 3; i + 1 < argc; i += 2) {
      if (std::string(argv[i]) == "--host") host = argv[i + 1];
      if (std::string(argv[i]) == "--port") port = std::atoi(argv[i + 1]);
    }
    return std::string(argv[1]) == "--customer" ? demo_customer(argv[2], host, static_cast<uint16_t>(port))
                                                : demo_show(argv[2], host, static_cast<uint16_t>(port));
  }
  if (argc == 4 && std::string(argv[1]) == "--due") return demo_due(argv[2], argv[3]);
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
