// What the instance number decides (service name, ports, data folder) and the version values
// compiled into the program.
#pragma once
#include <optional>
#include <string>
#include <vector>

#include "core/base/service_env.h"

namespace qorv::core {

struct CommandLine {
  int instance = 1;
  std::string data_dir;  // --data-dir, empty when not given
  std::string error;     // set when the line is refused
  bool help = false;     // --help (or -h): print the usage and end, touching nothing
  bool version = false;  // --version: print the version and end, touching nothing
};

// qorvmgr_serv [instance] [--data-dir DIR]: a missing or non-numeric first parameter runs
// instance 1; a number other than 1, 2 or 3 is refused, and so is any option the program does
// not know (a word beginning with "-" that is not a number).
CommandLine parse_command_line(const std::vector<std::string>& args);

// The usage text of --help and of a refused line.
std::string usage_text();

// Fills the instance's values of env: service name, client port, default portal ports, apppath
// (given, with a trailing "/") and datapath (data_dir when given, else apppath or its
// "instance2/" / "instance3/").
void setup_instance(ServiceEnv& env, int instance, const std::string& apppath, const std::string& data_dir);

struct VersionInfo {
  std::string text;
  int shortversion = 1;
  int versionnumfull = 0;
};
// "6.3.0.23" gives 63 and 6323; the short version is 1 when the first three characters without
// the point are not a number.
VersionInfo parse_version(const std::string& text);

// The folder of the running program, with a trailing "/".
std::string program_folder();

}  // namespace qorv::core
