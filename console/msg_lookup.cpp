// The built-in lookup entries and the table's build from the two files.
#include "console/msg_lookup.h"

#include <bit>
#include <cstring>
#include <exception>
#include <vector>

#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::console {

namespace {

// A slot of 0 leaves the action array at zero. Ignored entries start with hasactions false, all
// others with it true. The active bits stay 0 here, because the table's constructor works them
// out.
tmsglookuprec entry(char cat, int slot, int variant, const char* start, const char* end, const char* number,
                    bool ignore = false) {
  tmsglookuprec r;
  r.ignore = ignore;
  r.category = cat;
  r.hasactions = !ignore;
  if (slot > 0) r.action[slot] = variant;
  r.startdelim = start;
  r.enddelim = end;
  r.text = number;
  return r;
}

unsigned char upper_ascii(unsigned char c) { return c >= 'a' && c <= 'z' ? static_cast<unsigned char>(c - 32) : c; }

tmsglookuprec ignored(const char* number) { return entry('X', 0, 0, "", "", number, true); }

// A missing file gives no lines. One carriage return before each newline is dropped, empty lines
// are kept, and a last line without a newline still counts: "a\r\n\nb" gives "a", "" and "b".
std::vector<std::string> lines_of(const std::string& path) {
  std::vector<std::string> out;
  const std::optional<std::string> bytes = platform::read_file(path, 16u << 20);
  if (!bytes) return out;
  size_t pos = 0;
  while (pos < bytes->size()) {
    size_t nl = bytes->find('\n', pos);
    if (nl == std::string::npos) nl = bytes->size();
    size_t end = nl;
    if (end > pos && (*bytes)[end - 1] == '\r') --end;
    out.emplace_back(*bytes, pos, end - pos);
    pos = nl + 1;
  }
  return out;
}

// A number of up to 7 characters, upper-cased, with its length: one code per number.
uint64_t number_code(std::string_view k) {
  // The length sits in the lowest byte and character i in byte i + 1, so 7 characters fill the 64
  // bits exactly. A longer key would need a shift past the width, hence kCodedMax.
  uint64_t c = k.size();
  for (size_t i = 0; i < k.size(); ++i) c |= static_cast<uint64_t>(upper_ascii(static_cast<unsigned char>(k[i]))) << (8 * (i + 1));
  return c;
}

constexpr size_t kCodedMax = 7;

// An unknown number gets a default entry (category X, not ignored, no actions), so a file can add
// numbers as well as change built-in ones. The reference stays valid while further entries are
// added, as map nodes don't move.
tmsglookuprec& take(MsgLookupTable::Map& t, const std::string& key) {
  auto it = t.find(key);
  if (it == t.end()) it = t.emplace(key, tmsglookuprec{}).first;
  return it->second;
}

}  // namespace

// Folds only a to z, as number_code does, so the map and the hash table agree on which numbers are
// equal. When one key is a prefix of the other, the shorter sorts first.
bool CaseInsensitiveLess::operator()(std::string_view a, std::string_view b) const {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    const unsigned char x = upper_ascii(static_cast<unsigned char>(a[i]));
    const unsigned char y = upper_ascii(static_cast<unsigned char>(b[i]));
    if (x != y) return x < y;
  }
  return a.size() < b.size();
}

MsgLookupTable::MsgLookupTable(Map entries) : map_(std::move(entries)) {
  // A power of two at least twice the entry count: 32 entries give 64 slots, 33 give 128. At least
  // half the slots stay empty, which is what ends the probe loops.
  size_t slots = 64;
  while (slots < 2 * map_.size()) slots *= 2;
  // Keeps the top bits of the 64-bit product as the slot index: 64 slots give a shift of 58, so 6
  // bits remain.
  shift_ = 64 - static_cast<unsigned>(__builtin_ctzll(slots));
  codes_.assign(slots, 0);
  recs_.assign(slots, nullptr);
  for (auto& [key, rec] : map_) {
    // Recomputed from the final actions, after both files have been merged. With action[4] = 2 and
    // action[5] = 1, active is 16 | 32 = 48.
    rec.active = 0;
    for (int k = 1; k <= kActionSlots; ++k)
      if (rec.action[static_cast<size_t>(k)] >= 1) rec.active = static_cast<uint16_t>(rec.active | (1u << k));
    // Longer keys stay in the map alone, where find looks for them.
    if (key.size() > kCodedMax) continue;
    const uint64_t c = number_code(key);
    size_t i = static_cast<size_t>((c * 0x9E3779B97F4A7C15ull) >> shift_);
    while (recs_[i]) i = (i + 1) & (slots - 1);
    codes_[i] = c;
    recs_[i] = &rec;
  }
}

// A null record marks the end of a probe, not a zero code, since the empty key itself has code 0.
const tmsglookuprec* MsgLookupTable::find_code(uint64_t c) const {
  const size_t mask = codes_.size() - 1;
  for (size_t i = static_cast<size_t>((c * 0x9E3779B97F4A7C15ull) >> shift_); recs_[i]; i = (i + 1) & mask)
    if (codes_[i] == c) return recs_[i];
  return nullptr;
}

const tmsglookuprec* MsgLookupTable::find(std::string_view number) const {
  if (number.size() > kCodedMax) {
    auto it = map_.find(number);
    return it == map_.end() ? nullptr : &it->second;
  }
  return find_code(number_code(number));
}

const tmsglookuprec* MsgLookupTable::find_line(std::string_view line) const {
  // The 8-byte load below needs at least 8 characters, and its byte order matches number_code only
  // on little-endian machines. Other cases take the plain path with the same result.
  if (line.size() <= kCodedMax || std::endian::native != std::endian::little) return find(line.substr(0, kCodedMax));
  // number_code of the first 7 characters from one load: a..z to upper case in all bytes at
  // once (the top bit of a byte says whether it lies in that range).
  uint64_t w;
  std::memcpy(&w, line.data(), 8);
  // Drops the eighth character, which isn't part of the number.
  w &= 0x00FFFFFFFFFFFFFFull;
  constexpr uint64_t kTop = 0x8080808080808080ull;
  const uint64_t low7 = w & ~kTop;
  const uint64_t from_a = low7 + 0x1F1F1F1F1F1F1F1Full;  // top bit: at least 'a'
  const uint64_t past_z = low7 + 0x0505050505050505ull;  // top bit: beyond 'z'
  // For 'a', 0x61 + 0x1F = 0x80 sets the top bit; for 'z', 0x7A + 0x05 = 0x7F does not. No sum
  // carries into the next byte, and ~w leaves out bytes of 0x80 and above.
  const uint64_t lower = from_a & ~past_z & ~w & kTop;
  // A marker of 0x80 shifted right by 2 is 0x20, the distance from lower to upper case. The shift
  // by 8 then frees the low byte for the length, 7.
  return find_code(((w - (lower >> 2)) << 8) | kCodedMax);
}

const std::array<std::pair<const char*, tmsglookuprec>, 32>& builtin_msglookup() {
  static const std::array<std::pair<const char*, tmsglookuprec>, 32> table = {{
      {"ANR8300", entry('X', 4, 1, "error on library ", " (OP", "ANR8300")},
      {"ANR8301", entry('X', 4, 1, "error on library ", " (OP", "ANR8301")},
      {"ANR8302", entry('X', 4, 2, "error on drive ", " (OP", "ANR8302")},
      {"ANR8303", entry('X', 4, 2, "error on drive ", " (OP", "ANR8303")},
      {"ANR8304", entry('X', 4, 2, "error on drive ", " in ", "ANR8304")},
      {"ANR8305", entry('X', 4, 1, "library ", " is not", "ANR8305")},
      {"ANR8944", entry('X', 4, 2, "error on drive ", " (", "ANR8944")},
      {"ANR2578", entry('J', 1, 2, "for node ", " has", "ANR2578")},
      {"ANR2579", entry('K', 1, 1, "for node ", " failed", "ANR2579")},
      {"ANR2580", entry('K', 1, 2, "for node ", " failed", "ANR2580")},
      {"ANR2507", entry('H', 2, 1, "for node ", " completed", "ANR2507")},
      {"ANR0405", ignored("ANR0405")},
      {"ANR0407", ignored("ANR0407")},
      {"ANR0944", ignored("ANR0944")},
      {"ANR2000", ignored("ANR2000")},
      {"ANR2022", ignored("ANR2022")},
      {"ANR2034", ignored("ANR2034")},
      {"ANR0482", ignored("ANR0482")},
      {"ANR0568", ignored("ANR0568")},
      {"ANR1695", ignored("ANR1695")},
      {"ANR2017", ignored("ANR2017")},
      {"ANR8345", ignored("ANR8345")},
      {"ANR8337", entry('X', 7, 1, " for ", " started ", "ANR8337")},
      {"ANR8493", entry('X', 7, 1, " for ", " started ", "ANR8493")},
      {"ANR8468", entry('X', 7, 2, " for ", " running ", "ANR8468")},
      {"ANR0984", entry('B', 6, 1, " for ", " started ", "ANR0984")},
      {"ANR0985", entry('E', 6, 2, " for ", " running ", "ANR0985")},
      {"ANR0986", entry('E', 6, 2, " for ", " running ", "ANR0986")},
      {"ANR0987", entry('E', 6, 2, " for ", " running ", "ANR0987")},
      {"ANR0988", entry('E', 6, 2, " for ", " running ", "ANR0988")},
      {"ANR8430", entry('X', 3, 1, "", "", "ANR8430")},
      {"ANR1496", entry('X', 3, 2, "", "", "ANR1496")},
  }};
  return table;
}

// The files are applied over the built-in entries, so their order matters. An exception is traced
// and ends the loading, but the table is still built from the entries gathered so far.
std::shared_ptr<const MsgLookupTable> build_msglookup(const std::string& datapath,
                                                      const std::function<void(const std::string&)>& trace) {
  MsgLookupTable::Map entries;
  MsgLookupTable::Map* t = &entries;
  try {
    for (const auto& [number, rec] : builtin_msglookup()) t->emplace(number, rec);
    for (const std::string& line : lines_of(datapath + "cusfilter.txt")) {
      if (line.empty()) continue;
      // The first character is the filter letter and the next 7 the number: "CANR0406" gives
      // ANR0406 category C. An existing entry keeps its actions and delimiters.
      const std::string key = line.substr(1, 7);
      tmsglookuprec& r = take(*t, key);
      if (line[0] == 'A') r.ignore = true;
      else r.category = line[0];
    }
    for (const std::string& line : lines_of(datapath + "specmsgrecv.txt")) {
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      // The special mail is added to the entry's other actions, and the ignore flag and category
      // stay as they were. The recipients replace the number in text, cut to kRecipientsMax
      // characters.
      tmsglookuprec& r = take(*t, platform::upper1252(line.substr(0, eq)));
      r.hasactions = true;
      r.action[kSlotSpecial] = 1;
      r.text = line.substr(eq + 1, kRecipientsMax);
    }
  } catch (const std::exception& e) {
    trace(std::string(" exception in loadmsglookup : ") + e.what());
  }
  return std::make_shared<const MsgLookupTable>(std::move(entries));
}

const tmsglookuprec* find_msglookup(const MsgLookupTable& t, std::string_view line) { return t.find_line(line); }

}  // namespace qorv::console
