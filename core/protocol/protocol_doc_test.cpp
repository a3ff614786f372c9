// docs/protocol.md against the dispatch table: the reference names every served command, and
// nothing that is not served, so the document cannot drift from the code.
#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

#include "core/protocol/command_families.h"
#include "core/protocol/record_uploads.h"
#include "testsupport/temp_dir.h"

namespace qorv::core {
namespace {

std::string command_name(const CommandRow& r) {
  std::string n(1, r.letter);
  if (r.sub != 0) n += std::string("/") + r.sub;
  return n;
}

std::set<std::string> served_commands() {
  std::set<std::string> out;
  for (auto family : {tsm_rows, db_rows, node_rows, collector_rows, download_rows, control_rows, vault_rows, backup_set_rows,
                      support_rows})
    for (const CommandRow& r : family()) out.insert(command_name(r));
  for (char k : download_z_keys()) out.insert(std::string("X/Z/") + k);
  return out;
}

// The first cells of the table rows between the heading `from` and the next heading of the same
// or a higher level.
std::vector<std::string> first_cells(const std::string& doc, const std::string& from) {
  std::vector<std::string> out;
  const size_t start = doc.find("\n" + from + "\n");
  if (start == std::string::npos) return out;
  const size_t level = from.find(' ');
  std::istringstream in(doc.substr(start + from.size() + 2));
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line[0] == '#' && line.find(' ') <= level) break;
    if (line.rfind("| ", 0) != 0 || line.rfind("|---", 0) == 0) continue;
    const size_t end = line.find(" |", 2);
    out.push_back(line.substr(2, end - 2));
  }
  return out;
}

const std::string& protocol_doc() {
  static const std::string doc = qorv::testing::read_all(qorv::testing::source_dir() / "docs" / "protocol.md");
  return doc;
}

TEST(ProtocolDoc, ReferenceListsEveryServedCommand) {
  std::set<std::string> documented;
  for (const std::string& cell : first_cells(protocol_doc(), "## Command reference")) {
    if (cell == "Command") continue;  // a table's head
    ASSERT_TRUE(cell.size() > 2 && cell.front() == '`' && cell.back() == '`') << cell;
    EXPECT_TRUE(documented.insert(cell.substr(1, cell.size() - 2)).second) << "listed twice: " << cell;
  }
  const std::set<std::string> served = served_commands();
  for (const auto& c : served) EXPECT_TRUE(documented.count(c)) << "served but not in docs/protocol.md: " << c;
  for (const auto& c : documented) EXPECT_TRUE(served.count(c)) << "in docs/protocol.md but not served: " << c;
}

TEST(ProtocolDoc, UploadTableListsEveryUploadTarget) {
  std::set<char> documented;
  for (const std::string& cell : first_cells(protocol_doc(), "### Record uploads"))
    if (cell.size() == 1) documented.insert(cell[0]);
  for (char z = 'A'; z <= 'Z'; ++z)
    EXPECT_EQ(documented.count(z) == 1, upload_target(z) != nullptr) << "upload target " << z;
}

}  // namespace
}  // namespace qorv::core
