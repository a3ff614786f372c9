// The settings record `tsetrec` (settings.dat, 2,200 bytes): layout, defaults, the load with its
// repairs and conversions, `savesetrec`, and the guarded process-wide record `setrec()`.
#pragma once
#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <shared_mutex>
#include <string>

#include "platform/record_codec.h"
#include "platform/tdatetime.h"

namespace qorv::core {

constexpr size_t kSetrecSize = 2200;
constexpr size_t kSetrecStrLen = 80;

// Byte offsets of the elements (1-based indexes, as the elements are named).
constexpr size_t setrec_str_off(int k) { return 81 * static_cast<size_t>(k - 1); }
constexpr size_t setrec_int_off(int k) { return 1616 + 4 * static_cast<size_t>(k); }
constexpr size_t setrec_bol_off(int k) { return 2019 + static_cast<size_t>(k); }
constexpr size_t setrec_dt_off(int k) { return 2112 + 8 * static_cast<size_t>(k); }

// The elements whose values are passwords: protected at rest, empty in settings.dat.
constexpr int kSetrecSmtpPassword = 3;
constexpr int kSetrecVendorPassword = 16;

// The settings record. Indexes are 1-based as in str[k], int[k], bol[k], dt[k]; element 0 of
// each array is unused and never stored. `int` is spelt `int_`. Booleans keep their raw byte
// (test with `!= 0`), so reserved bytes pass through unchanged.
struct tsetrec {
  std::array<std::string, 21> str{};  // str[1..20], string[80] (Windows-1252)
  std::array<int32_t, 101> int_{};    // int[1..100]
  std::array<uint8_t, 101> bol{};     // bol[1..100]
  std::array<platform::TDateTime, 11> dt{};  // dt[1..10]

  // Elements by name: the index, what it means, its default.
  static constexpr size_t kSmtpHost = 1;  // str[1] SMTP server host; default "Your SMTP server"
  static constexpr size_t kSmtpUser = 2;  // str[2] SMTP user name; default empty
  static constexpr size_t kSmtpPassword = 3;  // str[3] SMTP password (protected at rest); default empty
  static constexpr size_t kAttentionRecipients = 4;  // str[4] attention mail recipients; default empty
  static constexpr size_t kHeloName = 10;  // str[10] HELO name given to the SMTP server; default empty
  static constexpr size_t kSender = 11;  // str[11] sender address (From and Reply-To of every mail); default empty
  static constexpr size_t kReportFolder = 12;  // str[12] folder of the report files; default data folder + "myfiles/"
  // str[13] host of the off-site vendor's FTP server; default ftp.example.com
  static constexpr size_t kVendorFtpHost = 13;
  static constexpr size_t kVendorFtpUser = 15;  // str[15] vendor FTP user; default empty
  static constexpr size_t kVendorFtpPassword = 16;  // str[16] vendor FTP password (protected at rest); default empty
  // int[1] console alert selection: 10 + mask (1 error, 2 warning, 4 severe); default 3
  static constexpr size_t kConsoleAlertSelection = 1;
  // int[2] minutes between alert mails of level 1 (error messages); default 30
  static constexpr size_t kAlertMinutesError = 2;
  static constexpr size_t kDbUsePercent = 3;  // int[3] database use threshold, percent; default 90
  static constexpr size_t kLogUsePercent = 4;  // int[4] recovery log use threshold, percent; default 90
  static constexpr size_t kNoContactHours = 5;  // int[5] hours without client contact; default 30
  static constexpr size_t kNoBackupDays = 6;  // int[6] days without a completed file space backup; default 3
  // int[7] volume utilisation below which reclamation is suspect, percent; default 25
  static constexpr size_t kReclaimUtilPercent = 7;
  // int[8] storage pool use of its maximum scratch volumes, percent; default 90
  static constexpr size_t kPoolScratchPercent = 8;
  // int[9] minimum percent of scratch volumes in a library; default 5
  static constexpr size_t kLibScratchPercent = 9;
  // int[10] administrator portal port; default 1950, 1948, 1946 by instance
  static constexpr size_t kAdminPortalPort = 10;
  static constexpr size_t kVolReadErrors = 11;  // int[11] volume read errors; default 10
  static constexpr size_t kVolWriteErrors = 12;  // int[12] volume write errors; default 10
  static constexpr size_t kDbCacheHitPercent = 13;  // int[13] database cache hit, percent; default 95
  // int[14] customer portal port; default 1951, 1949, 1947 by instance
  static constexpr size_t kCustomerPortalPort = 14;
  static constexpr size_t kDiskPoolPercent = 15;  // int[15] DISK storage pool utilisation, percent; default 99
  // int[16] minutes between alert mails of level 2 (warnings); default 10
  static constexpr size_t kAlertMinutesWarning = 16;
  // int[17] minutes between alert mails of level 3 (severe messages); default 1
  static constexpr size_t kAlertMinutesSevere = 17;
  static constexpr size_t kSmtpPort = 18;  // int[18] SMTP port; default 25
  // int[19] minutes before an attention item is mailed again; default 120
  static constexpr size_t kAttentionRemailMinutes = 19;
  // int[21] time-out of one administrative command, minutes; default 15
  static constexpr size_t kCommandTimeoutMinutes = 21;
  // int[22] space use of FILE device classes, percent; default 0 (95 after the older layout's conversion)
  static constexpr size_t kFileDevclassPercent = 22;
  static constexpr size_t kVendorUploadHour = 26;  // int[26] hour of the vendor list upload; default 0
  static constexpr size_t kConsolidatedReportHour = 61;  // int[61] hour of the consolidated daily report; default 7
  // int[62] days without a completed file space replication; default 3
  static constexpr size_t kNoReplicationDays = 62;
  // int[100] settings layout version (47, 53 or the short version); default the short version
  static constexpr size_t kSettingsVersion = 100;
  static constexpr size_t kSmtpAuth = 1;  // bol[1] SMTP authentication on; default false
  static constexpr size_t kReportNodeNotes = 2;  // bol[2] node comments shown in the daily report; default false
  static constexpr size_t kAlertMailsOn = 15;  // bol[15] alert mails on; default false
  static constexpr size_t kMailEmptyReports = 48;  // bol[48] mail daily reports that are empty; default false
  static constexpr size_t kSmtpIpv6 = 51;  // bol[51] reach the SMTP server over IPv6; default false
  static constexpr size_t kAlertMailsPlain = 52;  // bol[52] alert mails as plain text instead of HTML; default false
  static constexpr size_t kVendorSftp = 53;  // bol[53] vendor list upload by SFTP instead of FTP; default false
  // bol[54] daily report mails with the report as the HTML body; default false
  static constexpr size_t kReportMailInline = 54;
  // bol[55] the daily report lists all client schedule results; default false
  static constexpr size_t kReportAllSchedules = 55;
  // dt[1] time of day of the daily reports in the older layout (converted at load); default 06:00
  static constexpr size_t kOldReportTime = 1;
  static constexpr size_t kHistoryTime = 2;  // dt[2] time of day of the 365-day history run; default 06:00
  // str[6 + i] alert recipient list i (0..3); every alert mail goes to all four; default empty
  static constexpr size_t kAlertRecipientsBase = 6;
  static constexpr size_t kPriceBase = 23;  // int[23 + i] storage accounting price i (0..2), in hundredths; default 0
  // int[30 + i] hour of the daily report of server slot i (0..30); default 7
  static constexpr size_t kReportHourBase = 30;

  std::string& smtp_host() { return str[kSmtpHost]; }
  const std::string& smtp_host() const { return str[kSmtpHost]; }
  std::string& smtp_user() { return str[kSmtpUser]; }
  const std::string& smtp_user() const { return str[kSmtpUser]; }
  std::string& smtp_password() { return str[kSmtpPassword]; }
  const std::string& smtp_password() const { return str[kSmtpPassword]; }
  std::string& attention_recipients() { return str[kAttentionRecipients]; }
  const std::string& attention_recipients() const { return str[kAttentionRecipients]; }
  std::string& helo_name() { return str[kHeloName]; }
  const std::string& helo_name() const { return str[kHeloName]; }
  std::string& sender() { return str[kSender]; }
  const std::string& sender() const { return str[kSender]; }
  std::string& report_folder() { return str[kReportFolder]; }
  const std::string& report_folder() const { return str[kReportFolder]; }
  std::string& vendor_ftp_host() { return str[kVendorFtpHost]; }
  const std::string& vendor_ftp_host() const { return str[kVendorFtpHost]; }
  std::string& vendor_ftp_user() { return str[kVendorFtpUser]; }
  const std::string& vendor_ftp_user() const { return str[kVendorFtpUser]; }
  std::string& vendor_ftp_password() { return str[kVendorFtpPassword]; }
  const std::string& vendor_ftp_password() const { return str[kVendorFtpPassword]; }
  int32_t& console_alert_selection() { return int_[kConsoleAlertSelection]; }
  int32_t console_alert_selection() const { return int_[kConsoleAlertSelection]; }
  int32_t& alert_minutes_error() { return int_[kAlertMinutesError]; }
  int32_t alert_minutes_error() const { return int_[kAlertMinutesError]; }
  int32_t& db_use_percent() { return int_[kDbUsePercent]; }
  int32_t db_use_percent() const { return int_[kDbUsePercent]; }
  int32_t& log_use_percent() { return int_[kLogUsePercent]; }
  int32_t log_use_percent() const { return int_[kLogUsePercent]; }
  int32_t& no_contact_hours() { return int_[kNoContactHours]; }
  int32_t no_contact_hours() const { return int_[kNoContactHours]; }
  int32_t& no_backup_days() { return int_[kNoBackupDays]; }
  int32_t no_backup_days() const { return int_[kNoBackupDays]; }
  int32_t& reclaim_util_percent() { return int_[kReclaimUtilPercent]; }
  int32_t reclaim_util_percent() const { return int_[kReclaimUtilPercent]; }
  int32_t& pool_scratch_percent() { return int_[kPoolScratchPercent]; }
  int32_t pool_scratch_percent() const { return int_[kPoolScratchPercent]; }
  int32_t& lib_scratch_percent() { return int_[kLibScratchPercent]; }
  int32_t lib_scratch_percent() const { return int_[kLibScratchPercent]; }
  int32_t& admin_portal_port() { return int_[kAdminPortalPort]; }
  int32_t admin_portal_port() const { return int_[kAdminPortalPort]; }
  int32_t& vol_read_errors() { return int_[kVolReadErrors]; }
  int32_t vol_read_errors() const { return int_[kVolReadErrors]; }
  int32_t& vol_write_errors() { return int_[kVolWriteErrors]; }
  int32_t vol_write_errors() const { return int_[kVolWriteErrors]; }
  int32_t& db_cache_hit_percent() { return int_[kDbCacheHitPercent]; }
  int32_t db_cache_hit_percent() const { return int_[kDbCacheHitPercent]; }
  int32_t& customer_portal_port() { return int_[kCustomerPortalPort]; }
  int32_t customer_portal_port() const { return int_[kCustomerPortalPort]; }
  int32_t& disk_pool_percent() { return int_[kDiskPoolPercent]; }
  int32_t disk_pool_percent() const { return int_[kDiskPoolPercent]; }
  int32_t& alert_minutes_warning() { return int_[kAlertMinutesWarning]; }
  int32_t alert_minutes_warning() const { return int_[kAlertMinutesWarning]; }
  int32_t& alert_minutes_severe() { return int_[kAlertMinutesSevere]; }
  int32_t alert_minutes_severe() const { return int_[kAlertMinutesSevere]; }
  int32_t& smtp_port() { return int_[kSmtpPort]; }
  int32_t smtp_port() const { return int_[kSmtpPort]; }
  int32_t& attention_remail_minutes() { return int_[kAttentionRemailMinutes]; }
  int32_t attention_remail_minutes() const { return int_[kAttentionRemailMinutes]; }
  int32_t& command_timeout_minutes() { return int_[kCommandTimeoutMinutes]; }
  int32_t command_timeout_minutes() const { return int_[kCommandTimeoutMinutes]; }
  int32_t& file_devclass_percent() { return int_[kFileDevclassPercent]; }
  int32_t file_devclass_percent() const { return int_[kFileDevclassPercent]; }
  int32_t& vendor_upload_hour() { return int_[kVendorUploadHour]; }
  int32_t vendor_upload_hour() const { return int_[kVendorUploadHour]; }
  int32_t& consolidated_report_hour() { return int_[kConsolidatedReportHour]; }
  int32_t consolidated_report_hour() const { return int_[kConsolidatedReportHour]; }
  int32_t& no_replication_days() { return int_[kNoReplicationDays]; }
  int32_t no_replication_days() const { return int_[kNoReplicationDays]; }
  int32_t& settings_version() { return int_[kSettingsVersion]; }
  int32_t settings_version() const { return int_[kSettingsVersion]; }
  uint8_t& smtp_auth() { return bol[kSmtpAuth]; }
  uint8_t smtp_auth() const { return bol[kSmtpAuth]; }
  uint8_t& report_node_notes() { return bol[kReportNodeNotes]; }
  uint8_t report_node_notes() const { return bol[kReportNodeNotes]; }
  uint8_t& alert_mails_on() { return bol[kAlertMailsOn]; }
  uint8_t alert_mails_on() const { return bol[kAlertMailsOn]; }
  uint8_t& mail_empty_reports() { return bol[kMailEmptyReports]; }
  uint8_t mail_empty_reports() const { return bol[kMailEmptyReports]; }
  uint8_t& smtp_ipv6() { return bol[kSmtpIpv6]; }
  uint8_t smtp_ipv6() const { return bol[kSmtpIpv6]; }
  uint8_t& alert_mails_plain() { return bol[kAlertMailsPlain]; }
  uint8_t alert_mails_plain() const { return bol[kAlertMailsPlain]; }
  uint8_t& vendor_sftp() { return bol[kVendorSftp]; }
  uint8_t vendor_sftp() const { return bol[kVendorSftp]; }
  uint8_t& report_mail_inline() { return bol[kReportMailInline]; }
  uint8_t report_mail_inline() const { return bol[kReportMailInline]; }
  uint8_t& report_all_schedules() { return bol[kReportAllSchedules]; }
  uint8_t report_all_schedules() const { return bol[kReportAllSchedules]; }
  platform::TDateTime& old_report_time() { return dt[kOldReportTime]; }
  platform::TDateTime old_report_time() const { return dt[kOldReportTime]; }
  platform::TDateTime& history_time() { return dt[kHistoryTime]; }
  platform::TDateTime history_time() const { return dt[kHistoryTime]; }
  std::string& alert_recipients(int i) { return str[kAlertRecipientsBase + static_cast<size_t>(i)]; }
  const std::string& alert_recipients(int i) const { return str[kAlertRecipientsBase + static_cast<size_t>(i)]; }
  int32_t& price(int i) { return int_[kPriceBase + static_cast<size_t>(i)]; }
  int32_t price(int i) const { return int_[kPriceBase + static_cast<size_t>(i)]; }
  int32_t& report_hour(int i) { return int_[kReportHourBase + static_cast<size_t>(i)]; }
  int32_t report_hour(int i) const { return int_[kReportHourBase + static_cast<size_t>(i)]; }

  // The image the protocol sends and receives: passwords in clear.
  platform::RecordImage to_image() const;
  // The image written to settings.dat: the password elements empty.
  platform::RecordImage to_disk_image() const;
  // Reads an image of any size; missing bytes read as zero, string lengths are cut to 80.
  static tsetrec from_image(const platform::RecordImage& img);

  bool operator==(const tsetrec&) const = default;
};

// The record as it is when settings.dat is missing (by env(): instance ports, datapath,
// shortversion).
tsetrec default_setrec();

// The process-wide settings record, guarded by one lock. Readers take a copy (`get`) or read
// under the lock (`read`); an upload replaces the record whole (`set`). Never call back into
// setrec() from inside read/update.
class GuardedSettings {
 public:
  tsetrec get() const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return rec_;
  }
  void set(const tsetrec& rec) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    rec_ = rec;
    written();
  }
  template <class F>
  auto read(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return f(static_cast<const tsetrec&>(rec_));
  }
  // The same with the generation of what f reads.
  template <class F>
  auto read_at(F&& f) const {
    std::shared_lock<std::shared_mutex> lock(mu_);
    return f(static_cast<const tsetrec&>(rec_), gen_.load(std::memory_order_relaxed));
  }
  template <class F>
  void update(F&& f) {
    std::unique_lock<std::shared_mutex> lock(mu_);
    f(rec_);
    written();
  }
  // Goes up with every write: a thread that read the record at the generation it still finds
  // here knows the record as it is, without the lock.
  uint64_t generation() const { return gen_.load(std::memory_order_acquire); }
  // Single elements, 1-based; 0 / empty for an index out of range.
  std::string str(int k) const;
  int32_t int_(int k) const;
  bool bol(int k) const;
  platform::TDateTime dt(int k) const;

 private:
  // Under the exclusive lock.
  void written() { gen_.store(gen_.load(std::memory_order_relaxed) + 1, std::memory_order_release); }

  mutable std::shared_mutex mu_;
  tsetrec rec_;
  std::atomic<uint64_t> gen_{1};
};

GuardedSettings& setrec();

// Create handler: fills setrec() from env().datapath + "settings.dat", or with the defaults
// when it is missing (nothing is written then), with every repair and conversion; a
// conversion saves only after a whole read. Password elements come from the secret store, or
// in clear from an older file (protected at the next save).
void loadsetrec();

// Writes settings.dat from setrec() (passwords to the secret store, empty in the file, dt[1]
// zero), then moves `next365shot` to the next dt[2] (in memory and in the instance store) and
// adopts int[10] and int[14] as env().aweb_port / cweb_port. False (traced "Savesetrec
// exception : ...") on failure, which skips the rest. Saves are serialised.
bool savesetrec();

// Today at the time of day `timeofday` when `now` is before it, else tomorrow at it.
platform::TDateTime next_history_run(platform::TDateTime now, platform::TDateTime timeofday);

}  // namespace qorv::core
