// The schedule alert mails (failed or missed schedule): each built and sent on a thread of its
// own, at most 16 at once per console; one more is dropped with a trace.
#pragma once
#include <array>
#include <atomic>
#include <string>

namespace qorv::console {

class ConsoleModule;

constexpr int kFailAlertSlots = 16;

// `failalertthreadsbusy`: the mail slots of one console, each taken and freed atomically.
class FailAlertSlots {
 public:
  // The first free slot, now busy; -1 when all are.
  int take();
  void release(int id);
  bool busy(int id) const;

 private:
  std::array<std::atomic<bool>, kFailAlertSlots> busy_{};
};

// `sendfailalert`: kind 1 failed schedule, 2 missed schedule. Returns at once; the mail goes out
// on a `tfailalertthread` that holds the console module and counts in its threads.
void sendfailalert(ConsoleModule& m, const std::string& line, const std::string& node, const std::string& addresses,
                   int kind);

}  // namespace qorv::console
