#include "reporting/report_lines.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "reporting/report_save.h"

namespace qorv::reporting {
namespace {

std::string crlf_joined(const std::vector<std::string>& lines) {
  std::string s;
  for (const auto& l : lines) s += l + "\r\n";
  return s;
}

// The full report takes every line, a definition some of them and lines of its own, a sub-report
// a section that is then cut away again: each reads its own lines in order, and its file text is
// those lines each closed by CR LF, whether or not it is the store's text itself.
TEST(ReportLines, EachListReadsItsLinesAndTheirFileText) {
  auto store = std::make_shared<LineStore>();
  ReportList full, definition, sub;
  const std::vector<std::string> lines = {"<html><head>\nstyle\n</head>", "", "title", "row & more", "close", "end"};
  for (size_t i = 0; i < lines.size(); ++i) {
    const uint32_t place = store->add(lines[i]);
    full.add_place(store, place);
    if (i != 2) definition.add_place(store, place);
    if (i == 1) definition.push_back("special instructions");
    if (i == 3) sub.truncate(1);  // the section of the title went without a row
    if (i != 4) sub.add_place(store, place);
  }
  const std::vector<std::string> want_def = {lines[0], lines[1], "special instructions", lines[3], lines[4], lines[5]};
  const std::vector<std::string> want_sub = {lines[0], lines[3], lines[5]};
  EXPECT_EQ(full, lines);
  EXPECT_EQ(definition, want_def);
  EXPECT_EQ(sub, want_sub);
  EXPECT_EQ(sub.back(), "end");
  const std::pair<const ReportList*, std::vector<std::string>> cases[] = {
      {&full, lines}, {&definition, want_def}, {&sub, want_sub}};
  for (const auto& [list, want] : cases) {
    std::string scratch;
    EXPECT_EQ(std::string(list->file_text(scratch)), crlf_joined(want));
    EXPECT_EQ(file_text(*list), crlf_joined(want));
  }
  std::string scratch;
  EXPECT_EQ(full.file_text(scratch).data(), store->text().data());  // the store itself, no copy
  EXPECT_TRUE(scratch.empty());

  // A copy reads the same lines and goes on apart from the list it came from.
  ReportList copy = sub;
  copy.push_back("copy only");
  EXPECT_EQ(sub, want_sub);
  EXPECT_EQ(copy.size(), want_sub.size() + 1);
  EXPECT_EQ(copy.back(), "copy only");
}

TEST(ReportLines, AStoreOfManyLinesGivesEachBackAsItCame) {
  auto store = std::make_shared<LineStore>();
  ReportList list;
  std::vector<std::string> want;
  for (int i = 0; i < 20000; ++i) {
    want.push_back(std::string(static_cast<size_t>(i % 300), static_cast<char>('a' + i % 26)) + std::to_string(i));
    list.add_place(store, store->add(want.back()));
  }
  EXPECT_EQ(list, want);
  EXPECT_EQ(store->text(), crlf_joined(want));
  list.release();
  EXPECT_EQ(list.capacity(), 0u);
  EXPECT_TRUE(list.empty());
}

TEST(ReportLines, AListTakesTheLinesOfOneStoreOnly) {
  auto first = std::make_shared<LineStore>(), second = std::make_shared<LineStore>();
  ReportList list;
  list.add_place(first, first->add("a"));
  EXPECT_THROW(list.add_place(second, second->add("b")), std::logic_error);
  list.release();
  list.add_place(second, 0);
  EXPECT_EQ(list, std::vector<std::string>{"b"});
}

}  // namespace
}  // namespace qorv::reporting
