// The record uploads (letter Z): per target A..K its record, exact size and slot field, and the
// store that hands the record to the part of the collector that keeps it.
#pragma once
#include <cstddef>
#include <functional>
#include <string>
#include <utility>

#include "platform/record_codec.h"

namespace qorv::core {

struct UploadTarget {
  char zcmd;              // 'A'..'K'
  const char* record;     // for traces
  size_t size;            // the exact size taken
  long slot_offset;       // byte of the Integer naming a slot 0..30; -1 when none
  bool slot_in_use;       // that slot must hold a server
};

// The target of zcmd in either case; nullptr for any other character.
const UploadTarget* upload_target(char zcmd);

struct UploadOutcome {
  bool stored = false;
  std::function<void()> after_reply;  // work that follows the "OK" (new consoles)
  std::string refusal;                // not empty: the reply in place of "OK" (a save that failed)

  UploadOutcome() = default;
  UploadOutcome(bool s, std::function<void()> after = {}, std::string refused = {})
      : stored(s), after_reply(std::move(after)), refusal(std::move(refused)) {}
};

// Takes a record of the target's exact size whose slot (when it has one) is in range. `slot` is
// that slot, else -1. It traces its own refusals.
using UploadStore = std::function<UploadOutcome(const std::string& tag, const platform::RecordImage& rec, int slot)>;

// Replaces the store of one target. The records kept by the core (settings, servers, local
// settings, report definitions) have theirs built in; the vault, backup-set, support and
// attention records get theirs when their subsystems start. An empty store refuses the target.
void register_upload_store(char zcmd, UploadStore store);

// Checks the slot and runs the target's store; bytes must be the target's exact size. A target
// without a store, or a slot out of range or not in use, is refused with a trace line and
// nothing changes.
UploadOutcome store_upload(const std::string& tag, const UploadTarget& t, const std::string& bytes);

}  // namespace qorv::core
