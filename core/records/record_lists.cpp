// The customer account list and the per-server node filter: whole-file text lists.
#include "core/records/record_lists.h"

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/records/record_secrets.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/file_store.h"

namespace qorv::core {
namespace {

bool load_list(const std::string& path, std::vector<std::string>& list, const char* what) {
  list.clear();
  if (!platform::file_exists(path)) return true;
  std::string err;
  auto text = platform::read_file(path, static_cast<size_t>(-1), &err);
  if (!text) {
    trace(std::string(what) + err, true);
    return false;
  }
  list = split_text_lines(*text);
  return true;
}

bool save_list(const std::string& path, const std::vector<std::string>& list, const char* what,
               unsigned mode = 0644) {
  std::string err;
  if (!platform::save_file_atomic(path, join_text_lines(list), &err, mode)) {
    trace(std::string(what) + err, true);
    return false;
  }
  return true;
}

constexpr const char* kCusFile = "customerlist.txt";

// The password of a customer line: "user" "¤1" password "¤2" server "¤3" domains. Where it lies
// in the line (offset, length), nothing when the line lacks the two marks.
std::optional<std::pair<size_t, size_t>> cus_password(std::string_view line) {
  const size_t a = line.find("\xA4" "1");
  if (a == std::string_view::npos) return std::nullopt;
  const size_t b = line.find("\xA4" "2", a + 2);
  if (b == std::string_view::npos) return std::nullopt;
  return std::make_pair(a + 2, b - a - 2);
}

std::string cus_secret(size_t line) { return secret_name(kCusFile, static_cast<int>(line), "password"); }

// A protected password names its user ("5:alicepw" for alice's "pw"): a list file and store
// left apart by a failed save never hand one user's password to another.
std::string cus_value(std::string_view user, std::string_view password) {
  return std::to_string(user.size()) + ":" + std::string(user) + std::string(password);
}
std::optional<std::string> cus_password_of(std::string_view value, std::string_view user) {
  const std::string head = std::to_string(user.size()) + ":" + std::string(user);
  if (!value.starts_with(head)) return std::nullopt;
  return std::string(value.substr(head.size()));
}

}  // namespace

std::vector<std::string> split_text_lines(std::string_view text) {
  std::vector<std::string> out;
  size_t start = 0;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\n' && text[i] != '\r') continue;
    out.emplace_back(text.substr(start, i - start));
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') ++i;
    start = i + 1;
  }
  if (start < text.size()) out.emplace_back(text.substr(start));
  return out;
}

std::string join_text_lines(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) {
    out += l;
    out += "\r\n";
  }
  return out;
}

// The file keeps its layout with each password field empty; the passwords live protected in the
// secret store, keyed by line. A field that holds text is an older file's clear form: it is
// handed out as it stands and protected at the next save.
bool loadcuslist(std::vector<std::string>& list) {
  if (!load_list(env().datapath + kCusFile, list, "Loadcuslist exception : ")) return false;
  const auto store = record_secrets();
  for (size_t i = 0; i < list.size(); ++i) {
    const auto at = cus_password(list[i]);
    if (!at || at->second != 0) continue;
    std::string err;
    if (auto value = store.get(cus_secret(i), &err)) {
      const std::string_view user = std::string_view(list[i]).substr(0, at->first - 2);
      if (auto clear = cus_password_of(*value, user))
        list[i].insert(at->first, *clear);
      else
        trace("Loadcuslist exception : the stored password of line " + std::to_string(i + 1) +
                  " belongs to another user; the line is kept without one",
              true);
    } else if (!err.empty()) {
      trace("Loadcuslist exception : " + err, true);
      list.clear();
      return false;
    }
  }
  return true;
}

bool savecuslist(const std::vector<std::string>& list) {
  const std::string path = env().datapath + kCusFile;
  std::vector<std::string> disk = list;
  std::vector<platform::SecretStore::Change> changes;
  for (size_t i = 0; i < disk.size(); ++i) {
    const auto at = cus_password(disk[i]);
    std::optional<std::string> clear;
    if (at && at->second > 0) {
      clear = cus_value(std::string_view(disk[i]).substr(0, at->first - 2), disk[i].substr(at->first, at->second));
      disk[i].erase(at->first, at->second);
    }
    changes.push_back({cus_secret(i), std::move(clear)});
  }
  // The protected forms of lines that the list no longer has.
  std::vector<std::string> old;
  if (platform::file_exists(path) && load_list(path, old, "Savecuslist exception : "))
    for (size_t i = disk.size(); i < old.size(); ++i) changes.push_back({cus_secret(i), std::nullopt});
  std::string err;
  if (!record_secrets().update(changes, &err)) {
    trace("Savecuslist exception : " + err, true);
    return false;
  }
  return save_list(path, disk, "Savecuslist exception : ", 0600);
}

bool protect_cuslist() {
  std::vector<std::string> list;
  if (!load_list(env().datapath + kCusFile, list, "Loadcuslist exception : ")) return false;
  bool clear = false;
  for (const auto& l : list) {
    const auto at = cus_password(l);
    clear = clear || (at && at->second > 0);
  }
  if (!clear) return true;
  trace("Savecuslist : the customer passwords of an older list are now stored protected");
  return loadcuslist(list) && savecuslist(list);
}

bool loadnodefilter(int s, std::vector<std::string>& list, const std::string& serverdir) {
  return load_list(serverdir + "nodefilter.txt", list, "Loadnodefilter exception : ");
}

bool savenodefilter(int s, const std::vector<std::string>& list, const std::string& serverdir) {
  return save_list(serverdir + "nodefilter.txt", list, "Savenodefilter exception : ");
}

bool loadnodefilter(int s, std::vector<std::string>& list) {
  list.clear();
  auto dir = servdir(servarr().get(s).con[1]);
  if (!dir) {
    trace("Loadnodefilter exception : slot " + std::to_string(s) + " has no usable server folder", true);
    return false;
  }
  return loadnodefilter(s, list, *dir);
}

bool savenodefilter(int s, const std::vector<std::string>& list) {
  auto dir = servdir(servarr().get(s).con[1]);
  if (!dir) {
    trace("Savenodefilter exception : slot " + std::to_string(s) + " has no usable server folder", true);
    return false;
  }
  return savenodefilter(s, list, *dir);
}

}  // namespace qorv::core
