// The received-text trace line of a request, without any password in it.
#pragma once
#include <string>
#include <string_view>

#include "core/protocol/command_table.h"
#include "core/wire/request_fields.h"

namespace qorv::core {

// A TSM command text fit for the trace: password keyword values ("pa=", "password=" ...) and
// the positional passwords of register and update of administrators and nodes and of the
// server and LDAP password settings shown as "***", line by line; `pass` shown as "xxx".
std::string trace_command_text(std::string_view text, std::string_view pass);

// " received text : 0:" F0 " 1:" F1 " 2:" F2 " 3:" F3 " 4:" F4 " 5:" F5, with p1..p4 as the
// row's trace rule says (masked text by default); F6 and F7 never appear. `pass` is the
// request's password (uncoded), masked wherever it shows.
std::string received_text_line(const RequestFields& req, const CommandRow* row, std::string_view pass);

}  // namespace qorv::core
