// The reporting subsystem as the core sees it: the daily report thread and its queue behind the
// service's reporting entry points.
#pragma once
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/subsystem_entries.h"
#include "reporting/report_thread.h"

namespace qorv::reporting {

inline constexpr int64_t kThreadStopWaitRealMs = 120000;

class ReportingSubsystem : public core::ReportingEntry {
 public:
  // stop_wait_ms: the bound of each stop's wait for the daily report thread and the report worker.
  explicit ReportingSubsystem(ReportThreadHooks hooks = default_report_hooks(),
                              int64_t stop_wait_ms = kThreadStopWaitRealMs);
  ~ReportingSubsystem() override;

  void prepare_report_unit() override;  // the consolidated report's items
  void start_daily_report_thread() override;
  bool stop_daily_report_thread() override;
  void renew_daily_report_thread() override;
  void queue_daily_report(const std::string& what, int slot) override;
  void start_report_worker() override;
  bool stop_report_worker() override;
  std::string run_report_job(int kind, const std::vector<std::string>& lines) override;
  std::string report_schedule_text() override;
  std::string report_job_refusal(const std::string& name, const std::vector<std::string>& lines) override;
  std::vector<std::string> storage_accounting(int slot, const std::string& psel, const std::string& pmon) override;
  void load_schedule_control() override;
  void free_schedule_control() override;
  void rebuild_report_schedule() override;
  void check_report_schedule() override;

  bool thread_running() const;

 private:
  bool stop_thread(bool renewal);

  ReportThreadHooks hooks_;
  const int64_t stop_wait_ms_;
  mutable std::mutex mu_;
  std::unique_ptr<DailyReportThread> thread_;
};

// Builds the collector's reporting subsystem once and registers it as entries().reporting.
// Call before the service's create handler.
void install_reporting_subsystem();

}  // namespace qorv::reporting
