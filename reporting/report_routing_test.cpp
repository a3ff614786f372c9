// Routing of report lines to the definitions' reports and the owner groups' sub-reports.
#include "reporting/report_routing.h"

#include <gtest/gtest.h>

#include "reporting/reporting_test_fixture.h"

namespace qorv::reporting {
namespace {

// Tests describe definitions and groups in the fixture's snap first and route lines through the
// context afterwards.
class Routing : public ReportTest {
 protected:
  // Call this after the last define() or group(): the context gets a copy of snap, so later
  // changes to it would not be seen. The three sub-report vectors get one entry for each group, as
  // addline indexes them together.
  void begin() {
    c->snap = snap;
    c->subreps.assign(snap.groups.size(), {});
    c->subrepmark.assign(snap.groups.size(), 0);
    c->subrepused.assign(snap.groups.size(), 0);
  }
};

TEST_F(Routing, DefinitionsTakeTheirSectionsTheHeadAndTheMessagesFrame) {
  define(1, {6});
  define(2, {27});
  define(3, {});
  snap.defs[4].sections[6] = 1;  // not enabled
  begin();
  addline(*c, kEverySection, "head", kAllSubs);
  addline(*c, 6, "s6", kFullOnly);
  addline(*c, 26, "s26", kFullOnly);
  addline(*c, 27, "s27", kFullOnly);
  addline(*c, kMessagesFrame, "frame", kFullOnly);
  EXPECT_EQ(c->mainlist, (std::vector<std::string>{"head", "s6", "s26", "s27", "frame"}));
  EXPECT_EQ(c->deflists[1], (std::vector<std::string>{"head", "s6"}));
  // Definition 2 selects 27 alone, so "s26" stays out, while the frame comes in because one of 26,
  // 27 and 28 is enough.
  EXPECT_EQ(c->deflists[2], (std::vector<std::string>{"head", "s27", "frame"}));
  EXPECT_EQ(c->deflists[3], (std::vector<std::string>{"head"}));
  // Even the head stays out, since addline checks enabled before it looks at the section.
  EXPECT_TRUE(c->deflists[4].empty());
}

TEST_F(Routing, SubReportsHoldOnlySectionsWithTheirOwnNodes) {
  group("G0", "", {"N1", "N3"});
  group("G1", "", {"N2", "N3"});
  group("G2", "", {"N3"});
  begin();
  addline(*c, kEverySection, "head", kAllSubs);
  // Section A: rows of N1 and N3.
  addline(*c, 6, "titleA", kSubTitle);
  // Sent to every sub-report but added after the mark, so it is cut away with the title where no
  // row follows.
  addline(*c, 6, "colsA", kAllSubs);
  addline(*c, 6, "rowN1", kSubRow, "N1");
  addline(*c, 6, "rowN3", kSubRow, "N3");
  addline(*c, 6, "rowX", kSubRow, "NX");
  addline(*c, 6, "closeA", kSubClose);
  // Section B: no rows at all.
  addline(*c, 9, "titleB", kSubTitle);
  addline(*c, 9, "colsB", kAllSubs);
  addline(*c, 9, "closeB", kSubClose);
  // A full-report-only section.
  addline(*c, 11, "s11", kFullOnly);
  addline(*c, kEverySection, "end", kAllSubs);
  // The mark of titleB is 6 here; titleB and colsB bring the list to 8, closeB cuts it back to 6,
  // and "end" follows closeA directly.
  EXPECT_EQ(c->subreps[0], (std::vector<std::string>{"head", "titleA", "colsA", "rowN1", "rowN3", "closeA", "end"}));
  EXPECT_EQ(c->subreps[1], (std::vector<std::string>{"head", "titleA", "colsA", "rowN3", "closeA", "end"}));
  EXPECT_EQ(c->subreps[2], (std::vector<std::string>{"head", "titleA", "colsA", "rowN3", "closeA", "end"}));
  // The full report takes all 12 calls, with rowX and the rowless section B among them.
  EXPECT_EQ(c->mainlist.size(), 12u);
}

TEST_F(Routing, RowsOfOneNodeInTurnAndAgainGoToItsGroupsEachTime) {
  group("G0", "", {"N1"});
  group("G1", "", {"N2", "N1"});
  begin();
  addline(*c, 6, "t", kSubTitle);
  // Nodes repeat, alternate and return after an unknown one, so a group lookup carried over from
  // the row before would show as a missing or extra row.
  for (const char* n : {"N1", "N1", "NX", "NX", "N2", "N1", "NX", "N2"}) addline(*c, 6, std::string("r") + n, kSubRow, n);
  addline(*c, 6, "e", kSubClose);
  EXPECT_EQ(c->subreps[0], (std::vector<std::string>{"t", "rN1", "rN1", "rN1", "e"}));
  EXPECT_EQ(c->subreps[1], (std::vector<std::string>{"t", "rN1", "rN1", "rN2", "rN1", "rN2", "e"}));
}

TEST_F(Routing, NodeGroupsBeyondTheSnapshotsGroupsAreIgnored) {
  group("G0", "", {"N1"});
  snap.node_groups.push_back({"N1", 5});  // a group index that the snapshot does not have
  begin();
  addline(*c, 6, "t", kSubTitle);
  // N1 is listed for group 0 and for index 5, while subreps has one entry: the row must still
  // reach group 0.
  addline(*c, 6, "r", kSubRow, "N1");
  addline(*c, 6, "e", kSubClose);
  EXPECT_EQ(c->subreps[0], (std::vector<std::string>{"t", "r", "e"}));
}

}  // namespace
}  // namespace qorv::reporting
