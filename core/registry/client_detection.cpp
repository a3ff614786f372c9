// The detection of the client and the kit, the side decision and the environments. Every value
// is a pure function of the facts, so tests give their own.
#include "core/registry/client_detection.h"

#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/registry/client_level.h"
#include "core/text/debug_info.h"
#include "platform/file_store.h"
#include "platform/sys/platform_config.h"
#include "platform/text/cp1252.h"

// The C library's list of "NAME=value" pointers, ended by a null pointer. It is declared outside
// the namespace because inside it the name would stand for another variable.
extern char** environ;

namespace qorv::core {

namespace {

// An empty path stays empty and does not turn into "/", so a folder that was not given can still
// be recognised by the callers.
std::string with_slash(std::string p) {
  if (!p.empty() && p.back() != '/') p += '/';
  return p;
}

// Stops at one character, so the root folder "/" is kept. "/kit/lib64/" becomes "/kit/lib64".
std::string without_slash(std::string p) {
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

// Keeps the final slash: "/opt/ba/bin/dsmadmc" gives "/opt/ba/bin/". A bare name without a folder
// gives an empty string.
std::string folder_of(const std::string& path) {
  size_t cut = path.rfind('/');
  return cut == std::string::npos ? std::string() : path.substr(0, cut + 1);
}

// Traces take internal text; paths are UTF-8 on disk.
std::string shown(const std::string& path) { return platform::utf8_to_cp1252(path); }

// Why the program cannot be run, empty when it can.
std::string run_problem(const std::string& path) {
  // stat follows symbolic links, so a link to a runnable program is accepted. The order of the
  // checks matters for the text: a folder usually passes the access check and has to be turned
  // away before it.
  struct stat st{};
  if (::stat(path.c_str(), &st) != 0) return "it does not exist";
  if (!S_ISREG(st.st_mode)) return "it is not a file";
  if (::access(path.c_str(), X_OK) != 0) return "it may not be run";
  return {};
}

// An entry without "=" comes back whole, because substr takes the rest of the string when find has
// no hit.
std::string env_name(const std::string& entry) { return entry.substr(0, entry.find('=')); }

}  // namespace

ClientFacts machine_client_facts() {
  ClientFacts f;
  platform::PlatformConfig cfg = platform::load_platform_config(env().datapath + platform::kPlatformConfigName);
  f.admin_client = cfg.admin_client;
  f.client_level = cfg.client_level;
  f.kit_version = cfg.kit_version;
  f.kit_tool_dir = cfg.kit_tool_dir;
  f.kit_lib_dir = cfg.kit_lib_dir;
  f.is64 = is64bit();
  f.intdsm = platform::file_exists(env().datapath + "intdsm.txt");
  f.client_dir = with_slash(env().builtin_client_dir);
  for (char** e = environ; e && *e; ++e) f.own_env.emplace_back(*e);
  return f;
}

// Has to run before decide_client_sides and build_environments, which work from the level, folders
// and kit paths set here.
void dosslinit(const ClientFacts& f, ClientSetup& s) {
  // 1.
  trace(">>> dosslinit starting");
  // Starts from an empty setup, so a repeated detection keeps nothing from the one before, such as
  // the folder of a client that has since gone.
  s = ClientSetup{};
  s.detected = true;
  s.ptflevel = "0";
  s.dsmadmcversint = 0;
  s.optflag = false;
  s.builtin_dir = with_slash(f.client_dir);
  s.apppathssl = s.builtin_dir;

  // 2-3. The client named in the configuration stands for the installed client.
  s.admin_client = f.admin_client;
  if (!f.admin_client.empty()) s.client_problem = run_problem(f.admin_client);
  if (!f.admin_client.empty() && s.client_problem.empty()) {
    s.extclientpath = folder_of(f.admin_client);
    s.useextclient = true;
    // The marker file turns the external side off but does not make the client unusable:
    // extclientpath stays set and client_problem empty, while the level stays "0".
    if (f.intdsm) {
      s.useextclient = false;
      s.dsmadmcstatus = "Using builtin 5.2 dsmadmc because file intdsm.txt is present";
      trace(">>> dosslinit " + s.dsmadmcstatus);
    } else {
      s.ptflevel = f.client_level.empty() ? "0" : f.client_level;
      s.dsmadmcversint = dsmadmcversint_of(s.ptflevel);
      s.dsmadmcstatus = "Using external dsmadmc, version " + s.ptflevel;
      trace(">>> dosslinit using external dsmadmc, version " + s.ptflevel);
      trace(fmt::format(">>> dsmadmcversint={}", s.dsmadmcversint));
    }
  } else {
    if (f.admin_client.empty()) {
      s.client_problem = "no administrative client is named in platform.conf (admin_client)";
    } else {
      // The right-hand side is put together before the assignment, so the short reason from
      // run_problem ends up inside the full sentence.
      s.client_problem = "the administrative client " + f.admin_client + " named in platform.conf cannot be run: " +
                         s.client_problem;
    }
    // The second argument is true only when a client is named but cannot be run; having none
    // configured is an ordinary state.
    trace(">>> dosslinit " + shown(s.client_problem), !f.admin_client.empty());
    s.useextclient = false;
    trace(">>> dosslinit could not find external dsmadmc, using builtin 5.2 dsmadmc");
    s.dsmadmcstatus = "Could not find external dsmadmc, using builtin 5.2 dsmadmc";
  }

  // 4. The kit named in the configuration.
  s.gskstatus = 0;
  if (f.kit_version >= 7 && f.kit_version <= 9) {
    // A configured version counts as found even when neither folder is named. The paths then stay
    // empty and no tool command is built below.
    s.gskstatus = 1;
    s.gskversion = f.kit_version;
    trace(fmt::format(">>> dosslinit found version gsk{}", f.kit_version));
    if (!f.kit_lib_dir.empty()) {
      s.gsklibpath = without_slash(f.kit_lib_dir);
      trace(">>> dosslinit libpath 1 : " + shown(s.gsklibpath));
    } else {
      trace(">>> dosslinit could not find gsk libpath");
    }
    if (!f.kit_tool_dir.empty()) {
      s.gskinstallpath = with_slash(f.kit_tool_dir);
      trace(">>> dosslinit installpath 1: " + shown(s.gskinstallpath));
    } else {
      trace(">>> dosslinit could not find gsk installpath");
    }
  } else {
    trace(">>> dosslinit could not find either gsk7 or 8 or 9 the old fashioned way");
    // 5. The kit's usual folder, when the configuration names none.
    const std::string home = with_slash(f.kit_home);
    // The library folder alone decides whether the kit is there. If only bin is missing, the
    // status is still 2, but without an install path and so without a tool command.
    if (!home.empty() && platform::dir_exists(home + "lib64")) {
      s.gskstatus = 2;
      s.gskversion = 8;
      s.gsklibpath = home + "lib64";
      trace(">>> dosslinit libpath 2 : " + shown(s.gsklibpath));
      if (platform::dir_exists(home + "bin")) {
        s.gskinstallpath = home + "bin/";
        trace(">>> dosslinit installpath 2 : " + shown(s.gskinstallpath));
      }
    }
  }

  // 6. The key-database tool.
  // Without its folder the tool is not named at all: it is never looked for in PATH or the
  // working folder.
  if (s.gskstatus > 0 && !s.gskinstallpath.empty()) {
    // For version 9 in "/kit/bin/" on a 64-bit system this gives "/kit/bin/gsk9capicmd_64".
    s.gskcommand = s.gskinstallpath + fmt::format("gsk{}capicmd", s.gskversion) + (f.is64 ? "_64" : "");
  }
  trace(fmt::format(">>> dosslinit gskstatus={} gsk command  : {} ", s.gskstatus, shown(s.gskcommand)));
  trace(">>> dosslinit ended");
}

void decide_client_sides(ClientSetup& s) {
  if (s.useextclient && level_uses_own_optfile(s.ptflevel)) {
    s.optflag = true;
    s.optname = "qorvane.opt";
  } else {
    s.optflag = false;
    s.optname = "dsm.opt";
  }
  // The leading blank lets callers append this to a command line as it is, also when it is empty.
  s.optfilepart = s.optflag ? " -optfile=" + s.optname : std::string();
}

void set_env_value(std::vector<std::string>& env, const std::string& name, const std::string& value) {
  for (auto& e : env) {
    // Compares whole names, so setting PATH does not touch an entry whose name merely starts with
    // PATH.
    if (env_name(e) == name) {
      e = name + "=" + value;
      return;
    }
  }
  env.push_back(name + "=" + value);
}

void sort_env(std::vector<std::string>& env) {
  // Sorting whole entries would let "=" take part in the order: "A1=x" would come before "A=x", as
  // "1" sorts before "=". By name alone, A comes first.
  std::stable_sort(env.begin(), env.end(),
                   [](const std::string& a, const std::string& b) { return env_name(a) < env_name(b); });
}

void build_environments(const std::vector<std::string>& own_env, ClientSetup& s) {
  std::vector<std::string> base;
  // Entries without a name or without "=" are left out. An empty entry fails the first test, so
  // front() is not reached for it.
  for (const auto& e : own_env)
    if (e.find('=') != std::string::npos && e.front() != '=') base.push_back(e);

  s.envblock = base;
  set_env_value(s.envblock, "DSM_DIR", without_slash(s.builtin_dir));
  set_env_value(s.envblock, "DSM_CONFIG", s.builtin_dir + s.optname);
  set_env_value(s.envblock, "DSM_LOG", s.builtin_dir + "log");
  sort_env(s.envblock);

  // Starts as a copy of the finished built-in block, so the three DSM names are replaced here and
  // not added a second time.
  s.sslenvblock = s.envblock;
  set_env_value(s.sslenvblock, "DSM_DIR", without_slash(s.apppathssl));
  set_env_value(s.sslenvblock, "DSM_CONFIG", s.apppathssl + s.optname);
  set_env_value(s.sslenvblock, "DSM_LOG", s.apppathssl + "log");
  std::string path;
  const std::string tools = s.gskinstallpath.empty() ? std::string() : without_slash(s.gskinstallpath);
  if (!tools.empty() && !s.gsklibpath.empty()) {
    path = tools + ":" + s.gsklibpath;
  } else {
    path = tools.empty() ? s.gsklibpath : tools;
  }
  // The kit's folders replace the inherited PATH and do not extend it. With no kit folder known,
  // the inherited value stays.
  if (!path.empty()) set_env_value(s.sslenvblock, "PATH", path);
  if (!s.gsklibpath.empty()) set_env_value(s.sslenvblock, "LD_LIBRARY_PATH", s.gsklibpath);
  sort_env(s.sslenvblock);

  std::string shown_path;
  for (const auto& e : s.sslenvblock)
    if (env_name(e) == "PATH") shown_path = e.substr(5);
  trace("SSL environment PATH has been set to  : " + shown(shown_path));
}

}  // namespace qorv::core
