// The row text format: each cell ends with delimit (#7), each row with rowdelimit (#6).
#pragma once

namespace qorv::core {

constexpr char delimit = '\x07';
constexpr char rowdelimit = '\x06';

}  // namespace qorv::core
