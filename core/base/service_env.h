// Process-wide values the service module sets at create and every component reads.
#pragma once
#include <atomic>
#include <string>

#include "platform/tdatetime.h"

namespace qorv::core {

constexpr int kSlots = 31;

struct ServiceEnv {
  int instance = 1;
  std::string service_name = "qorvane";
  int client_port = 1955;
  int default_aweb_port = 1950;
  int default_cweb_port = 1951;
  std::string apppath;             // folder of the running program, trailing "/"
  std::string datapath;            // data folder, trailing "/"
  std::string builtin_client_dir;  // apppath + "appfiles/"
  std::string apppathssl;          // apppath + "appfilesssl/" or the external client's folder
  std::string message_dir;         // apppath + "messages/"
  std::string versiontext = "x.x.x.x";
  int shortversion = 1;
  int versionnumfull = 0;
  platform::TDateTime start_time = 0;
  platform::TDateTime build_date = 0;
  int aweb_port = 1950;  // current portal ports, taken from the settings
  int cweb_port = 1951;
};

ServiceEnv& env();

// Worker threads count themselves in and out.
std::atomic<int>& active_threads();
std::atomic<int>& client_connections();

}  // namespace qorv::core
