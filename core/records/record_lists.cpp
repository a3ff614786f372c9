// The customer account list and the per-server node filter: whole-file text lists.
#include "core/records/record_lists.h"

#include "core/base/service_env.h"
#include "core/log/trace.h"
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

bool save_list(const std::string& path, const std::vector<std::string>& list, const char* what) {
  std::string err;
  if (!platform::save_file_atomic(path, join_text_lines(list), &err)) {
    trace(std::string(what) + err, true);
    return false;
  }
  return true;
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

bool loadcuslist(std::vector<std::string>& list) {
  return load_list(env().datapath + "customerlist.txt", list, "Loadcuslist exception : ");
}

bool savecuslist(const std::vector<std::string>& list) {
  return save_list(env().datapath + "customerlist.txt", list, "Savecuslist exception : ");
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
