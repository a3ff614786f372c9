// Owner groups against the stand-in client and a simulated server: groups written for the
// simulated nodes' owners (by node list, by domain and by name suffix) resolve to those nodes,
// so each node's owner gets its mail.
#include <filesystem>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "core/channel/submit_job.h"
#include "core/min15/standin_servers.h"
#include "core/owners/owner_lists.h"
#include "core/text/work_table.h"

namespace qorv::core {
namespace {

TEST(OwnerStandin, GroupsHoldTheOwnersOfTheSimulatedNodes) {
  ASSERT_TRUE(std::filesystem::exists(testenv::standin_program("dsmadmc"))) << "build the stand-in first";
  testenv::StandinServers e;
  e.add_server(0, "SERVER1", 1500, "8.1.10", 820, {"--nodes", "20", "--days", "1"});

  WorkTable g;
  const int n = localquery("test", 0, "select node_name,contact,email_address,domain_name from nodes", g);
  ASSERT_GT(n, 0);
  std::map<std::string, std::pair<std::string, std::vector<std::string>>> owners;  // mail -> contact, nodes
  std::map<std::string, std::string> mail_of;
  std::set<std::string> domain_nodes;
  const std::string domain = g.cell(3, 0);
  for (int r = 0; r < n; ++r) {
    auto& o = owners[g.cell(2, r)];
    o.first = g.cell(1, r);
    o.second.push_back(g.cell(0, r));
    mail_of[g.cell(0, r)] = g.cell(2, r);
    if (g.cell(3, r) == domain) domain_nodes.insert(g.cell(0, r));
  }
  ASSERT_GT(owners.size(), 1u);

  // One node-list group per owner (failed-schedule mails), one group for the first domain.
  std::string file;
  for (const auto& [mail, o] : owners) {
    std::string list;
    for (const std::string& node : o.second) list += (list.empty() ? "" : ",") + node;
    file += "0\r\n" + o.first + "\r\n" + mail + "\r\n" + list + "\r\n1000\r\n";
  }
  file += "3\r\nDomain " + domain + "\r\ndomain@example.com\r\n" + domain + "\r\n0010\r\n";
  std::filesystem::create_directories(e.dir.path() / "SERVER1");
  testing::write_all(e.dir.path() / "SERVER1" / "owners.txt", file);

  create_owner_list(0);
  ASSERT_TRUE(wait_owner_builds(60000));
  auto list = owner_list(0);
  const int domain_group = static_cast<int>(owners.size());
  EXPECT_EQ(list->getgroupcount(), domain_group + 1);
  for (const auto& [node, mail] : mail_of) {
    EXPECT_EQ(list->getemail(node, 1), mail) << node;
    tintarray ind;
    ASSERT_TRUE(list->getindex(node, ind)) << node;
    const bool in_domain = std::find(ind.begin(), ind.end(), domain_group) != ind.end();
    EXPECT_EQ(in_domain, domain_nodes.count(node) == 1) << node;
  }
  EXPECT_TRUE(list->getopt3(domain_group));
  EXPECT_EQ(list->getdata(domain_group, 1), "Domain " + domain);
  EXPECT_NE(e.trace_text().find("ended execute, sumlist.count=" + std::to_string(n + domain_nodes.size())),
            std::string::npos);
  free_owner_list(0);
}

}  // namespace
}  // namespace qorv::core
