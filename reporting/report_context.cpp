/*
 * Gathers one server's settings, definitions and owner groups into a snapshot at the start of a
 * run and answers from it which groups a node belongs to. A context carries that snapshot with the
 * lists and grids of the run. clear_run empties them and must come before the new snapshot is
 * stored, since it resets snap too.
 */
#include "reporting/report_context.h"

#include "core/channel/submit_job.h"
#include "core/log/trace.h"
#include "core/owners/owner_lists.h"
#include "core/text/folders.h"

namespace qorv::reporting {

// The index is built on the first call and kept, so groups and node_groups must not change after
// it. Unused slots of ind stay -1.
bool RunSnapshot::getindex(std::string_view node, core::tintarray& ind) const {
  // A section lists a node's rows one after the other: the last node's answer is asked again.
  if (indexed_ && last_node_ == node) {
    ind = last_ind_;
    return last_found_;
  }
  ind.fill(-1);
  if (!indexed_) {
    node_index_.clear();
    for (const core::owner_entry& e : node_groups) {
      // The groups counted at the start are the only ones with a sub-report.
      if (e.group < 0 || e.group >= static_cast<int>(groups.size())) continue;
      std::vector<int>& list = node_index_[e.node];
      // Groups beyond the slots of ind are dropped here, which keeps the copy loop below within
      // bounds.
      if (list.size() < ind.size()) list.push_back(e.group);
    }
    indexed_ = true;
  }
  auto it = node_index_.find(node);
  if (it != node_index_.end())
    for (size_t k = 0; k < it->second.size(); ++k) ind[k] = it->second[k];
  last_node_.assign(node);
  last_ind_ = ind;
  last_found_ = it != node_index_.end() && !it->second.empty();
  return last_found_;
}

// Options "001" give true, "01" is too short and gives false; a group of -1 is false as well.
bool RunSnapshot::getopt3(int g) const {
  if (g < 0 || g >= static_cast<int>(groups.size())) return false;
  const std::string& o = groups[static_cast<size_t>(g)].options;
  return o.size() >= 3 && o[2] == '1';
}

RunSnapshot take_snapshot(int slot) {
  RunSnapshot s;
  s.settings = core::setrec().get();
  s.server = core::servarr().get(slot);
  s.defs = core::dreprec().get();
  if (auto dir = core::servdir(s.server.name())) {
    if (!core::loadlocsetrec(slot, s.local, *dir)) s.local = core::tlocsetrec{};
  }
  if (auto owners = core::owner_list(slot)) {
    if (!owners->wait_built(kOwnerBuildWaitRealMs))
      core::trace("100 builddailyrep owner groups of " + s.server.name() + " still building, the last ones are used",
                  true);
    owners->snapshot(s.groups, s.node_groups, &s.known);
  }
  return s;
}

QueryFn localquery_runner() {
  return [](int slot, const std::string& q, core::WorkTable& grid) { return core::localquery("100", slot, q, grid); };
}

RepContext::RepContext()
    : querygrid(core::getgrid()), auxgrid2(core::getgrid()), auxgrid1(core::getgrid()), historygrid(core::getgrid()) {}

namespace {
template <class T>
void release(T& v) {
  // The swap hands the old storage to a temporary that frees it, where clear() could keep the
  // capacity.
  T().swap(v);
}
}  // namespace

void RepContext::clear_run() {
  mainlist.release();
  for (auto& d : deflists) d.release();
  release(filterlist);
  release(barlist);
  release(subreps);
  lines = std::make_shared<LineStore>();
  release(subrepmark);
  release(subrepused);
  release(comment_files);
  querygrid->clear();
  auxgrid1->clear();
  auxgrid2->clear();
  historygrid->clear();
  snap = RunSnapshot{};
  groupcount = 0;
  // Section ids in the page start again at 1.
  sectionno = 1;
  replfilter.clear();
}

}  // namespace qorv::reporting
