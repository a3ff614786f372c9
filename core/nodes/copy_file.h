// copyfile: one file's bytes copied over another (the recovery-plan archive and alike), the
// target replaced whole or not at all.
#pragma once
#include <string>

namespace qorv::core {

// Copies the source file (on-disk path) to the target: the source is read first and the target
// replaced in one step, so a missing or unreadable source, a full disk or a copy onto itself
// never damages the target. False, with the error-log line "copyfile exception (<step>) : " and
// the reason, when it fails: step 0 the source could not be opened, 3 it could not be read,
// 4 the target could not be written. The target gets the source's permission bits.
bool copyfile(const std::string& source, const std::string& target);

}  // namespace qorv::core
