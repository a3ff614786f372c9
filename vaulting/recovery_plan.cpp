// The recovery plan: fetching the server's recovery files, the macros and the plan text, the
// archive, its mail, print and copy; the two connection tests.
#include "vaulting/recovery_plan.h"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <mutex>
#include <set>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/mail/mail_message.h"
#include "core/mail/mail_setup.h"
#include "core/mail/smtp_client.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/records/settings_record.h"
#include "core/text/tsm_numbers.h"
#include "platform/archive/zip_writer.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "vaulting/vault_module.h"
#include "vaulting/vault_reports.h"
#include "vaulting/vault_slots.h"

namespace qorv::vaulting {

namespace fs = std::filesystem;

namespace {

// Builds a server's recovery plan and offers two tests of the access it depends on.
// `buildrecoveryplan` asks the server for its option file names, fetches the files by FTP, SFTP or
// from a mapped share into the module's folder, and writes volume lists, macros and the plan text
// beside them. It then zips these and, as the vault record's flags say, mails, prints or copies
// the result. Text from the records is Windows-1252 and is converted to UTF-8 for paths and
// transfers. `testftp` and `testwinaccess` use the same path and endpoint helpers, so they
// exercise the settings a real build would use.
const char* const kCertFiles[] = {"cert.crl", "cert.kdb", "cert.rdb", "cert.sth",
                                  "cert256.arm", "cert.arm", "dsmkeydb.kdb", "dsmkeydb.sth"};
const std::string kRule(76, '-');

std::string lower(std::string s) {
  // The cast matters: `tolower` is undefined for negative values, which bytes above 127 become
  // where char is signed.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

std::string slashes(std::string s) {
  std::replace(s.begin(), s.end(), '\\', '/');
  return s;
}

// Servers whose plan is being built; a second plan of one server is refused.
std::mutex g_plans_mu;
// Holds server ids and is touched only under `g_plans_mu`.
std::set<int> g_plans;

// Every line gets a CR LF, the last one too; an empty list gives empty text.
bool save_lines(const std::string& path, const std::vector<std::string>& lines) {
  std::string text;
  for (const auto& l : lines) text += l + "\r\n";
  return platform::save_file_atomic(path, text);
}

// A file that cannot be read counts as one without lines, so callers need no existence check.
std::vector<std::string> file_lines(const std::string& path) {
  auto bytes = platform::read_file(path);
  return bytes ? core::split_text_lines(*bytes) : std::vector<std::string>{};
}

}  // namespace

// Reduces the value to a bare name because callers append it to a configured folder.
// `C:\tsm\volhist.out` becomes `volhist.out`, and `/opt/tsm/devcnfg.out` becomes `devcnfg.out`.
// Trailing blanks and control characters go before the check for dots, so ".. " is refused as
// well.
std::string option_file_name(const std::string& value) {
  std::string s = value;
  const size_t p = s.find_last_of("\\:");
  if (p != std::string::npos) s = s.substr(p + 1);
  const size_t q = s.rfind('/');
  if (q != std::string::npos) s = s.substr(q + 1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.pop_back();
  if (s.empty() || s == "." || s == "..") return {};
  return s;
}

bool is_key_file(const std::string& name) {
  return name == "cert.kdb" || name == "cert.sth" || name == "dsmkeydb.kdb" || name == "dsmkeydb.sth";
}

// Works in three steps: map a share to its mounted folder, resolve the result to a real path, then
// require that path to lie under a configured root. The resolved path is returned, not the text
// that was passed in.
std::optional<std::string> vault_local_folder(const std::string& path, const platform::PlatformConfig& cfg,
                                              std::string* why) {
  std::string p = slashes(platform::cp1252_to_utf8(path));
  if (p.rfind("//", 0) == 0) {
    bool mapped = false;
    for (const auto& [share, folder] : cfg.vault_shares) {
      const std::string s = slashes(share);
      // Shares compare without regard to case and must end at a path separator: `//host/vault`
      // matches `//HOST/vault/plans` but not `//host/vault2`. The first matching entry wins, so
      // the order of `vault_shares` counts when shares nest.
      if (lower(p).rfind(lower(s), 0) == 0 && (p.size() == s.size() || p[s.size()] == '/')) {
        p = folder + p.substr(s.size());
        mapped = true;
        break;
      }
    }
    if (!mapped) {
      if (why) *why = "the share is not mounted under a vault folder of platform.conf : " + path;
      return std::nullopt;
    }
  }
  if (p.empty() || p[0] != '/') {
    if (why) *why = "not an absolute folder : " + path;
    return std::nullopt;
  }
  std::error_code ec;
  // Resolves symbolic links and ".." before the comparison with the roots, so `/vault/../etc` is
  // judged as `/etc`. The last parts of the path need not exist yet.
  const fs::path real = fs::weakly_canonical(p, ec);
  if (ec) {
    if (why) *why = "the folder cannot be resolved : " + path;
    return std::nullopt;
  }
  for (const auto& root : cfg.vault_folders) {
    const fs::path r = fs::weakly_canonical(root, ec);
    // A root that cannot be resolved is passed over; the others can still match.
    if (ec) continue;
    // Compares whole path components, not characters, so root `/vault/a` does not accept
    // `/vault/ab`. The second condition covers a root written with a trailing "/", whose last
    // component is empty.
    auto [ri, pi] = std::mismatch(r.begin(), r.end(), real.begin(), real.end());
    if (ri == r.end() || (std::next(ri) == r.end() && ri->empty())) {
      std::string out = real.string();
      while (out.size() > 1 && out.back() == '/') out.pop_back();
      return out;
    }
  }
  if (why) *why = "the folder is not under a vault folder of platform.conf : " + path;
  return std::nullopt;
}

platform::PlatformConfig vault_platform_config() {
  return platform::load_platform_config(core::env().datapath + platform::kPlatformConfigName);
}

std::string known_hosts_file(const platform::PlatformConfig& cfg) {
  return cfg.sftp_known_hosts.empty() ? core::env().datapath + "secrets/known_hosts" : cfg.sftp_known_hosts;
}

// Returns -1 without touching `list` when the module is not started. The lock is held for the
// whole command, so it cannot overlap other work done under `selectlock_`.
int VaultModule::submit_list(const std::string& cmd, std::vector<std::string>& list) {
  if (!started_) return -1;
  vtrace(tag() + "Submit (list mode) : " + cmd);
  std::lock_guard l(selectlock_);
  return tsm_->submit_list(myid_, cmd, list);
}

// Both names are cleared first, so an option that is missing, unreadable or names no file comes
// back empty. Callers must test for that before building a path.
void VaultModule::getvolhistdevcnfgnames(std::string& devcnfg, std::string& volhist) {
  core::WorkTable g;
  devcnfg.clear();
  volhist.clear();
  auto name_of = [&](const char* option, std::string& out) {
    if (query(std::string("select option_value from options where upper(option_name)='") + option + "'", g) <= 0)
      return;
    out = option_file_name(g.cell(0, 0));
    if (out.empty()) vtrace(std::string("getvolhistdevcnfgnames : the ") + option + " option names no file : " + g.cell(0, 0));
  };
  name_of("DEVCONFIG", devcnfg);
  name_of("VOLUMEHISTORY", volhist);
}

namespace {

// Filled by position in `buildrecoveryplan` and `testftp`; reordering the fields means changing
// both initialisers, and swapped strings would still compile.
struct Access {
  bool unix_host, sftp;
  std::string address, user, password, dir3, share;
};

platform::TransferEndpoint endpoint(const Access& a, const platform::PlatformConfig& cfg) {
  platform::TransferEndpoint ep;
  ep.sftp = a.sftp;
  ep.host = a.address;
  ep.port = a.sftp ? cfg.sftp_port : cfg.ftp_port;
  ep.user = platform::cp1252_to_utf8(a.user);
  ep.password = platform::cp1252_to_utf8(a.password);
  ep.known_hosts = known_hosts_file(cfg);
  // The cap is configured in megabytes and passed in bytes: 64 becomes 67108864.
  ep.max_bytes = cfg.vault_fetch_cap_mb * 1024 * 1024;
  return ep;
}

// `C:\tsm\server1\` with `dsmserv.opt` gives `C:/tsm/server1/dsmserv.opt`; an empty folder gives
// the bare name.
std::string remote_path(const std::string& dir, const std::string& name) {
  std::string d = slashes(platform::cp1252_to_utf8(dir));
  while (d.size() > 1 && d.back() == '/') d.pop_back();
  return d.empty() ? name : d + "/" + name;
}

}  // namespace

// Fetching, writing and mailing each catch their own exceptions, so a failure in one still lets
// the later stages run with what is there. Nothing is returned; the outcome shows in the trace,
// the logs and the files.
void VaultModule::buildrecoveryplan() {
  {
    std::lock_guard l(g_plans_mu);
    if (!g_plans.insert(myid_).second) {
      vtrace("buildrecoveryplan : a recovery plan of this server is being built, this one returns");
      return;
    }
  }
  // Frees the server's id on every way out, exceptions included. It is created only after the
  // insert succeeded, so a refused call does not release the id held by the running one.
  struct Release {
    int id;
    ~Release() {
      std::lock_guard l(g_plans_mu);
      g_plans.erase(id);
    }
  } release{myid_};

  vtrace("Starting buildrecoveryplan");
  const tvaultrec rec = vault_tables().record(myid_);
  const core::tservrec srv = core::servarr().get(myid_);
  const platform::PlatformConfig cfg = vault_platform_config();
  const Access a{rec.flag(29), rec.flag(17), srv.address(), rec.str(1), rec.str(2), rec.str(3), rec.str(4)};
  // The version is held as a number in which 6.1 reads 610.
  const bool old_server = srv.tsmvers < 610;
  const std::string dir = platform::cp1252_to_utf8(mypath_);
  const auto& fset = platform::format_settings();
  const platform::TDateTime now = platform::now();

  std::string devcnfg, volhist;
  getvolhistdevcnfgnames(devcnfg, volhist);
  // The server's own names for the device configuration and volume history are replaced by fixed
  // local ones, which the plan text and the printout rely on. An option without a name adds no
  // entry.
  std::vector<std::pair<std::string, std::string>> files;  // remote, local
  if (!devcnfg.empty()) files.emplace_back(devcnfg, "devcnfg.out");
  if (!volhist.empty()) files.emplace_back(volhist, "volhist.out");
  files.emplace_back("dsmserv.opt", "dsmserv.opt");
  for (const char* c : kCertFiles) {
    if (is_key_file(c) && !cfg.vault_key_files) {
      vtrace(std::string("buildrecoveryplan : ") + c + " is left out, platform.conf does not allow key files");
      std::error_code ec;
      // Also deletes a copy fetched while key files were still allowed, so none stays in the
      // folder.
      fs::remove(dir + c, ec);
      continue;
    }
    files.emplace_back(c, c);
  }

  // Fetching. A file not fetched now keeps the copy of an earlier run: the plan says so.
  std::set<std::string> fresh;
  try {
    if (a.unix_host) {
      platform::TransferSession s(endpoint(a, cfg));
      if (a.sftp) vtrace("Connecting to " + a.address + " using SFTP");
      if (!s.connect(a.sftp ? std::string() : platform::cp1252_to_utf8(a.dir3))) {
        // Ends fetching only: the catch below traces the message and the plan is built from the
        // files already in the folder.
        throw std::runtime_error(platform::utf8_to_cp1252(s.error()));
      }
      if (a.sftp) vtrace("SFTP connection established");
      for (const auto& [remote, local] : files) {
        std::error_code ec;
        // Only FTP deletes the old copy before the transfer. When the connection itself fails this
        // loop is not reached, and earlier copies stay under either protocol.
        if (!a.sftp) fs::remove(dir + local, ec);
        if (s.get(remote_path(a.dir3, remote), dir + local)) {
          fresh.insert(local);
        } else {
          const std::string line = fmt::format("Getftp {} exception on file : {} {}", a.sftp ? "SFTP" : "FTP", remote,
                                               platform::utf8_to_cp1252(s.error()));
          vtrace(line);
          // A file over the cap also goes to the vault log; other failures are only traced.
          if (s.over_cap()) write_vaultlog(line);
        }
      }
    } else {
      std::string why;
      // A share outside the configured folders stops the fetch before any local file is deleted.
      auto folder = vault_local_folder(a.share, cfg, &why);
      if (!folder) throw std::runtime_error(why);
      for (const auto& [remote, local] : files) {
        std::error_code ec;
        fs::remove(dir + local, ec);
        std::string err;
        if (platform::copy_file_whole(*folder + "/" + remote, dir + local, &err, cfg.vault_fetch_cap_mb * 1024 * 1024)) {
          fresh.insert(local);
        } else {
          const std::string line = "File access exception on file : " + remote + " " + platform::utf8_to_cp1252(err);
          vtrace(line);
          // The cap case is recognised by the wording of the error, so this text must stay in step
          // with the message of `copy_file_whole`.
          if (err.find(" is larger than the cap of ") != std::string::npos) write_vaultlog(line);
        }
      }
    }
  } catch (const std::exception& e) {
    vtrace(std::string("buildrecoveryplan : fetching ended : ") + e.what());
  }

  std::vector<std::string> notes;
  for (const auto& [remote, local] : files) {
    struct stat st{};
    // Leaves out what was fetched now and what does not exist; the rest are older copies, dated by
    // their modification time. The notes go into both the plan and the mail.
    if (fresh.count(local) || ::stat((dir + local).c_str(), &st) != 0) continue;
    notes.push_back("Not fetched by this run, from an earlier one : " + local + " of " +
                    platform::format_stamp(platform::from_unix_local(st.st_mtime), fset));
  }
  if (!cfg.vault_key_files)
    notes.emplace_back("The key database and stash files are left out : platform.conf does not allow key files");
  // Declared outside the try because mail and print use them afterwards; they keep whatever was
  // filled in before an exception.
  std::vector<std::string> plan;
  std::string first_line;
  try {
    core::WorkTable g;
    // Database and log volumes of servers before 6.1.
    if (old_server) {
      std::vector<std::string> dbvol, logvol, build;
      const int ndb = query("select copy1_name,alloc_space_mb from dbvolumes", g);
      // The rows are copied out because the next query reuses `g`. A row count of zero or less
      // leaves the list empty.
      std::vector<std::pair<std::string, std::string>> dbs, logs;
      for (int r = 0; r < ndb; ++r) dbs.emplace_back(g.cell(0, r), g.cell(1, r));
      const int nlog = query("select copy1_name,alloc_space_mb from logvolumes", g);
      for (int r = 0; r < nlog; ++r) logs.emplace_back(g.cell(0, r), g.cell(1, r));
      auto mb = [](const std::string& v) { return std::to_string(core::mystrtoint(v)); };
      // Windows lines carry the size, as in `"d:\tsm\db1.dsm" 1024`. On Unix the line holds only
      // the quoted name, and the size goes into the `dsmfmt` command of the script.
      for (const auto& [n, s] : dbs) dbvol.push_back("\"" + n + "\"" + (a.unix_host ? "" : " " + mb(s)));
      for (const auto& [n, s] : logs) logvol.push_back("\"" + n + "\"" + (a.unix_host ? "" : " " + mb(s)));
      if (a.unix_host) {
        // The comma operator makes both calls the loop body, so each volume gives two lines:
        // remove the old file, then format it anew.
        for (const auto& [n, s] : dbs) build.push_back("rm " + n), build.push_back("./dsmfmt -db " + n + " " + mb(s));
        for (const auto& [n, s] : logs) build.push_back("rm " + n), build.push_back("./dsmfmt -log " + n + " " + mb(s));
        // Logs come before databases: two log and three database volumes give `format 2
        // file:logvol.txt 3 file:dbvol.txt`. Each count must match the number of lines in the file
        // named after it.
        build.push_back(fmt::format("./dsmserv format {} file:logvol.txt {} file:dbvol.txt", logs.size(), dbs.size()));
      } else {
        for (const auto& [n, s] : dbs) build.push_back("erase " + n);
        for (const auto& [n, s] : logs) build.push_back("erase " + n);
        build.push_back(
            fmt::format("..\\server\\dsmserv format {} file:logvol.txt {} file:dbvol.txt", logs.size(), dbs.size()));
      }
      save_lines(dir + "dbvol.txt", dbvol);
      save_lines(dir + "logvol.txt", logvol);
      save_lines(dir + "build_dbandlog.txt", build);
    }
    // The macros.
    std::vector<std::string> mac;
    // The location decides the macro: volumes without one are listed as destroyed, and those whose
    // location begins with OFFSITE are set to read-only below, with the location cleared. Volumes
    // at any other location appear in neither file.
    const int nd = query("select volume_name from volumes where location is NULL or location=''", g);
    for (int r = 0; r < nd; ++r) mac.push_back("upd vol \"" + g.cell(0, r) + "\" acc=des");
    save_lines(dir + "mark_destroyed.mac", mac);
    mac.clear();
    const int nr = query("select volume_name from volumes where location like 'OFFSITE%'", g);
    for (int r = 0; r < nr; ++r) mac.push_back("upd vol \"" + g.cell(0, r) + "\" acc=reado loc=''");
    save_lines(dir + "mark_readonly.mac", mac);
    mac.clear();
    // Cell 0 is the volume and cell 1 its pool, the reverse of the order in the command. Volume
    // `/tsm/disk1.dsm` of pool DISKPOOL with 2048 MB becomes `define vol DISKPOOL
    // "/tsm/disk1.dsm_new" w=y f=2048`.
    const int nk = query("select volume_name,stgpool_name,est_capacity_mb from volumes where devclass_name='DISK'", g);
    for (int r = 0; r < nk; ++r)
      mac.push_back("define vol " + g.cell(1, r) + " \"" + g.cell(0, r) + "_new\" w=y f=" +
                    std::to_string(core::mystrtoint(g.cell(2, r))));
    save_lines(dir + "build_diskvol.mac", mac);
    mac.clear();
    const int np = query("select stgpool_name from stgpools where pooltype='PRIMARY'", g);
    for (int r = 0; r < np; ++r) mac.push_back("restore stg " + g.cell(0, r));
    save_lines(dir + "restore_stg.mac", mac);

    // The plan text.
    const std::string d = a.unix_host ? a.dir3 : a.share;
    const std::string prefix = a.unix_host ? "./" : "..\\server\\";
    first_line = "RECOVERY PLAN FOR " + name_ + " BUILT " + platform::format_stamp(now, fset);
    plan = {first_line, kRule, "ISP was installed in : " + d, "Install ISP normally in the same directory and initialize it",
            kRule, "Copy all saved recovery files to : " + d, kRule, "Change directory to : " + d};
    // The notes go directly under the title, ahead of the first rule, so a reader sees stale or
    // omitted files before the steps.
    plan.insert(plan.begin() + 1, notes.begin(), notes.end());
    if (old_server) {
      if (a.unix_host) {
        plan.emplace_back("Issue command : \"chmod 777 build_dbandlog.txt\"");
        plan.emplace_back("Issue command : \"./build_dbandlog.txt\"");
      } else {
        plan.emplace_back("Issue command : \"ren build_dbandlog.txt build_dbandlog.cmd\"");
        plan.emplace_back("Issue command : \"build_dbandlog.cmd\"");
      }
    }
    // A "-" in this list stands for a rule line.
    for (const char* l :
         {"-", "Update devcnfg.out with new devices if the hardware environment differs from", "the old environment", "-",
          "If the newest available DB backup is a snapshot backup, issue :"})
      plan.emplace_back(std::string(l) == "-" ? kRule : l);
    plan.push_back("   \"" + prefix + "dsmserv restore db todate=today s=dbs\"");
    plan.emplace_back("If the newest available DB backup is not a snapshot backup, issue :");
    plan.push_back("   \"" + prefix + "dsmserv restore db todate=today\"");
    plan.push_back(kRule);
    plan.emplace_back("Start the ISP server");
    plan.push_back(kRule);
    // Each row is a macro file and a phrase in two halves: the first ends one plan line, the
    // second forms the next.
    const char* macros[][3] = {{"mark_destroyed.mac", "volumes that", "were actually destroyed"},
                               {"mark_readonly.mac", "volumes that", "were retrieved from the vault"},
                               {"build_diskvol.mac", "disk volumes", "that you want to rebuild"},
                               {"restore_stg.mac", "storage pools", "that you want to rebuild"}};
    for (const auto& m : macros) {
      plan.push_back(std::string("Edit the file \"") + m[0] + "\" and make sure it reflects the " + m[1]);
      plan.emplace_back(m[2]);
      plan.push_back(std::string("From an ISP command prompt issue : \"macro ") + m[0] + "\"");
      plan.push_back(kRule);
    }
    plan.emplace_back("Reregister your licenses :");
    plan.emplace_back(" ");
    std::vector<std::string> out;
    submit_list("q lic", out);
    for (auto& l : out) plan.push_back(std::move(l));
    plan.emplace_back(" ");
    // Moving the strings out leaves the emptied elements in the vector, so it is cleared before
    // the next command.
    out.clear();
    submit_list("q sys", out);
    for (auto& l : out) plan.push_back(std::move(l));
    save_lines(dir + "recoveryplan.txt", plan);

    // The archive.
    std::vector<std::pair<std::string, std::string>> entries = {{dir + "recoveryplan.txt", "recoveryplan.txt"}};
    std::vector<std::string> names;
    for (const auto& [remote, local] : files) names.push_back(local);
    if (old_server)
      for (const char* n : {"dbvol.txt", "logvol.txt", "build_dbandlog.txt"}) names.emplace_back(n);
    for (const char* n : {"mark_destroyed.mac", "mark_readonly.mac", "build_diskvol.mac", "restore_stg.mac"})
      names.emplace_back(n);
    // Fetched files may be missing, so only those present are packed; copies kept from an earlier
    // run are included.
    for (const auto& n : names)
      if (platform::file_exists(dir + n)) entries.emplace_back(dir + n, n);
    std::string err;
    if (!platform::write_zip(dir + "recoveryplanfiles.zip", entries, &err)) throw std::runtime_error(err);
  } catch (const std::exception& e) {
    vtrace(std::string("Recoveryplan exception : ") + e.what());
  }
  const std::string zip = dir + "recoveryplanfiles.zip";
  const bool have_zip = platform::file_exists(zip);

  if (rec.flag(31)) {
    vtrace("Buildrecoveryplan collecting data for mailing");
    const std::string to = rec.str(8);
    try {
      core::MailMessage msg;
      msg.from_address = msg.reply_to = core::setrec().str(core::tsetrec::kSender);
      msg.from_name = "Qorvane vaulting";
      // The comma keeps the last address of one field apart from the first of the other.
      for (const auto& r : report_addresses(rec.str(7) + "," + rec.str(8))) msg.recipients.push_back(r);
      msg.subject = "Recovery plan for " + name_ + " at " +
                    platform::format_datetime(fset.short_date_format, now, fset);
      msg.content_type = "text/plain";
      msg.multipart = true;  // also when no zip file could be made
      msg.body = first_line + ", all data is in the attached zip file";
      for (const auto& n : notes) msg.body += "\r\n" + n;
      if (have_zip) msg.attachments.push_back({zip, "recoveryplanfiles.zip", "application/zip"});
      core::SmtpClient client;
      core::setupmail(client);
      std::string err;
      // Thrown so that a refused send and an exception end in the same trace and mail log entries.
      if (!client.send(msg, &err)) throw std::runtime_error(err);
      core::maillog("Recovery plan for " + name_ + " was sent successfully to : " + to);
    } catch (const std::exception& e) {
      vtrace(std::string("Recovery plan E-mail send exception : ") + e.what());
      core::maillog("Recovery plan for " + name_ + " had error sending to : " + to + ", error=" + e.what());
    }
  }
  if (rec.flag(30)) {
    // A copy, so the file contents added for printing do not alter the plan itself.
    std::vector<std::string> lines = plan;
    for (const char* n : {"dsmserv.opt", "volhist.out", "devcnfg.out", "dbvol.txt", "logvol.txt", "build_dbandlog.txt",
                          "mark_destroyed.mac", "mark_readonly.mac", "build_diskvol.mac", "restore_stg.mac"}) {
      std::string up = n;
      for (char& c : up) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      // The heading is printed even when the file is missing or empty, so a gap shows on paper.
      lines.push_back(">>>>>>>>  " + up + "  <<<<<<<<<<");
      for (auto& l : file_lines(dir + n)) lines.push_back(std::move(l));
    }
    printanylist("Recovery plan for " + name_, lines, false);
  }
  if (rec.flag(19) && have_zip) {
    std::string why;
    // The copy folder must pass the same check against the configured roots as the source share.
    auto folder = vault_local_folder(rec.str(10), cfg, &why);
    if (!folder) {
      vtrace("buildrecoveryplan : the archive is not copied : " + why);
    } else {
      // In this format "nn" is the minutes, since "mm" is the month. The stamp is twelve digits
      // from year to minute, so one server's archives sort by time, and two copies within one
      // minute share a name.
      const std::string target = *folder + "/recoveryplan_" + platform::cp1252_to_utf8(name_) + "_" +
                                 platform::format_datetime("yyyymmddhhnn", now, fset) + ".zip";
      std::string err;
      if (!platform::copy_file_whole(zip, target, &err))
        vtrace("buildrecoveryplan : the archive could not be copied : " + platform::utf8_to_cp1252(err));
    }
  }
  vtrace("Ended buildrecoveryplan");
}

// Reports its steps in `list` and stops at the first failure. The files are fetched under the
// local names that `buildrecoveryplan` uses, so a test replaces the copies in the module's folder.
void VaultModule::testftp(std::vector<std::string>& list) {
  vtrace("Starting testftp");
  std::string devcnfg, volhist;
  getvolhistdevcnfgnames(devcnfg, volhist);
  list.clear();
  const tvaultrec rec = vault_tables().record(myid_);
  const core::tservrec srv = core::servarr().get(myid_);
  const platform::PlatformConfig cfg = vault_platform_config();
  const Access a{true, rec.flag(17), srv.address(), rec.str(1), rec.str(2), rec.str(3), rec.str(4)};
  const std::string dir = platform::cp1252_to_utf8(mypath_);
  const std::vector<std::pair<std::string, std::string>> tries = {
      {"dsmserv.opt", "dsmserv.opt"}, {devcnfg, "devcnfg.out"}, {volhist, "volhist.out"}};
  platform::TransferSession s(endpoint(a, cfg));
  if (a.sftp) {
    list.emplace_back("Testing SFTP connection");
    vtrace("Connecting to " + a.address + " using SFTP");
    try {
      if (!s.connect()) throw std::runtime_error(platform::utf8_to_cp1252(s.error()));
      vtrace("SFTP connection established");
      for (const auto& [remote, local] : tries) {
        // Checked before the transfer, since an empty name would make the remote path point at the
        // folder.
        if (remote.empty()) throw std::runtime_error("the server names no such option file");
        vtrace("trying to get : " + remote_path(a.dir3, remote));
        if (!s.get(remote_path(a.dir3, remote), dir + local))
          throw std::runtime_error(platform::utf8_to_cp1252(s.error()));
        list.push_back(remote + " fetched OK");
      }
      list.emplace_back("FTP connection test is OK");
    } catch (const std::exception& e) {
      list.push_back(std::string("SFTP connection failed with message [") + e.what() + "]");
    }
  } else {
    list.emplace_back("Testing FTP connection");
    try {
      if (!s.connect()) throw std::runtime_error(platform::utf8_to_cp1252(s.error()));
      list.emplace_back("connected OK");
      // The second connect passes the folder, so the lines in `list` show whether the login or the
      // change of folder failed.
      if (!s.connect(platform::cp1252_to_utf8(a.dir3))) throw std::runtime_error(platform::utf8_to_cp1252(s.error()));
      list.emplace_back("changedir OK");
      for (const auto& [remote, local] : tries) {
        if (remote.empty()) throw std::runtime_error("the server names no such option file");
        if (!s.get(remote_path(a.dir3, remote), dir + local))
          throw std::runtime_error(platform::utf8_to_cp1252(s.error()));
        list.push_back(remote + " fetched OK");
      }
      list.emplace_back("FTP connection test is OK");
    } catch (const std::exception& e) {
      list.emplace_back(e.what());
      // The FTP branch leaves here on failure, without the closing trace line that a failed SFTP
      // test still writes.
      return;
    }
  }
  vtrace("Ended va_testftp");
}

// Reads the three files through the mapped share and keeps nothing: unlike `testftp` it writes no
// local copy. The first failure ends the test, and its message becomes the last line of `list`.
void VaultModule::testwinaccess(std::vector<std::string>& list) {
  vtrace("Starting testwinaccess");
  list.clear();
  list.emplace_back("Testing Windows access connection");
  try {
    std::string devcnfg, volhist;
    getvolhistdevcnfgnames(devcnfg, volhist);
    const tvaultrec rec = vault_tables().record(myid_);
    std::string why;
    const platform::PlatformConfig cfg = vault_platform_config();
    auto folder = vault_local_folder(rec.str(4), cfg, &why);
    if (!folder) throw std::runtime_error(why);
    const long long cap = cfg.vault_fetch_cap_mb * 1024 * 1024;
    for (const auto& name : {std::string("dsmserv.opt"), devcnfg, volhist}) {
      if (name.empty()) throw std::runtime_error("the server names no such option file");
      // Asks for one byte more than the cap to tell a full file from one too large: with a cap of
      // 1048576 bytes, a file of that size passes and one of 1048577 is refused, without reading a
      // huge file whole.
      const auto text = platform::read_file(*folder + "/" + name, static_cast<size_t>(cap) + 1);
      if (!text) throw std::runtime_error("cannot read " + name);
      if (static_cast<long long>(text->size()) > cap)
        throw std::runtime_error(fmt::format("{} is larger than the cap of {} bytes", name, cap));
      list.push_back(name + " fetched OK");
    }
    list.emplace_back("Windows access connection test is OK");
  } catch (const std::exception& e) {
    list.emplace_back(e.what());
    vtrace(std::string("Win access exception : ") + e.what());
  }
  vtrace("Ended testwinaccess");
}

}  // namespace qorv::vaulting
