// `townerlist`: the owner groups of one server slot, read from "owners.txt" in the server's
// directory and resolved against the server's nodes on a build thread; answers who gets mail
// about a node and what the daily report needs of each group.
#pragma once
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/owners/owner_groups.h"

namespace qorv::core {

// The group indexes of one node, -1 where unused.
using tintarray = std::array<int, 21>;

class townerlist {
 public:
  // `create`: the list of slot id, loaded at once (which starts its build when the server is
  // ready).
  explicit townerlist(int id);
  // `Destroy`: a build still running is left to end on its own; its result is dropped.
  ~townerlist();
  townerlist(const townerlist&) = delete;
  townerlist& operator=(const townerlist&) = delete;

  // Reads the file again: the groups are replaced and the node-to-group list is empty until
  // the build started here ends (a build of an earlier load that ends later is dropped). Older
  // forms are converted and the file saved.
  void load();
  // Writes the groups as five lines each; false (traced) when the file could not be written.
  bool save();
  // Starts the build thread when the server is in use and not offline by choice.
  void buildlist();

  // The sorted, duplicate-free comma text of the addresses of every group that holds the node
  // (exact comparison) and whose option flag `opt` (from 1) is "1"; empty when none.
  std::string getemail(std::string_view node, int opt) const;
  // Of group ind: dattype 1 its name, 2 its address line; empty otherwise or out of range.
  std::string getdata(int ind, int dattype) const;
  // Option flag 3 of group ind (the daily sub-report); false out of range.
  bool getopt3(int ind) const;
  // The indexes of the groups that hold the node, in node-to-group order, at most 21, the rest
  // -1; true when there is at least one.
  bool getindex(std::string_view node, tintarray& ind) const;
  int getgroupcount() const;
  int ownercount() const { return getgroupcount(); }
  int myid() const;

  // What the list holds now (copies).
  std::vector<towner_group> groups() const;
  std::vector<owner_entry> sumlist() const;
  // Both under one lock, so that the node-to-group indexes fit the groups.
  void snapshot(std::vector<towner_group>& groups, std::vector<owner_entry>& sumlist) const;

  struct State;

 private:
  std::shared_ptr<State> st_;
};

// Waits at most real_ms real milliseconds until no build thread of any list runs; true then.
bool wait_owner_builds(int64_t real_ms);

}  // namespace qorv::core
