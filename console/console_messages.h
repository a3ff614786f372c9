// What a console module keeps of its server's lines: the three message stores, the lookup
// table now in use, and the process and mount lists. Everything here is locked, readers
// included; the lookup table is built aside and swapped whole, so a line uses one snapshot.
#pragma once
#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "console/msg_lookup.h"
#include "console/msg_store.h"

namespace qorv::console {

class ConsoleMessages {
 public:
  explicit ConsoleMessages(int slot) : msgnorm(slot), msgerr(slot), msgsched(slot) {}

  tmsglist msgnorm, msgerr, msgsched;
  // Set by the first load: later starts of the same module keep what it holds.
  std::atomic<bool> loaded{false};
  // The server folder the stores were loaded from and are saved to (empty while none); a start
  // under a renamed folder moves them along. Taken by the loads.
  std::mutex folder_mu;
  std::string folder;

  // The line stamp of a server time (short date and long time), kept by the calling thread for
  // the second it names. Valid until this thread's next call.
  static std::string_view stamp(double servertime);

  std::shared_ptr<const MsgLookupTable> lookup() const;
  // The table now in use, kept by the calling thread until the table is swapped: a reader
  // thread takes no lock for it line after line. Valid until this thread's next call.
  const MsgLookupTable* lookup_cached() const;
  void set_lookup(std::shared_ptr<const MsgLookupTable> t);

  std::vector<std::string> proclist() const;
  std::vector<std::string> mountlist() const;
  void set_proclist(std::vector<std::string> rows);
  void add_proc(std::string row);
  void delete_proc(const std::string& number);
  void add_mount(std::string row);
  void delete_mount(const std::string& drive);
  // Keeps the mount rows for which keep(row) is true.
  template <class F>
  void prune_mounts(F keep) {
    std::lock_guard l(lists_mu_);
    for (size_t i = mountlist_.size(); i-- > 0;)
      if (!keep(mountlist_[i])) mountlist_.erase(mountlist_.begin() + static_cast<std::ptrdiff_t>(i));
  }

 private:
  mutable std::mutex lookup_mu_;
  std::shared_ptr<const MsgLookupTable> lookup_;
  // Which table lookup_ holds: a number no other table of any module had.
  std::atomic<uint64_t> lookup_gen_{0};
  mutable std::mutex lists_mu_;
  std::vector<std::string> proclist_, mountlist_;
};

}  // namespace qorv::console
