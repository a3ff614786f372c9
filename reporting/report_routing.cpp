/*
 * Spreads one report line over the lists of a run: the text is stored once and its place goes to
 * the full report, to the enabled definitions that take the section, and to sub-reports by mode. A
 * sub-report section is provisional until its closing line, so title, rows and close must come in
 * that order.
 */
#include "reporting/report_routing.h"

namespace qorv::reporting {

bool definition_takes(const core::tdreprec& d, int section) {
  if (section == kEverySection) return true;
  if (section == kMessagesFrame) return d.sections[26] || d.sections[27] || d.sections[28];
  if (section < 0 || section >= static_cast<int>(d.sections.size())) return false;
  return d.sections[static_cast<size_t>(section)] != 0;
}

void addline(RepContext& c, int section, std::string_view text, int mode, std::string_view node) {
  const std::shared_ptr<LineStore>& store = c.lines;
  const uint32_t place = store->add(text);
  c.mainlist.add_place(store, place);
  for (size_t i = 1; i <= core::kDreprecCount; ++i) {
    const core::tdreprec& d = c.snap.defs[i];
    if (d.enabled && definition_takes(d, section)) c.deflists[i].add_place(store, place);
  }
  const size_t groups = c.subreps.size();
  switch (mode) {
    case kAllSubs:
      for (auto& s : c.subreps) s.add_place(store, place);
      break;
    case kSubTitle:
      for (size_t g = 0; g < groups; ++g) {
        // The length before the title goes in: with one line already there the mark is 1, and a
        // close without rows truncates to 1, removing the title and what followed it.
        c.subrepmark[g] = c.subreps[g].size();
        c.subreps[g].add_place(store, place);
        c.subrepused[g] = 0;
      }
      break;
    case kSubClose:
      for (size_t g = 0; g < groups; ++g) {
        if (c.subrepused[g])
          c.subreps[g].add_place(store, place);
        else
          c.subreps[g].truncate(c.subrepmark[g]);
      }
      break;
    case kSubRow: {
      core::tintarray ind;
      if (!c.snap.getindex(node, ind)) break;
      for (int k : ind) {
        if (k < 0 || static_cast<size_t>(k) >= groups) continue;
        c.subreps[static_cast<size_t>(k)].add_place(store, place);
        c.subrepused[static_cast<size_t>(k)] = 1;
      }
      break;
    }
    default:
      break;
  }
}

}  // namespace qorv::reporting
