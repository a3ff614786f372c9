// The sample-store table with one lock per slot; the file is read here, written by the collection.
#include "core/min15/min15_store.h"

#include <atomic>
#include <optional>
#include <mutex>
#include <stdexcept>

#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/min15/packed_image.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

// The mutex guards both other fields; each slot has its own, so work on one server's store does
// not hold up another's.
struct Min15Slot {
  std::mutex mu;
  // The store's file image, packed: unpacked for each use (a few milliseconds), it is held at a
  // tenth of its size or less.
  std::optional<PackedImage> rec;  // none while not loaded
  uint64_t generation = 0;
};

std::array<Min15Slot, kSlots>& slots() {
  static std::array<Min15Slot, kSlots> s;
  return s;
}

// One counter serves all slots and is atomic because loads of different slots run under different
// locks. It is incremented before use, so the first load gets 1 and 0 stays free to mean "not
// loaded".
std::atomic<uint64_t> g_generations{0};

bool in_range(int ss) { return ss >= 0 && ss < kSlots; }

// Called with the slot's lock held.
bool load_locked(int ss, Min15Slot& slot) {
  // A caller that waited on the lock while another loaded the slot ends here, so the file is not
  // read twice.
  if (slot.rec) return true;
  trace("106 loadmin15 loading : " + std::to_string(ss));
  try {
    const std::string name = servarr().get(ss).name();
    if (name.empty()) throw std::runtime_error("slot " + std::to_string(ss) + " holds no server");
    const std::optional<std::string> dir = servdir(name);
    if (!dir) throw std::runtime_error("no directory for server " + name);
    const std::string path = *dir + kMin15File;
    tmin15rec rec;
    if (platform::file_exists(path)) {
      trace("106 loadmin15 reading : " + platform::utf8_to_cp1252(path));
      std::string err;
      const std::optional<std::string> bytes = platform::read_file(path, kMin15Size, &err);
      // An existing file that cannot be read is a failure, not an empty store; only a missing file
      // starts one.
      if (!bytes) throw std::runtime_error("cannot read " + platform::utf8_to_cp1252(path) + ": " + err);
      std::vector<std::string> problems;
      rec = tmin15rec::from_image(platform::RecordImage(bytes->data(), bytes->size()), &problems);
      for (const std::string& p : problems)
        trace("106 loadmin15 repaired " + platform::utf8_to_cp1252(path) + " : " + p, true);
    } else {
      trace("106 loadmin15 initing : " + std::to_string(ss));
    }
    // The repaired record is packed, not the bytes as read, so later unpacking meets fields
    // already within bounds.
    slot.rec = PackedImage::pack(rec.to_image());
    slot.generation = ++g_generations;
    return true;
  } catch (const std::exception& e) {
    trace(std::string("106 Loadmin15 exception : ") + e.what(), true);
    slot.rec.reset();
    return false;
  }
}

}  // namespace

bool loadmin15(int ss) {
  if (!in_range(ss)) return false;
  trace("106 Entering loadmin15");
  Min15Slot& slot = slots()[ss];
  bool ok;
  {
    std::lock_guard l(slot.mu);
    ok = load_locked(ss, slot);
  }
  trace("106 Leaving loadmin15");
  return ok;
}

bool min15_loaded(int ss) {
  if (!in_range(ss)) return false;
  std::lock_guard l(slots()[ss].mu);
  return slots()[ss].rec.has_value();
}

// The lock is released between loadmin15 and the copy, since std::mutex cannot be taken twice by
// one thread. A free can slip in between, hence the second look at rec.
std::optional<tmin15rec> min15_copy(int ss) {
  if (!loadmin15(ss)) return std::nullopt;
  Min15Slot& slot = slots()[ss];
  std::lock_guard l(slot.mu);
  if (!slot.rec) return std::nullopt;
  return tmin15rec::from_image(slot.rec->unpack());
}

std::optional<std::string> min15_image(int ss) {
  if (!loadmin15(ss)) return std::nullopt;
  Min15Slot& slot = slots()[ss];
  std::lock_guard l(slot.mu);
  if (!slot.rec) return std::nullopt;
  return slot.rec->unpack().str();
}

// f works on an unpacked copy, which replaces the packed store only after f returns; if f throws,
// the store stays as it was. f runs with the slot's lock held, so it must not call functions here
// that lock the same slot. The change stays in memory: nothing is written to the file.
bool min15_update(int ss, uint64_t generation, const std::function<void(tmin15rec&)>& f) {
  if (!in_range(ss)) return false;
  Min15Slot& slot = slots()[ss];
  std::lock_guard l(slot.mu);
  // If a caller noted generation 5 and the slot was freed and loaded again as 6, its update is
  // refused instead of landing in the new store.
  if (!slot.rec || (generation != 0 && slot.generation != generation)) return false;
  tmin15rec r = tmin15rec::from_image(slot.rec->unpack());
  f(r);
  slot.rec = PackedImage::pack(r.to_image());
  return true;
}

uint64_t min15_generation(int ss) {
  if (!in_range(ss)) return 0;
  std::lock_guard l(slots()[ss].mu);
  return slots()[ss].rec ? slots()[ss].generation : 0;
}

void free_min15_store(int ss) {
  if (!in_range(ss)) return;
  Min15Slot& slot = slots()[ss];
  std::lock_guard l(slot.mu);
  slot.rec.reset();
  slot.generation = 0;
}

void unload_min15_store(int ss) { free_min15_store(ss); }

}  // namespace qorv::core
