// Tests of node selectors: reading the comma text, matching names, the select of each kind with
// its quoting, and the node and file-space lists filled through the command channel.
#include "core/nodes/node_selector.h"

#include <gtest/gtest.h>

#include "core/channel/channel_test_env.h"
#include "core/nodes/comma_text.h"

namespace qorv::core {
namespace {

using Items = std::vector<std::string>;

// Each row fixes one rule of parse_comma_text, which also reads the name lists and addresses of
// owner groups. Blank text gives no items at all, but an empty item between two commas, after the
// last comma or in quotes is kept. Quotes let an item hold blanks and commas, and a missing
// closing quote takes the rest of the text.
TEST(CommaText, ItemsAsTheClientsWriteThem) {
  struct Case {
    // A std::string with an explicit length, not a char pointer, because one row carries a NUL
    // inside its 7 bytes and the parser must see that the text goes on after it.
    std::string text;
    Items items;
  };
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"S,NODE1,NODE2", {"S", "NODE1", "NODE2"}},
      {"S NODE1  NODE2", {"S", "NODE1", "NODE2"}},  // blanks separate unquoted items
      {" E , NODE ", {"E", "NODE"}},
      {"S,,B", {"S", "", "B"}},
      {"S,A,", {"S", "A", ""}},
      {"S,\"MY NODE\",\"A,B\"", {"S", "MY NODE", "A,B"}},
      {"S,\"SAY \"\"HI\"\"\"", {"S", "SAY \"HI\""}},
      {"S,\"OPEN END", {"S", "OPEN END"}},
      {"S,\"\",X", {"S", "", "X"}},
      {"S,O'BRIEN,\xc4RGER", {"S", "O'BRIEN", "\xc4RGER"}},
      {std::string("S,A\0B,C", 7), {"S", "A"}},  // the text ends at a NUL
  };
  for (const Case& c : cases) EXPECT_EQ(parse_comma_text(c.text), c.items) << c.text;
}

// Needs no channel fixture, because matching works on the two texts alone. Only the name is
// upper-cased: "node05" becomes "NODE05" and begins with "NODE", but it does not begin with
// "node".
TEST(NodeSelector, NodeSelected) {
  struct Case {
    const char* name;
    const char* selector;
    bool selected;
  };
  // The rows cover the edges of each kind: a name shorter than the match text ("NOD", "DE") is no
  // match, a name equal to it is one, and the kind letter is not itself a node name, so "S" does
  // not select "S". Lower-case "a" is an unknown kind, not "all nodes".
  const Case cases[] = {
      {"node05", "E,NODE", true},  // the name is upper-cased
      {"MYNODE", "E,NODE", false},
      {"NODE", "E,NODE", true},
      {"NOD", "E,NODE", false},
      {"node05", "E,node", false},  // the match text is taken as it stands
      {"MYNODE", "O,NODE", true},
      {"NODE05", "O,NODE", false},
      {"DE", "O,NODE", false},
      {"anything", "A", true},
      {"", "A", true},
      {"NODE2", "S,NODE1,NODE2", true},
      {"node1", "S,NODE1,NODE2", true},
      {"NODE3", "S,NODE1,NODE2", false},
      {"S", "S", false},
      {"MY NODE", "S,\"MY NODE\"", true},
      {"O'BRIEN", "S,O'BRIEN", true},
      {"\xe4rger", "S,\xc4RGER", true},  // Windows-1252 letters are upper-cased too
      {"NODE1", "D,STANDARD", false},    // C, D and P need the server
      {"NODE1", "C,GROUP1", false},
      {"NODE1", "P,Linux", false},
      {"NODE1", "X,NODE1", false},
      {"NODE1", "", false},
      {"NODE1", "a", false},
  };
  for (const Case& c : cases) EXPECT_EQ(nodeselected(c.name, c.selector), c.selected) << c.name << " / " << c.selector;
}

// Both builders get the same parsed selector, so a row shows side by side which kinds have a
// select for nodes, for file spaces, for both or for neither.
TEST(NodeSelector, SelectsOfEachKindQuoteTheMatchText) {
  struct Case {
    const char* selector;
    // nullopt expects that no select is built at all. Kind S has none for nodes, since the
    // selector already names them, but it does have one for file spaces.
    std::optional<std::string> nodes, filespaces;
  };
  // Opening shared by kinds C, D, P and S, which filter through the nodes table. The join
  // condition ties each file space to its own node. Kinds A, E and O read the filespaces table
  // alone, which carries the node name itself.
  const std::string fs_join =
      "select n.node_name,f.filespace_name from nodes n,filespaces f where n.node_name=f.node_name and ";
  // A quote in the match text must not end the SQL literal. For kind E the text X' or '1'='1
  // becomes 'X'' or ''1''=''1%', one literal with the wildcard inside its closing quote, so the
  // "or" stays part of the name pattern. A missing match text still gives a select, comparing with
  // ''.
  const Case cases[] = {
      {"A", "select node_name,domain_name from nodes",
       "select node_name,filespace_name from filespaces order by node_name,filespace_name"},
      {"C,GRP1", "select node_name,domain_name from nodes where collocgroup_name='GRP1'",
       fs_join + "n.collocgroup_name='GRP1' order by n.node_name,filespace_name"},
      {"D,STANDARD", "select node_name,domain_name from nodes where domain_name='STANDARD'",
       fs_join + "n.domain_name='STANDARD' order by n.node_name,filespace_name"},
      {"E,NODE", "select node_name,domain_name from nodes where node_name like 'NODE%'",
       "select node_name,filespace_name from filespaces where node_name like 'NODE%' order by "
       "node_name,filespace_name"},
      {"O,SRV", "select node_name,domain_name from nodes where node_name like '%SRV'",
       "select node_name,filespace_name from filespaces where node_name like '%SRV' order by node_name,filespace_name"},
      {"P,\"Linux x86-64\"", "select node_name,domain_name from nodes where platform_name='Linux x86-64'",
       fs_join + "n.platform_name='Linux x86-64' order by n.node_name,filespace_name"},
      {"D,O'BRIEN", "select node_name,domain_name from nodes where domain_name='O''BRIEN'",
       fs_join + "n.domain_name='O''BRIEN' order by n.node_name,filespace_name"},
      {"E,\"X' or '1'='1\"", "select node_name,domain_name from nodes where node_name like 'X'' or ''1''=''1%'",
       "select node_name,filespace_name from filespaces where node_name like 'X'' or ''1''=''1%' order by "
       "node_name,filespace_name"},
      {"S,NODE1,O'B", std::nullopt, fs_join + "n.node_name in ('NODE1','O''B') order by n.node_name,filespace_name"},
      {"S", std::nullopt, fs_join + "n.node_name in () order by n.node_name,filespace_name"},
      {"D", "select node_name,domain_name from nodes where domain_name=''",
       fs_join + "n.domain_name='' order by n.node_name,filespace_name"},
      {"X,NODE", std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    const NodeSelector sel = parse_node_selector(c.selector);
    EXPECT_EQ(nodelist_select(sel), c.nodes) << c.selector;
    EXPECT_EQ(filespacelist_select(sel), c.filespaces) << c.selector;
  }
  // selector_inlist takes the raw selector text, so these lines test parsing and quoting together:
  // the double quotes around A B belong to the comma text and vanish, while the quote in O'K is
  // doubled for SQL.
  EXPECT_EQ(selector_inlist("S,NODE1,NODE2"), "('NODE1','NODE2')");
  EXPECT_EQ(selector_inlist("S,\"A B\",O'K"), "('A B','O''K')");
  EXPECT_EQ(selector_inlist("S"), "()");
}

using testenv::ChannelEnv;
using testenv::client_output;
using testenv::ScriptedRunner;

class NodeLists : public ::testing::Test {
 protected:
  // Members are constructed before this body runs, so the address handed over is that of a
  // finished runner. From then on a select gets its answer from what the test has pushed.
  NodeLists() { platform::set_process_runner(&runner); }
  // The select the client was given last.
  std::string last_select() { return runner.specs.empty() ? std::string() : runner.specs.back().argv.back(); }

  ChannelEnv env_;
  ScriptedRunner runner;
};

TEST_F(NodeLists, GetnodelistAddsTheRowsOfTheSelect) {
  runner.push({client_output("x", "NODE1\tSTANDARD\nO'BRIEN\tDOM 2\n"), 0});
  // An entry present before the call shows that rows are appended and the list is not cleared
  // first.
  Items list{"KEPT"};
  getnodelist(0, "D,STANDARD", list, false);
  EXPECT_EQ(last_select(), "select node_name,domain_name from nodes where domain_name='STANDARD'");
  EXPECT_EQ(list, (Items{"KEPT", "NODE1", "O'BRIEN"}));

  runner.push({client_output("x", "NODE1\tSTANDARD\nNODE2\t\n"), 0});
  list.clear();
  getnodelist(0, "A", list, true);
  // The separator is written even when the domain is empty, so NODE2 becomes its name followed by
  // character 7 and nothing else. A reader can split each entry at that character.
  EXPECT_EQ(list, (Items{"NODE1\aSTANDARD", "NODE2\a"}));
  // The trace shows that the select went through localquery.
  EXPECT_NE(env_.trace_text().find("111 Entering localquery"), std::string::npos);
}

TEST_F(NodeLists, GetnodelistWithoutRows) {
  Items list{"KEPT"};
  // Nothing found, a failed run, a kind without a select: the list stays as it was.
  runner.push({client_output("x", "ANR2034E SELECT: No match found using this criteria.", 11), 11});
  getnodelist(0, "E,NOTHERE", list, false);
  // This answer does hold a row, but the run ended with 3. The result decides, so NODE1 must not
  // reach the list.
  runner.push({client_output("x", "NODE1\tD\n"), 3});
  getnodelist(0, "E,NODE", list, false);
  getnodelist(0, "X,NODE", list, false);
  // Three calls but two runs: kind X has no select, so the client is not started for it.
  EXPECT_EQ(runner.runs(), 2u);
  EXPECT_EQ(list, Items{"KEPT"});
}

// Here withdomain is true and still has no effect: the names come from the selector, no server is
// asked, and so there is no domain to add. The old entry goes because this kind replaces the list.
TEST_F(NodeLists, GetnodelistOfKindSReplacesTheList) {
  Items list{"OLD"};
  getnodelist(0, "S,NODE1,\"MY NODE\"", list, true);
  EXPECT_EQ(list, (Items{"NODE1", "MY NODE"}));
  EXPECT_EQ(runner.runs(), 0u);
}

// The five rows become eight entries, three nodes and five file spaces. A node's entry comes just
// before its first file space and is not repeated for the second row of NODE1 or NODE3. This
// relies on the select's order, which keeps the rows of a node together.
TEST_F(NodeLists, FilespaceListMarksEachNodeOnce) {
  runner.push({client_output("x", "NODE1\t/\nNODE1\t/home\nNODE2\t\\\\srv\\c$\nNODE3\t/\nNODE3\t/var\n"), 0});
  std::vector<MarkedName> list{{"KEPT", 0}};
  nodeselect_to_filespacelist(0, "S,NODE1,NODE2,NODE3", list);
  // Unlike getnodelist, kind S does run a select here, since the file spaces are known to the
  // server alone.
  EXPECT_EQ(last_select(),
            "select n.node_name,f.filespace_name from nodes n,filespaces f where n.node_name=f.node_name and "
            "n.node_name in ('NODE1','NODE2','NODE3') order by n.node_name,filespace_name");
  const std::vector<MarkedName> want{{"KEPT", 0},
                                     {"NODE1", kMarkNode},
                                     {"NODE1#/", kMarkFilespace},
                                     {"NODE1#/home", kMarkFilespace},
                                     {"NODE2", kMarkNode},
                                     {"NODE2#\\\\srv\\c$", kMarkFilespace},
                                     {"NODE3", kMarkNode},
                                     {"NODE3#/", kMarkFilespace},
                                     {"NODE3#/var", kMarkFilespace}};
  EXPECT_EQ(list, want);
  const std::string t = env_.trace_text();
  EXPECT_NE(t.find("104 Entering nodeselect_to_filespacelist"), std::string::npos);
  EXPECT_NE(t.find("104 Leaving nodeselect_to_filespacelist"), std::string::npos);
}

// The closing trace line is expected even though no select runs, so the way out for an unknown
// kind must still pass the trace.
TEST_F(NodeLists, FilespaceListOfAnUnknownKindRunsNothing) {
  std::vector<MarkedName> list;
  nodeselect_to_filespacelist(0, "Z,NODE", list);
  EXPECT_TRUE(list.empty());
  EXPECT_EQ(runner.runs(), 0u);
  EXPECT_NE(env_.trace_text().find("104 Leaving nodeselect_to_filespacelist"), std::string::npos);
}

}  // namespace
}  // namespace qorv::core
