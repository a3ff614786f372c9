// The families of command rows; command_table.cpp looks a request up in each, in order.
#pragma once
#include <span>
#include <string>

#include "core/protocol/command_table.h"

namespace qorv::core {

std::span<const CommandRow> tsm_rows();         // C, S, F, M, Q/D
std::span<const CommandRow> db_rows();          // the day-series database commands
std::span<const CommandRow> node_rows();        // node comments, I/O errors, file lists
std::span<const CommandRow> collector_rows();   // mail test, housekeeping, history, grids, owners, status
std::span<const CommandRow> download_rows();    // X: downloads
std::string download_z_keys();                  // the p2 letters X/Z serves
std::span<const CommandRow> control_rows();     // settings, lists, server and collector controls, scripts
std::span<const CommandRow> console_rows();     // console message filter, lists and message batches
std::span<const CommandRow> vault_rows();       // vault module requests, vault records, vault log
std::span<const CommandRow> backup_set_rows();  // backup sets, volume statistics
std::span<const CommandRow> support_rows();     // support data and the client package catalogue

}  // namespace qorv::core
