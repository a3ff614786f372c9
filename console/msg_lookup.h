// The message lookup table: per 7-character message number (without regard to case) whether it
// is ignored, its category letter and its actions, from the built-in entries, the customer
// filter "cusfilter.txt" and the special-message recipients "specmsgrecv.txt" of the data path.
#pragma once
#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::console {

// Action slots (1..10) and their variants.
enum ActionSlot : int {
  kSlotScheduleAlert = 1,  // 1 failed, 2 missed
  kSlotCompleted = 2,      // 1 completed
  kSlotTapeJob = 3,        // 1 manual checkin, 2 vault job or server script
  kSlotIoError = 4,        // 1 library, 2 drive
  kSlotSpecial = 5,        // 1 special-message mail
  kSlotProcess = 6,        // 1 started, 2 ended
  kSlotMount = 7,          // 1 mounted, 2 dismounted
};
constexpr int kActionSlots = 10;
constexpr size_t kDelimiterMax = 25;
constexpr size_t kRecipientsMax = 150;

struct tmsglookuprec {
  bool ignore = false;
  char category = 'X';
  bool hasactions = false;
  std::array<int, kActionSlots + 1> action{};  // [1..10]
  std::string startdelim;
  std::string enddelim;
  std::string text;  // the number in built-in entries, the recipients for special messages
  // Bit i set when action[i] is at least 1: the slots a line runs, set by the table it is in.
  uint16_t active = 0;
};

struct CaseInsensitiveLess {
  bool operator()(std::string_view a, std::string_view b) const;
  using is_transparent = void;
};

// The entries by message number. Every console line looks its number up here, so numbers of up
// to 7 characters (the only ones a line can have) are also kept in a small hash table.
class MsgLookupTable {
 public:
  using Map = std::map<std::string, tmsglookuprec, CaseInsensitiveLess>;
  explicit MsgLookupTable(Map entries = {});
  // The hash table points into the entries.
  MsgLookupTable(const MsgLookupTable&) = delete;
  MsgLookupTable& operator=(const MsgLookupTable&) = delete;

  // The entry of this whole number, without regard to case; nullptr when there is none.
  const tmsglookuprec* find(std::string_view number) const;
  // The entry of a line's first 7 characters (the whole line when it is shorter).
  const tmsglookuprec* find_line(std::string_view line) const;
  size_t size() const { return map_.size(); }
  Map::const_iterator begin() const { return map_.begin(); }
  Map::const_iterator end() const { return map_.end(); }

 private:
  Map map_;
  // Open addressing; a slot without an entry has none.
  std::vector<uint64_t> codes_;
  std::vector<const tmsglookuprec*> recs_;
  unsigned shift_ = 64;

  const tmsglookuprec* find_code(uint64_t code) const;
};

// The 32 built-in entries, in their order.
const std::array<std::pair<const char*, tmsglookuprec>, 32>& builtin_msglookup();

// A new table: the built-in entries, then the two files of `datapath` (missing files add
// nothing). `trace` gets each trace text (after the "109 console NAME" prefix).
std::shared_ptr<const MsgLookupTable> build_msglookup(const std::string& datapath,
                                                      const std::function<void(const std::string&)>& trace);

// The entry of a line's first 7 characters, nullptr when there is none.
const tmsglookuprec* find_msglookup(const MsgLookupTable& t, std::string_view line);

}  // namespace qorv::console
