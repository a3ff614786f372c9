#include "core/base/subsystem_entries.h"

namespace qorv::core {

SubsystemEntries& entries() {
  static ReportingEntry reporting;
  static ConsoleEntry console;
  static VaultEntry vault;
  static CoreEntry core;
  static SubsystemEntries e{&reporting, &console, &vault, &core};
  return e;
}

}  // namespace qorv::core
