// The running-process list behind addpid() and delpid(), read by the diagnostics and by the
// stop, which ends only the collector's own children.
#include "core/log/process_list.h"

#include <map>
#include <mutex>

#include "core/log/trace.h"

namespace qorv::core {
namespace {

struct ProcessList {
  std::mutex mu;
  std::map<std::string, int> kinds;  // ordered by the id text
};

ProcessList& plist() {
  static ProcessList p;
  return p;
}

}  // namespace

void addpid(std::string_view text, int id, int kind) {
  trace(text);
  ProcessList& p = plist();
  std::lock_guard<std::mutex> lock(p.mu);
  p.kinds[std::to_string(id)] = kind;
}

void delpid(std::string_view text, int id) {
  trace(text);
  ProcessList& p = plist();
  std::lock_guard<std::mutex> lock(p.mu);
  p.kinds.erase(std::to_string(id));
}

std::vector<RunningProcess> running_processes() {
  ProcessList& p = plist();
  std::lock_guard<std::mutex> lock(p.mu);
  std::vector<RunningProcess> out;
  out.reserve(p.kinds.size());
  for (const auto& [id, kind] : p.kinds) out.push_back({id, kind});
  return out;
}

void clear_running_processes() {
  ProcessList& p = plist();
  std::lock_guard<std::mutex> lock(p.mu);
  p.kinds.clear();
}

}  // namespace qorv::core
