// The consolidated daily report: one run collects every item on every online server, then
// writes one report for each enabled consolidated definition with one table per item, the rows
// of its servers in the order of their names; definition 1's report is saved and listed in the
// data path, each report is mailed to its definition's recipients.
#pragma once
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "core/mail/smtp_client.h"
#include "platform/file_writer.h"
#include "reporting/report_items.h"
#include "reporting/report_save.h"

namespace qorv::reporting {

inline constexpr const char* kConsolidatedListFile = "daily_cons_report_list.txt";
inline constexpr const char* kConsolidatedPrefix = "daily_consolidated_report_";
inline constexpr SavedReports kConsolidatedReports{kConsolidatedListFile, kConsolidatedPrefix};
inline constexpr size_t kMinConsolidatedMailLines = 18;  // fewer are mailed only with mail_empty_reports()

// The items in the order of the report, each with the definition's section flag that switches
// it on. The library scratch item has no place (the daily report shows libraries).
struct ItemPosition {
  int item;
  int flag;
};
extern const std::array<ItemPosition, 32> kItemPositions;

class ConsolidatedReport {
 public:
  ConsolidatedReport();

  // `collect_and_build_dailyrep`: one run. The settings, the server table and the consolidated
  // definitions are copied under their locks at its start.
  void run();

  // Writes the section of item k for the definition being written into lines; spill, when
  // given, takes the lines so far after each server's rows (and empties them).
  void writeitem(int k, std::vector<std::string>& lines, const std::vector<int>& order,
                 const std::function<void(std::vector<std::string>&)>& spill = {});

  ItemUnit unit;
  ItemTable items;

 private:
  void snapshot();
  void build(int i, const std::vector<int>& order, core::SmtpClient& client);
  // The report written so far saved and listed; its path, empty when it could not be saved.
  std::string save(platform::FileWriter& out);
  void mail(int i, size_t count, platform::FileWriter& out, const std::string& saved, core::SmtpClient& client);
  void clear_items();
};

// `init_dailyrepunit`: makes the unit and its items once and makes the report thread's "c"
// entry run it. Called by the delayed start before the report thread starts.
void init_dailyrepunit();

}  // namespace qorv::reporting
