#include "reporting/daily_report_queue.h"

namespace qorv::reporting {

void DailyReportQueue::append(std::string text, int slot) {
  std::lock_guard l(mu_);
  q_.push_back({std::move(text), slot});
}

std::optional<QueueEntry> DailyReportQueue::take_front() {
  std::lock_guard l(mu_);
  if (q_.empty()) return std::nullopt;
  QueueEntry e = std::move(q_.front());
  q_.pop_front();
  if (q_.empty()) std::deque<QueueEntry>().swap(q_);
  return e;
}

void DailyReportQueue::put_front(QueueEntry e) {
  std::lock_guard l(mu_);
  q_.push_front(std::move(e));
}

size_t DailyReportQueue::size() const {
  std::lock_guard l(mu_);
  return q_.size();
}

// Never destroyed: a report thread that overran the stop's wait may still take from it while
// the program ends.
DailyReportQueue& dailyrepqueue() {
  static DailyReportQueue& q = *new DailyReportQueue;
  return q;
}

}  // namespace qorv::reporting
