// What an administrative command answers, before the client lays it out: message lines and
// tables, in order, and the return code.
#pragma once
#include <string>
#include <vector>

namespace qorv::standin {

struct OutputBlock {
  enum class Kind {
    Lines,   // message lines, printed as they are in every mode
    Table,   // a query's table: a header and dashes in plain mode
    Detail,  // a query's "Label: value" records in plain mode (f=d and many queries)
    Select,  // select rows: "COLUMN: value" records in plain mode
  };
  Kind kind = Kind::Lines;
  std::vector<std::string> lines;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
};

struct CommandOutput {
  int rc = 0;
  std::vector<OutputBlock> blocks;

  void line(std::string s) {
    if (blocks.empty() || blocks.back().kind != OutputBlock::Kind::Lines) blocks.push_back({});
    blocks.back().lines.push_back(std::move(s));
  }
  void table(OutputBlock::Kind kind, std::vector<std::string> headers, std::vector<std::vector<std::string>> rows) {
    OutputBlock b;
    b.kind = kind;
    b.headers = std::move(headers);
    b.rows = std::move(rows);
    blocks.push_back(std::move(b));
  }
  void append(const CommandOutput& o) { blocks.insert(blocks.end(), o.blocks.begin(), o.blocks.end()); }
};

// Lays the output out as the client prints it: TAB or comma separated rows without headers when
// `delimiter` is not 0, else the plain layouts. Lines end with LF.
std::string render_output(const CommandOutput& out, char delimiter);

}  // namespace qorv::standin
