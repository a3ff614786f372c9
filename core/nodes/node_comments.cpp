// Node comments: the list of a slot is built aside and swapped in under the table's lock, so the
// client commands that read it while a rebuild runs never see it half filled.
#include "core/nodes/node_comments.h"

#include <array>
#include <mutex>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/log/trace.h"
#include "core/nodes/confined_path.h"
#include "core/nodes/file_names.h"
#include "core/records/record_lists.h"
#include "core/records/server_record.h"
#include "core/text/folders.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"
#include "platform/text/format_settings.h"

namespace qorv::core {

namespace {

// One mutex serves the lists of all slots. It is held only for a swap or a copy, not while files
// are read, so a slow folder doesn't hold up readers of another slot.
struct CommentTable {
  std::mutex mu;
  std::array<std::vector<std::string>, kSlots> lists;
};

CommentTable& nodecomments() {
  static CommentTable t;
  return t;
}

// Must come before a slot number is cast to size_t for the array: -1 would become a huge index.
bool in_range(int serv) { return serv >= 0 && serv < kSlots; }

std::string one_line(std::string_view text) {
  std::string s(text);
  for (char& c : s) {
    // The cast keeps Windows-1252 letters: where char is signed, "\xe4" is negative and would
    // count as below 0x20. Each control character becomes one blank, so CR LF gives two.
    if (static_cast<unsigned char>(c) < 0x20) c = ' ';
  }
  return s;
}

std::string server_name(int serv) { return in_range(serv) ? servarr().get(serv).name() : std::string(); }

std::optional<std::string> server_folder(int serv) {
  const std::string name = server_name(serv);
  // An empty slot ends here, before servdir is asked for a folder with no name.
  if (name.empty()) return std::nullopt;
  return servdir(name);
}

}  // namespace

std::string node_comment_row(std::string_view node, const std::vector<std::string>& lines) {
  // Counts the comment's own lines, without the stamp. For "first", "second", "$stamp" it falls
  // from 3 to 2, so the first line gets the suffix; for a stamp alone it falls to 0 and the cell
  // stays empty.
  size_t remaining = lines.size();
  std::string stamp = kNoStampText;
  if (!lines.empty() && !lines.back().empty() && lines.back()[0] == '$') {
    // A line of only "$" is fine: substr at position 1 of a one-character string gives an empty
    // stamp.
    stamp = lines.back().substr(1, kStampMaxChars);
    --remaining;
  }
  std::string first = remaining > 0 ? lines[0] : std::string();
  if (remaining >= 2) first += " (more lines...)";
  std::string row = one_line(node);
  row += delimit;
  row += one_line(first);
  row += delimit;
  row += one_line(stamp);
  row += delimit;
  row += rowdelimit;
  return row;
}

std::vector<std::string> node_comment_rows(const std::string& folder) {
  std::string dir = folder;
  // The pattern is plain text: without the "/" the folder's last part would become the beginning
  // of the file name to look for.
  if (!dir.empty() && dir.back() != '/') dir += '/';
  std::vector<std::string> rows;
  for (const std::string& name : list_matching_files(dir + "nc_*.txt")) {
    std::string err;
    // The lister gives names in Windows-1252 but the disk holds UTF-8, so the name is turned back
    // before the file is opened.
    auto text = platform::read_file(dir + platform::cp1252_to_utf8(name), static_cast<size_t>(-1), &err);
    if (!text) {
      trace("getnodecomments : " + name + " skipped, " + platform::utf8_to_cp1252(err), true);
      continue;
    }
    // Takes off "nc_" (3) and ".txt" (4): "nc_NODE2.txt" has 12 characters, which leaves 5,
    // "NODE2". The pattern guarantees at least 7, so the subtraction can't wrap; "nc_.txt" gives
    // an empty node name.
    const std::string_view node = std::string_view(name).substr(3, name.size() - 7);
    rows.push_back(node_comment_row(node, split_text_lines(*text)));
  }
  return rows;
}

void getnodecomments(int serv) {
  if (!in_range(serv)) return;
  const std::string name = server_name(serv);
  trace("getnodecomments started for server " + name);
  std::vector<std::string> rows;
  if (!name.empty()) {
    if (auto dir = servdir(name)) rows = node_comment_rows(*dir);
  }
  size_t size = 0;
  // Two more for each row, as if each ended with CR LF. Summed before the swap, after which rows
  // holds the old list.
  for (const std::string& r : rows) size += r.size() + 2;
  {
    CommentTable& t = nodecomments();
    std::lock_guard<std::mutex> lock(t.mu);
    // The old list moves into rows, which outlives this block, so its strings are freed after the
    // lock is released.
    t.lists[static_cast<size_t>(serv)].swap(rows);
  }
  trace("getnodecomments ended for server " + name + ", size=" + std::to_string(size));
}

std::vector<std::string> node_comment_list(int serv) {
  if (!in_range(serv)) return {};
  CommentTable& t = nodecomments();
  std::lock_guard<std::mutex> lock(t.mu);
  // The copy is finished before the lock is released, so the caller may walk it during a rebuild.
  return t.lists[static_cast<size_t>(serv)];
}

void free_node_comments(int serv) {
  if (!in_range(serv)) return;
  // Declared before the lock and so destroyed after it: the old rows are freed with the mutex
  // already released.
  std::vector<std::string> old;
  CommentTable& t = nodecomments();
  std::lock_guard<std::mutex> lock(t.mu);
  t.lists[static_cast<size_t>(serv)].swap(old);
}

bool save_node_comment(int serv, std::string_view filename, std::string_view text, std::string_view user) {
  const char* kErr = "savenodecomment : ";
  auto dir = server_folder(serv);
  if (!dir) {
    trace(kErr + std::string("no server folder for slot ") + std::to_string(serv), true);
    return false;
  }
  auto path = confined_path(*dir, filename);  // also keeps a server folder named "secrets" closed
  if (!path) {
    trace(kErr + std::string("refused file name \"") + one_line(filename.substr(0, 300)) + "\"", true);
    return false;
  }
  std::vector<std::string> lines = split_text_lines(text);
  // The stamp goes last because readers look for it only there; a line of the comment that begins
  // with "$" therefore stays part of the text. one_line keeps a line break in user from splitting
  // the stamp in two.
  lines.push_back("$" + platform::format_stamp(platform::now(), platform::format_settings()) + "  " + one_line(user));
  std::string err;
  if (!platform::save_file_atomic(*path, join_text_lines(lines), &err)) {
    trace(kErr + platform::utf8_to_cp1252(err), true);
    return false;
  }
  // Called with no lock held, since getnodecomments takes the mutex itself and std::mutex can't be
  // locked twice by one thread.
  getnodecomments(serv);
  return true;
}

std::optional<std::string> node_comment_text(int serv, std::string_view filename) {
  auto dir = server_folder(serv);
  if (!dir) return std::nullopt;
  auto path = confined_path(*dir, filename);
  if (!path) {
    trace("nodecommenttext : refused file name \"" + one_line(filename.substr(0, 300)) + "\"", true);
    return std::nullopt;
  }
  std::vector<std::string> lines;
  if (platform::file_exists(*path)) {
    std::string err;
    auto text = platform::read_file(*path, static_cast<size_t>(-1), &err);
    if (text) {
      lines = split_text_lines(*text);
    } else {
      trace("nodecommenttext : " + platform::utf8_to_cp1252(err), true);
    }
  }
  // At most one line goes. In a file written by save_node_comment that is the stamp, even when the
  // comment itself ends with a "$" line.
  if (!lines.empty() && !lines.back().empty() && lines.back()[0] == '$') lines.pop_back();
  std::string out = join_text_lines(lines);
  out += delimit;
  return out;
}

}  // namespace qorv::core
