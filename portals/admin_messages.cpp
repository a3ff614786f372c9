/*
 * Turns a collector reply into the rows of an HTML table. message_lines cuts the reply into lines,
 * message_row splits a line around its message number into stamp, text, severity and category, and
 * wrap_pieces cuts the text where breaks go. render_messages runs the last two for each line and
 * escapes each piece before it joins the markup. The class names it writes must match those in
 * message_css.
 */
#include "portals/admin_messages.h"

#include "portals/html_page.h"

namespace qorv::portals {

namespace {

bool upper(char c) { return c >= 'A' && c <= 'Z'; }
bool digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const MessageKind* message_kind(int kind) {
  static const MessageKind kinds[] = {{1, "J", "All messages"}, {2, "K", "Error messages"}, {3, "Q", "Special messages"}};
  for (const auto& k : kinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

// The pattern covers eight characters: in " ANR1234E" the match is at 1 and the severity letter
// sits at 1 + 7. A shorter line never enters the loop.
size_t message_id_pos(std::string_view line) {
  // AN, a letter, four digits, a letter: a server or stamp holding "AN" is passed over.
  for (size_t i = 0; i + 8 <= line.size(); ++i) {
    if (line[i] != 'A' || line[i + 1] != 'N' || !upper(line[i + 2]) || !upper(line[i + 7])) continue;
    if (digit(line[i + 3]) && digit(line[i + 4]) && digit(line[i + 5]) && digit(line[i + 6])) return i;
  }
  return std::string_view::npos;
}

std::optional<std::vector<std::string>> message_lines(std::string_view reply) {
  if (reply.size() > kMessageReplyCap) reply = reply.substr(0, kMessageReplyCap);
  if (const size_t nul = reply.find('\0'); nul != std::string_view::npos) reply = reply.substr(0, nul);
  const size_t sep = reply.find('\x07');
  if (sep == std::string_view::npos) return std::nullopt;
  std::vector<std::string> out;
  const std::string_view rest = reply.substr(sep + 1);
  // An empty list means a reply without lines, while nullopt means the separator was not there, so
  // callers can tell the two apart.
  if (rest.size() <= 5) return out;
  size_t pos = 0;
  while (pos < rest.size()) {
    size_t end = rest.find('\n', pos);
    if (end == std::string_view::npos) end = rest.size();
    std::string_view l = rest.substr(pos, end - pos);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    out.emplace_back(l);
    // After a final newline pos equals the size and the loop ends, so no empty last line is added.
    // Blank lines in between are kept.
    pos = end + 1;
  }
  return out;
}

MessageRow message_row(const std::string& line, int kind) {
  MessageRow row;
  const size_t p = message_id_pos(line);
  if (p == std::string::npos) {
    row.text = line;
  } else {
    row.severity = line[p + 7];
    if (row.severity != 'E' && row.severity != 'S' && row.severity != 'W') row.severity = 0;
    // Leaves out the first character and the blank before the number: with the number at 21, the
    // stamp is the 19 characters from 1.
    if (p >= 2) row.stamp = line.substr(1, p - 2);
    row.text = line.substr(p >= 1 ? p - 1 : 0, kMessageCellCap);
  }
  if (kind == 3 && !line.empty() && line[0] >= 'B' && line[0] <= 'E') row.category = line[0];
  return row;
}

// The pieces are views into text, so the caller must keep it alive while using them.
std::vector<std::string_view> wrap_pieces(std::string_view text, int w) {
  std::vector<std::string_view> out;
  size_t start = 0;
  if (w >= 1) {
    const size_t step = static_cast<size_t>(w);
    for (size_t k = 1; text.size() > k * step; ++k) {
      // With 300 characters and w of 121 the cuts fall at 120 and 241, giving pieces of 120, 121
      // and 59.
      const size_t at = k * step - 1;
      out.push_back(text.substr(start, at - start));
      start = at;
    }
  }
  out.push_back(text.substr(start));
  return out;
}

std::string render_messages(const MessageKind& kind, const std::vector<std::string>& lines, int wrap) {
  std::string h = "<h2 class=\"title\" id=\"t8header\">" + html_escape(kind.header) + "</h2>";
  h += "<table class=\"messages\" id=\"t8grid\"><tbody>";
  for (size_t r = 0; r < lines.size(); ++r) {
    const MessageRow m = message_row(lines[r], kind.kind);
    std::string row_class = r % 2 == 1 ? "msg-odd" : "msg-even";
    // A category replaces the striping class, while the severity class goes on the cells, so a row
    // can show both colours.
    if (m.category) row_class = std::string("msg-cat-") + static_cast<char>(m.category - 'A' + 'a');
    const std::string sev = m.severity ? std::string(" msg-sev-") + static_cast<char>(m.severity - 'A' + 'a') : "";
    h += "<tr class=\"" + row_class + "\"><td class=\"msg-stamp" + sev + "\">" + html_escape(m.stamp) +
         "</td><td class=\"msg-text" + sev + "\">";
    bool first = true;
    for (std::string_view piece : wrap_pieces(m.text, wrap)) {
      if (!first) h += "<br>";
      h += html_escape(piece);
      first = false;
    }
    h += "</td></tr>";
  }
  h += "</tbody></table>";
  return h;
}

const std::string& message_css() {
  static const std::string css = R"(table.messages{border-collapse:collapse;font-family:"DejaVu Sans Mono",monospace;font-size:12px}
table.messages td{text-align:left;vertical-align:top;padding:1px 6px;white-space:pre;color:#000000}
table.messages tr.msg-odd td{background:#FFFFFF}
table.messages tr.msg-even td{background:#E0E0E0}
table.messages tr.msg-cat-b td{background:#CCFFCC}
table.messages tr.msg-cat-c td{background:#FFFFCC}
table.messages tr.msg-cat-d td{background:#FFBBBB}
table.messages tr.msg-cat-e td{background:#CCCCFF}
table.messages td.msg-sev-e{color:#FF0000}
table.messages td.msg-sev-s{color:#FF00FF}
table.messages td.msg-sev-w{color:#0000FF}
table.replist td a{color:#000000}
)";
  return css;
}

}  // namespace qorv::portals
