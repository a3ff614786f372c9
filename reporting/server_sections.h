// The daily report's sections about the server itself: the database and log alarms, the offline
// database and log volumes and the administrative schedules that did not complete.
#pragma once
#include "reporting/report_context.h"

namespace qorv::reporting {

void section_last_db_backup(RepContext& c);   // section 0
void section_db_usage(RepContext& c);         // section 0
void section_db_cache_hit(RepContext& c);     // section 1
void section_log_usage(RepContext& c);        // section 2
void section_offline_db_volumes(RepContext& c);   // section 3
void section_offline_log_volumes(RepContext& c);  // section 4
void section_admin_schedules(RepContext& c);  // section 5

}  // namespace qorv::reporting
