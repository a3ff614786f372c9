// The vendor list upload.
#include "vaulting/vendor_upload.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/protocol/file_policy.h"
#include "core/records/record_lists.h"
#include "core/records/settings_record.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/ftp/file_transfer.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"
#include "vaulting/recovery_plan.h"
#include "vaulting/vendor_list.h"

namespace qorv::vaulting {

namespace {

// Sends the movement list to the vendor, one remote file per customer, and keeps a register of
// local copies. An upload works on a snapshot of the list, groups its lines by the text before the
// first comma and appends each group remotely; after that it saves a copy, makes a register entry
// and notes the places of the lines. A failure ends the loop but not the closing steps, so
// customers already sent still leave the list. The two name checks decide which text from lines
// and register may become part of a file name.
constexpr size_t kKeptUploads = 35;
// The settings' placeholder for a vendor host that was never set.
constexpr const char* kPlaceholderHost = "ftp.example.com";

std::mutex g_upload_mu;

// With no comma, find gives npos and the whole line counts as the customer number.
std::string first_field(const std::string& line) { return line.substr(0, line.find(',')); }

std::string save_text(const std::vector<std::string>& lines) {
  std::string t;
  for (const auto& l : lines) t += l + "\r\n";
  return t;
}

}  // namespace

bool is_plain_customer(const std::string& c) {
  if (c.empty() || c == "." || c == ".." || c.size() > 64) return false;
  // The parameter is unsigned char because isalnum is undefined for negative values, which a plain
  // char above 127 can have.
  return std::all_of(c.begin(), c.end(), [](unsigned char ch) {
    return std::isalnum(ch) || ch == '_' || ch == '-' || ch == '.';
  });
}

bool is_vendor_report_name(const std::string& given) {
  const std::string head = "Iron_Mountain_report_", tail = ".txt";
  // A second copy of the same minute carries "-<n>" before ".txt".
  std::string name = given;
  if (name.size() > tail.size() && name.compare(name.size() - tail.size(), tail.size(), tail) == 0) {
    // Walks back over the digits before ".txt". For "..._202612160600-2.txt" it stops after the
    // dash and "-2" is cut out; "-0" or a bare "-" stays in, and the digit check on the stamp then
    // fails.
    size_t dash = name.size() - tail.size();
    while (dash > 0 && std::isdigit(static_cast<unsigned char>(name[dash - 1]))) --dash;
    if (dash > 0 && dash < name.size() - tail.size() && name[dash - 1] == '-' && name[dash] != '0')
      name = name.substr(0, dash - 1) + tail;
  }
  // At least one customer character, "_", 12 digits and ".txt" must follow the head, 39 characters
  // in all. This also keeps the unsigned subtractions below from wrapping.
  if (name.size() < head.size() + 1 + 1 + 12 + tail.size() || name.rfind(head, 0) != 0 ||
      name.compare(name.size() - tail.size(), tail.size(), tail) != 0)
    return false;
  const std::string stamp = name.substr(name.size() - tail.size() - 12, 12);
  if (!std::all_of(stamp.begin(), stamp.end(), [](unsigned char ch) { return std::isdigit(ch); })) return false;
  if (name[name.size() - tail.size() - 13] != '_') return false;
  // What lies between the head and "_<stamp>.txt": a 40-character name leaves 40 - 21 - 4 - 13 = 2
  // characters, such as "12".
  return is_plain_customer(name.substr(head.size(), name.size() - head.size() - tail.size() - 13));
}

bool add_vendor_file(const std::string& name) {
  std::string why;
  auto path = core::client_file("T/C", "", name, &why);
  if (!path) {
    core::trace("110 T/C refused : " + why);
    return false;
  }
  auto bytes = platform::read_file(*path);
  if (!bytes) return false;
  for (const auto& l : core::split_text_lines(*bytes)) add_vendor_line(l);
  return true;
}

// The early returns (upload running, empty list, no host) come before anything is changed, so
// list, register and copies stay as they were.
void send_iron_mountain() {
  // Held until the function returns, because runs share ironmtemp.txt and the register, and the
  // places found in one run would be wrong after another had removed lines.
  std::unique_lock one(g_upload_mu, std::try_to_lock);
  if (!one.owns_lock()) {
    core::trace("110 send_iron_mountain : an upload is running, this one returns");
    return;
  }
  core::trace("110 send_iron_mountain starting");
  auto list = vendor_list_file();
  // The places collected below are indexes into this snapshot. Lines appended to the list during
  // the upload come after them and wait for the next run.
  const std::vector<std::string> copy = list ? list->get() : std::vector<std::string>{};
  if (copy.empty()) {
    core::trace("110 send_iron_mountain exiting, there is no data");
    return;
  }
  core::trace("110 send_iron_mountain, we have data to send");
  const core::tsetrec set = core::setrec().get();
  const std::string host = set.vendor_ftp_host();
  if (host.size() < 2 || host == kPlaceholderHost) {
    core::trace("110 send_iron_mountain : no vendor host is set, nothing is sent");
    return;
  }
  const std::string dp = core::env().datapath;
  const std::string reg_path = dp + "ironm_ftp_list.txt";
  std::vector<std::string> reg;
  if (auto bytes = platform::read_file(reg_path)) reg = core::split_text_lines(*bytes);
  // New entries go in at the front, so the back is the oldest. Trimming runs before this upload's
  // entries are added, so the saved register can exceed the limit by one entry per customer sent.
  while (reg.size() > kKeptUploads) {
    const std::string entry = reg.back();
    reg.pop_back();
    const size_t p = entry.find("ZZ");
    const std::string old = p == std::string::npos ? std::string() : entry.substr(p + 2);
    // The register is a plain text file, so a name is checked before it is deleted. A rejected
    // entry, also one without "ZZ", leaves the register while its file stays.
    if (!is_vendor_report_name(old)) {
      core::trace("110 send_iron_mountain : register entry names no upload copy, kept : " + old);
      continue;
    }
    std::error_code ec;
    // The error code overload does not throw when the removal fails, so the upload goes on.
    std::filesystem::remove(dp + platform::cp1252_to_utf8(old), ec);
  }

  // A set, so each customer is uploaded once however many lines it has, in text order: "12" before
  // "123".
  std::set<std::string> customers;
  for (const auto& l : copy) {
    const std::string c = first_field(l);
    if (is_plain_customer(c)) customers.insert(c);
  }
  for (size_t i = 0; i < copy.size(); ++i)
    if (!is_plain_customer(first_field(copy[i])))
      core::trace("110 send_iron_mountain : the customer number of this line is not a plain name, it stays : " +
                  copy[i]);

  const platform::PlatformConfig cfg = vault_platform_config();
  platform::TransferEndpoint ep;
  ep.sftp = set.vendor_sftp() != 0;
  ep.host = platform::cp1252_to_utf8(host);
  ep.port = ep.sftp ? cfg.sftp_port : cfg.ftp_port;
  ep.user = platform::cp1252_to_utf8(set.vendor_ftp_user());
  ep.password = platform::cp1252_to_utf8(set.vendor_ftp_password());
  ep.known_hosts = known_hosts_file(cfg);
  const auto& fs = platform::format_settings();
  std::vector<size_t> sent;
  std::vector<std::string> new_entries;
  try {
    platform::TransferSession session(ep);
    bool connected = false;
    for (const auto& c : customers) {
      core::trace("110 send_iron_mountain doing customer number : " + c);
      std::vector<std::string> lines;
      std::vector<size_t> places;
      // Counts down from the last line to place 0, testing before the decrement so the unsigned
      // index is not used after wrapping. If "12" has places 0 and 2, the lines go out as 2, 0.
      for (size_t i = copy.size(); i-- > 0;)
        if (first_field(copy[i]) == c) lines.push_back(copy[i]), places.push_back(i);
      const std::string tmp = dp + "ironmtemp.txt";
      if (!platform::save_file_atomic(tmp, save_text(lines))) throw std::runtime_error("cannot write ironmtemp.txt");
      core::trace(ep.sftp ? "110 send_iron_mountain, using secure FTP" : "110 send_iron_mountain, using normal FTP");
      if (!connected) {
        // Connects for the first customer and reuses the session for the rest. A throw here or
        // below skips the remaining customers, whose lines stay listed.
        if (!session.connect()) throw std::runtime_error(platform::utf8_to_cp1252(session.error()));
        connected = true;
        core::trace(ep.sftp ? "110 send_iron_mountain, SFTP connected OK" : "110 send_iron_mountain, connected OK");
      }
      if (!session.append(tmp, c + ".txt")) throw std::runtime_error(platform::utf8_to_cp1252(session.error()));
      core::trace(ep.sftp ? "110 send_iron_mountain, SFTP upload OK" : "110 send_iron_mountain, put OK");
      core::trace("110 send_iron_mountain (" + c + "), file was sent, now register it");
      const platform::TDateTime now = platform::now();
      // Two uploads in one minute must not share a copy: the second gets "-2", and so on.
      const std::string base = "Iron_Mountain_report_" + c + "_" + platform::format_datetime("yyyymmddhhnn", now, fs);
      std::string name = base + ".txt";
      for (int n = 2; platform::file_exists(dp + platform::cp1252_to_utf8(name)); ++n)
        name = base + "-" + std::to_string(n) + ".txt";
      // A failed copy is only traced: the vendor already has the lines, so they must still leave
      // the list or the next run would send them again.
      if (!platform::save_file_atomic(dp + name, save_text(lines)))
        core::trace("110 send_iron_mountain : the copy " + name + " could not be saved", true);
      new_entries.insert(new_entries.begin(), platform::format_datetime(fs.short_date_format, now, fs) + " " +
                                                  platform::format_datetime(fs.long_time_format, now, fs) + "ZZ" +
                                                  name);
      sent.insert(sent.end(), places.begin(), places.end());
    }
  } catch (const std::exception& e) {
    core::trace(std::string("110 send_iron_mountain exception = ") + e.what(), true);
  }
  // What was sent leaves the list by its place; the register keeps every upload made.
  if (list) {
    // Removing by place rather than by text spares an identical line that was added while the
    // upload ran.
    list->remove_places(sent);
    list->save(true);
  }
  reg.insert(reg.begin(), new_entries.begin(), new_entries.end());
  if (!platform::save_file_atomic(reg_path, save_text(reg)))
    core::trace("110 send_iron_mountain : ironm_ftp_list.txt could not be saved", true);
  core::trace("110 send_iron_mountain ended");
}

}  // namespace qorv::vaulting
