/*
 * Turns the command line into an instance number and a data folder, and these into the names,
 * ports and paths of ServiceEnv. parse_command_line only judges the text and reports a refusal in
 * the error field; setup_instance fills the environment and creates no folder.
 * ServiceModule::create calls setup_instance early, since the lock and the configuration are found
 * through datapath.
 */
#include "core/service/instance_setup.h"

#include <cctype>
#include <climits>
#include <filesystem>
#include <unistd.h>

namespace qorv::core {

namespace {
// Empty text is no number, so after a true result std::stoi and std::stol have a digit to read.
bool all_digits(const std::string& s) {
  if (s.empty()) return false;
  for (char c : s)
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  return true;
}

// An empty path stays empty; a slash alone would mean the root folder.
std::string with_slash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}
}  // namespace

CommandLine parse_command_line(const std::vector<std::string>& args) {
  CommandLine cl;
  std::vector<std::string> positional;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--data-dir") {
      if (i + 1 >= args.size()) {
        cl.error = "--data-dir needs a folder";
        return cl;
      }
      cl.data_dir = args[++i];
    } else if (a.rfind("--data-dir=", 0) == 0) {
      cl.data_dir = a.substr(11);
    } else if (a == "--help" || a == "-h") {
      cl.help = true;
    } else if (a == "--version") {
      cl.version = true;
    } else if (a.size() > 1 && a[0] == '-' && !all_digits(a.substr(1))) {
      // "-2" does not get here: as a number it goes on to the range check below, which refuses it
      // by value.
      cl.error = "unknown option " + a;
      return cl;
    } else {
      positional.push_back(a);
    }
  }
  if (!positional.empty()) {
    // Only the first word counts: "2 3" runs instance 2, and "x 2" runs instance 1.
    std::string first = positional[0];
    // A leading sign or blanks still make a number, as the Windows original read it.
    std::string digits = first;
    if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) digits = digits.substr(1);
    if (all_digits(digits)) {
      // A longer row of digits could make std::stol throw; LONG_MAX stands for it and fails the
      // range check with either sign.
      long v = digits.size() > 9 ? LONG_MAX : std::stol(digits);
      if (first[0] == '-') v = -v;
      if (v < 1 || v > 3) {
        cl.error = "instance " + first + " is not 1, 2 or 3";
        return cl;
      }
      cl.instance = static_cast<int>(v);
    }
  }
  return cl;
}

std::string usage_text() {
  return "usage: qorvmgr_serv [1|2|3] [--data-dir DIR]\n"
         "       qorvmgr_serv --help | --version\n"
         "Runs collector instance 1, 2 or 3 (default 1) in the foreground; SIGTERM or SIGINT stops it.\n"
         "  --data-dir DIR  the data folder (default: the program's folder, or its instance2/, instance3/)\n"
         "  --help          print this text and end\n"
         "  --version       print the version and end\n";
}

void setup_instance(ServiceEnv& e, int instance, const std::string& apppath, const std::string& data_dir) {
  static const char* names[] = {"qorvane", "qorvane2", "qorvane3"};
  static const int client_ports[] = {1955, 1954, 1953};
  static const int aweb_ports[] = {1950, 1948, 1946};
  static const int cweb_ports[] = {1951, 1949, 1947};
  // Any other number falls back to index 0, so the tables are not read outside their three
  // entries.
  int i = (instance >= 1 && instance <= 3) ? instance - 1 : 0;
  e.instance = i + 1;
  e.service_name = names[i];
  e.client_port = client_ports[i];
  e.default_aweb_port = aweb_ports[i];
  e.default_cweb_port = cweb_ports[i];
  e.aweb_port = aweb_ports[i];
  e.cweb_port = cweb_ports[i];
  e.apppath = with_slash(apppath);
  if (!data_dir.empty()) {
    // A relative folder is tied to the current one: "data/../d" given in /srv becomes "/srv/d/".
    // If that fails, the text is used as given.
    std::error_code ec;
    auto abs = std::filesystem::absolute(data_dir, ec);
    e.datapath = with_slash(ec ? data_dir : abs.lexically_normal().string());
  } else if (i == 0) {
    e.datapath = e.apppath;
  } else {
    e.datapath = e.apppath + "instance" + std::to_string(i + 1) + "/";
  }
  // ServiceModule::create later points this and apppathssl to client/ in the data folder.
  e.builtin_client_dir = e.apppath + "appfiles/";
  e.apppathssl = e.apppath + "appfilesssl/";
  e.message_dir = e.apppath + "messages/";
}

VersionInfo parse_version(const std::string& text) {
  VersionInfo v;
  v.text = text;
  std::string head = text.substr(0, 3);
  std::string digits;
  for (char c : head)
    if (c != '.') digits += c;
  v.shortversion = all_digits(digits) ? std::stoi(digits) : 1;
  static const int weights[] = {1000, 100, 10, 1};
  size_t pos = 0;
  for (int k = 0; k < 4; ++k) {
    size_t dot = text.find('.', pos);
    std::string part = text.substr(pos, dot == std::string::npos ? std::string::npos : dot - pos);
    if (all_digits(part) && part.size() < 9) v.versionnumfull += std::stoi(part) * weights[k];
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
  return v;
}

std::string program_folder() {
  std::error_code ec;
  // The link names the running binary itself, whatever the working directory or the way it was
  // called.
  auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  if (ec) return with_slash(std::filesystem::current_path().string());
  return with_slash(exe.parent_path().string());
}

}  // namespace qorv::core
