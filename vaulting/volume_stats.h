// Volume statistics: per tape volume the mounts and the read and write errors counted over
// time, kept although TSM resets a volume's error counters. One collection per server slot
// (volcol.dat in the server's folder) and one global sum over all (globvolcol.dat).
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/service_env.h"
#include "platform/record_codec.h"
#include "vaulting/vault_tsm.h"

namespace qorv::vaulting {

constexpr size_t kVolobjSize = 48;
constexpr int kGlobalVolcol = -1;
// Only names shorter than this are recorded.
constexpr size_t kVolnameLimit = 15;

// `tvolobjrec`: the record of one volume, also its form in the files.
struct tvolobjrec {
  std::string volname;  // string[16]
  int32_t mounts = 0;
  int32_t w_tot = 0;
  int32_t r_tot = 0;
  int32_t w_last = -1;  // TSM's counter at the last reading; -1: none to compare with
  int32_t r_last = -1;
  int32_t unused1 = 0;
  int32_t unused2 = 0;
  std::array<uint8_t, 3> pad17{};  // kept as read

  static tvolobjrec load(const platform::RecordImage& img, size_t off);
  void save(platform::RecordImage& img, size_t off) const;
  void incmount(int32_t m) { mounts += m; }
  // One reading of TSM's write and read error counters ("" or text: 0).
  void adjusterrors(std::string_view werr, std::string_view rerr);
  // "<volume>#7<mounts>#7<w_tot>#7<r_tot>#7#6"
  std::string present_data() const;
};

// Case-insensitive order of volume names (ASCII letters).
bool volname_less(std::string_view a, std::string_view b);

// `tvolcol`: one collection, a list kept sorted by volume name, guarded by its own lock.
class tvolcol {
 public:
  // Loads `file` when it exists (empty: a collection without a file). Traces as `create`.
  tvolcol(int id, std::string file);
  ~tvolcol();  // saves when changed and not empty
  tvolcol(const tvolcol&) = delete;
  tvolcol& operator=(const tvolcol&) = delete;

  int id() const { return myid_; }
  const std::string& file() const { return fname_; }
  void do_daily_check(VaultTsm& tsm, int slot);
  void getdata(std::vector<std::string>& list) const;
  std::vector<tvolobjrec> getorgdata() const;
  void deletevol(const std::string& vol);
  // Rebuilds this (the global) collection from the server collections, one lock at a time.
  void globalsum(const std::vector<std::shared_ptr<tvolcol>>& servers);
  // Saves when changed and not empty (the stop); false when a save failed.
  bool flush();
  size_t count() const;

 private:
  tvolobjrec* find_locked(const std::string& name);
  void merge_added(std::vector<tvolobjrec>& added);
  bool save_locked();

  const int myid_;
  const std::string fname_;
  mutable std::mutex mu_;
  bool changed_ = false;
  std::vector<tvolobjrec> list_;
};

// The 32 collections of the collector. A server slot's collection follows the server's name:
// when the slot's server is another one than the collection was loaded for, it is made anew.
class VolumeStats {
 public:
  void create_all();
  void free_all();
  std::shared_ptr<tvolcol> global() const;
  // The collection of slot s for its current server; nullptr for a slot not in use.
  std::shared_ptr<tvolcol> server(int slot);
  void do_daily_check(int slot, VaultTsm& tsm);
  void globalsum();

 private:
  std::shared_ptr<tvolcol> make_server(int slot, const std::string& name);

  mutable std::mutex mu_;
  std::shared_ptr<tvolcol> global_;
  std::array<std::shared_ptr<tvolcol>, core::kSlots> servers_{};
  std::array<std::string, core::kSlots> names_{};
};

VolumeStats& volume_stats();

// localquery and submitjob with the given source tag and the slot's stored administrator.
std::shared_ptr<VaultTsm> tagged_channel_tsm(std::string tag);

}  // namespace qorv::vaulting
