// The daily report's sections after the clients: processes, storage pools and volumes
// (storage_sections.cpp), libraries, device classes, drives, paths and other servers
// (device_sections.cpp), the 24-hour summaries (activity_sections.cpp) and the activity-log
// messages (message_sections.cpp). Each writes nothing when its select finds nothing, except
// the storage pool summary.
#pragma once
#include "reporting/report_context.h"
#include "reporting/section_table.h"

namespace qorv::reporting {

void section_failed_processes(RepContext& c);     // 11
void section_pool_scratch(RepContext& c);         // 12
void section_library_scratch(RepContext& c);      // 13
void section_disk_pools(RepContext& c);           // 14
void section_file_classes(RepContext& c);         // 29
void section_copy_unavailable(RepContext& c);     // 15
void section_primary_unavailable(RepContext& c);  // 15
void section_reclaim(RepContext& c);              // 16
void section_read_errors(RepContext& c);          // 17
void section_write_errors(RepContext& c);         // 18
void section_error_state(RepContext& c);          // 32
void section_drives_offline(RepContext& c);       // 19
void section_paths_offline(RepContext& c);        // 20
void section_inactive_servers(RepContext& c);     // 21
void section_client_activity(RepContext& c);      // 22
void section_nas_summary(RepContext& c);          // 23
void section_vm_summary(RepContext& c);           // 35
void section_vm_messages(RepContext& c);          // 31
void section_pool_summary(RepContext& c);         // 25
void section_messages(RepContext& c);             // 26, 27, 28 in the frame 99

}  // namespace qorv::reporting
