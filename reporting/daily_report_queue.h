// `dailyrepqueue`: the daily-report queue, first in first out, one lock over every operation.
#pragma once
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>

namespace qorv::reporting {

struct QueueEntry {
  std::string text;  // "a" a server's report (with its slot), "c" the consolidated report
  int slot = -1;
};

class DailyReportQueue {
 public:
  void append(std::string text, int slot);
  // The front entry, taken off the queue in the same step; nullopt when empty.
  std::optional<QueueEntry> take_front();
  // Puts an entry back at the front (a run that a renewal cut short goes first again).
  void put_front(QueueEntry e);
  size_t size() const;

 private:
  mutable std::mutex mu_;
  std::deque<QueueEntry> q_;
};

// The collector's queue (it outlives the report thread's renewals).
DailyReportQueue& dailyrepqueue();

}  // namespace qorv::reporting
