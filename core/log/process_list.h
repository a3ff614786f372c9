// The running-process list: the process ids of the collector's running child processes,
// sorted as text, each with its kind (a console client or an administrative command).
#pragma once
#include <string>
#include <string_view>
#include <vector>

namespace qorv::core {

constexpr int kPidConsoleClient = 1;
constexpr int kPidAdminCommand = 2;

struct RunningProcess {
  std::string id;  // the process id as text
  int kind = 0;
};

// Traces the text and adds the id with its kind (an id already listed takes the new kind).
void addpid(std::string_view text, int id, int kind);
// Traces the text and removes the id when it is listed.
void delpid(std::string_view text, int id);
// The list, sorted by id text.
std::vector<RunningProcess> running_processes();
void clear_running_processes();

}  // namespace qorv::core
