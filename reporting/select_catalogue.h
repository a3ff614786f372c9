// The selects and commands of the daily report's server, schedule and client sections, each built
// from a SelectContext alone and byte for byte as the servers are sent them. A text that the
// server's level does not run is empty, so the gates live here too.
#pragma once
#include <string>

#include "reporting/select_context.h"

namespace qorv::reporting {

// " and repl_mode<>'RECEIVE'" above level 630 (nodes that only receive replicas are the other
// server's to watch), else empty.
std::string replfilter(const SelectContext& x);

std::string last_db_backup_select();
// The database usage: pages on the old database, file-system megabytes on the new one.
std::string db_usage_select(const SelectContext& x);
std::string db_cache_hit_select(const SelectContext& x);  // old database only
// The log usage: the highest percent on the old database, megabytes on the new one.
std::string log_usage_select(const SelectContext& x);
// Offline copies of the database and log volumes (old database only).
std::string offline_db_volumes_select(const SelectContext& x);
std::string offline_log_volumes_select(const SelectContext& x);

std::string admin_events_command();
inline constexpr const char* kClientEventsCommand = "q ev * * begint=now begind=-1 endd=today endt=now f=d";
inline std::string client_events_command() { return kClientEventsCommand; }

std::string failed_nas_select();
std::string failed_vm_select(const SelectContext& x);  // level 633 or above
std::string failed_files_select();

// The thresholds as they enter the selects and the titles (clamped to 0 or more).
int32_t backup_days(const SelectContext& x);       // no_backup_days()
int32_t replication_days(const SelectContext& x);  // no_replication_days()
int32_t contact_hours(const SelectContext& x);     // no_contact_hours()

std::string filespaces_without_backup_select(const SelectContext& x);
std::string filespaces_without_replication_select(const SelectContext& x);  // above level 630
std::string clients_out_of_contact_select(const SelectContext& x);
std::string clients_without_schedule_select(const SelectContext& x);

}  // namespace qorv::reporting
