// The nine attention checks: what each asks the server, which levels it runs on and what it
// finds, and the ids of the items found.
#pragma once
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "console/attention_record.h"
#include "core/text/work_table.h"
#include "platform/tdatetime.h"

namespace qorv::console {

// Days: one minute, the pause after a run that raised, the first run's delay at start, and the
// second time of a server list row.
constexpr double kAttMinute = 0.0006944;
constexpr double kAttAfterRaise = 0.0020832;
constexpr double kAttInitDelay = 0.0034722;
constexpr double kAttRowLater = 0.0027776;

// What a check needs to know of the server it runs on.
struct AttServer {
  int slot = 0;
  std::string name;
  int tsmvers = 0;
  bool os390 = false;
  int min_scratch = 0;      // local min_scratch(): below 1 no scratch check
  int min_archlog_gb = 0;   // local min_archlog_gb()
  platform::TDateTime lastioerror = 0;
};

struct AttFinding {
  std::string event;
  std::string key;  // empty: the event text is the key
  bool operator==(const AttFinding&) const = default;
};

// Runs one command or select on the server into grid (tab mode rows) and returns its result code.
using AttQuery = std::function<int(std::string_view command, core::WorkTable& grid)>;
using AttTrace = std::function<void(const std::string&)>;

// Check `check` (0..20; 9 and above find nothing) with its table entry on server s at `now`.
std::vector<AttFinding> run_attention_check(int check, const tattrec& entry, const AttServer& s,
                                            platform::TDateTime now, const AttQuery& query, const AttTrace& trace);

// "A" + (check + 100 x slot) + "B": the part naming all items of one check on one server.
std::string attention_group(int check, int slot);
// The group followed by the checksum of the key: 45 combined by exclusive or with the low byte
// of every character.
std::string attention_item_id(int check, int slot, std::string_view key);

}  // namespace qorv::console
