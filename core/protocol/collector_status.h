// The collector information that command U/E sends: instance, paths, threads, start time,
// client connections, the administrative client and security kit, and each server's state.
#pragma once
#include <string>
#include <vector>

#include "core/records/server_record.h"

namespace qorv::core {

// The text of a console logon result code (52, 53, 57, 61, 137); empty for any other.
std::string logon_code_text(int32_t code);
// One server's line: name, ": version ", the TSM version number, the offline texts (or
// " Online ") and the text of its last console logon code.
std::string server_status_line(const tservrec& rec);
// Every line, in order, the server lines for the slots in use in slot order.
std::vector<std::string> collector_information();

}  // namespace qorv::core
