// The received-text trace line of a request, without any password in it.
#pragma once
#include <string>
#include <string_view>

#include "core/protocol/command_table.h"
#include "core/wire/request_fields.h"

namespace qorv::core {

// " received text : 0:" F0 " 1:" F1 " 2:" F2 " 3:" F3 " 4:" F4 " 5:" F5, with p1..p4 as the
// row's trace rule says (passwords masked by default); F6 and F7 never appear, nor any CR or
// LF of the fields. `pass` is the request's password (uncoded), masked wherever it shows.
std::string received_text_line(const RequestFields& req, const CommandRow* row, std::string_view pass);

}  // namespace qorv::core
