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

  // Reads the file again and starts the build of its node-to-group list. The groups and the
  // list of the previous load stay in place until that build replaces both (a build of an
  // earlier load that ends later is dropped); a server that is not ready gets the new groups at
  // once, with no nodes. Older forms are converted and the file saved.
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
  // Both under one lock, so that the node-to-group indexes fit the groups. known (when given)
  // gets per group whether its nodes were resolved: false before the first build of a load has
  // ended, for a server that is not ready, and for the groups that need the node table when
  // the build could not read it.
  void snapshot(std::vector<towner_group>& groups, std::vector<owner_entry>& sumlist,
                std::vector<char>* known = nullptr) const;

  // Waits at most real_ms real milliseconds until the groups of the last load are in place;
  // true then.
  bool wait_built(int64_t real_ms) const;

  struct State;

 private:
  void start_build(uint64_t generation, std::vector<towner_group> groups);
  bool save_groups(const std::vector<towner_group>& groups);

  std::shared_ptr<State> st_;
};

// Waits at most real_ms real milliseconds until no build thread of any list runs; true then.
bool wait_owner_builds(int64_t real_ms);

}  // namespace qorv::core
