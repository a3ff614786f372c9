// The daily report's sections about the clients: failed NAS and VM backups, backups with failed
// files, file spaces without a recent backup or replication, clients out of contact and clients
// without a schedule.
#pragma once
#include "reporting/report_context.h"

namespace qorv::reporting {

void section_failed_nas(RepContext& c);                // section 7
void section_failed_vms(RepContext& c);                // section 33
void section_failed_files(RepContext& c);              // section 8
void section_filespaces_without_backup(RepContext& c);       // section 9
void section_filespaces_without_replication(RepContext& c);  // section 34
void section_clients_out_of_contact(RepContext& c);    // section 10
void section_clients_without_schedule(RepContext& c);  // section 30

}  // namespace qorv::reporting
