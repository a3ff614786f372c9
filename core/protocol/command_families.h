// The families of command rows; command_table.cpp looks a request up in each, in order.
#pragma once
#include <span>

#include "core/protocol/command_table.h"

namespace qorv::core {

std::span<const CommandRow> tsm_rows();  // C, S, F, M, Q/D

}  // namespace qorv::core
