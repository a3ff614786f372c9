// The audit list with its filter, its row text lines, the archive of every 2,000 lines and
// the save and load of "auditcurrent.txt"; all under one lock.
#include "core/log/audit_list.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <stdexcept>

#include "core/base/row_text.h"
#include "core/base/service_env.h"
#include "core/log/password_mask.h"
#include "core/log/trace.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "platform/tdatetime.h"
#include "platform/text/cp1252.h"

namespace qorv::core {
namespace {

struct AuditList {
  std::mutex mu;
  std::vector<std::string> lines;  // newest first
  bool changed = false;
};

AuditList& audit() {
  static AuditList a;
  return a;
}

constexpr std::string_view kSkipped[] = {"SELECT", "REPLY", "SET LDAPP", "CHECK", "REG",
                                         "-DISP",  "PASS",  "SERVERPA",  "PASSWORD"};

bool is_blank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && is_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_blank(s.back())) s.remove_suffix(1);
  return s;
}

// Words split at runs of blanks, at most `max` (the last takes the rest).
std::vector<std::string_view> split_words(std::string_view text, size_t max) {
  std::vector<std::string_view> words;
  text = trimmed(text);
  while (!text.empty() && words.size() + 1 < max) {
    const size_t blank = text.find(' ');
    if (blank == std::string_view::npos) break;
    words.push_back(trimmed(text.substr(0, blank)));
    text = trimmed(text.substr(blank));
  }
  if (!text.empty()) words.push_back(text);
  return words;
}

// A cell may hold neither separator nor a line end, or the line would split on reading.
std::string cell(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c == delimit || c == rowdelimit || c == '\r' || c == '\n') c = ' ';
  }
  return out;
}

std::string stamp_now() {
  const platform::DateParts p = platform::decode(platform::now());
  return fmt::format("{:04}_{:02}_{:02} {:02}:{:02}", p.year, p.month, p.day, p.hour, p.minute);
}

// The text up to the first blank; empty when there is none.
std::string_view first_word(std::string_view line) {
  const size_t blank = line.find(' ');
  return blank == std::string_view::npos ? std::string_view() : line.substr(0, blank);
}

std::string joined(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& l : lines) {
    text += l;
    text += "\r\n";
  }
  return text;
}

std::vector<std::string> split_lines(std::string_view text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    const size_t lf = text.find('\n', start);
    const size_t end = lf == std::string_view::npos ? text.size() : lf;
    size_t len = end - start;
    if (len > 0 && text[start + len - 1] == '\r') --len;
    lines.emplace_back(text.substr(start, len));
    if (lf == std::string_view::npos) break;
    start = lf + 1;
  }
  return lines;
}

std::string current_path() { return env().datapath + "auditcurrent.txt"; }

void save_current(const std::vector<std::string>& lines) {
  std::string err;
  if (!platform::save_file_atomic(current_path(), joined(lines), &err, 0600)) {
    throw std::runtime_error(current_path() + ": " + err);
  }
}

// Trace lines gathered under the list's lock and written after it is released, so that a
// caller holding tracelock() can never deadlock with the list.
struct PendingTrace {
  std::string text;
  bool alsoerror = false;
};
using Traces = std::vector<PendingTrace>;

// Archives the full list; the list stays as it was when the archive cannot be written.
void archive(AuditList& a, Traces& traces) {
  traces.push_back({"Saving auditlist"});
  std::string_view oldest = first_word(a.lines.back());
  if (oldest.size() < 8 && a.lines.size() >= 2) oldest = first_word(a.lines[a.lines.size() - 2]);
  const std::string_view newest = first_word(a.lines.front());
  if (oldest.size() <= 8 || newest.size() <= 8) return;
  std::string name = "audit" + std::string(oldest) + "\xA4" + std::string(newest) + ".txt";
  for (char& c : name) {
    if (c == '/' || c == '\0') c = '_';  // one file in the data folder, whatever the line held
  }
  traces.push_back({"Auditlist name : " + platform::utf8_to_cp1252(env().datapath) + name});
  const std::string path = env().datapath + platform::cp1252_to_utf8(name);
  std::string text = joined(a.lines);
  // 2,000 lines within one day give the same name again: keep the earlier archive below.
  if (platform::file_exists(path)) {
    const std::optional<std::string> earlier = platform::read_file(path);
    if (!earlier) {
      traces.push_back({"Saving auditlist exception : cannot read " + name, true});
      return;
    }
    text += *earlier;
  }
  std::string err;
  if (!platform::save_file_atomic(path, text, &err, 0600)) {
    traces.push_back({"Saving auditlist exception : " + err, true});
    return;
  }
  a.changed = false;
  a.lines.clear();
  try {
    save_current(a.lines);
  } catch (const std::exception& ex) {
    a.changed = true;  // the minute save tries again
    traces.push_back({std::string("Saving auditlist exception : ") + ex.what(), true});
  }
}

}  // namespace

bool audit_accepts(std::string_view command) {
  const std::string up = platform::upper1252(command);
  for (std::string_view word : kSkipped) {
    if (up.find(word) != std::string::npos) return false;
  }
  if (!up.empty() && up.front() == 'Q') return false;
  const size_t upd = up.find("UPD");
  if (upd != std::string::npos) {
    const std::vector<std::string_view> words = split_words(std::string_view(up).substr(upd, 100), 50);
    if (words.size() >= 2 && !words[1].empty() && (words[1].front() == 'A' || words[1].front() == 'N')) {
      return false;
    }
  }
  return true;
}

std::string unescape_audit_command(std::string_view command) {
  std::string s(command);
  for (size_t i = 0; i + 1 < s.size(); ++i) {
    if (s[i] == '\\' && s[i + 1] == '"') s.erase(i, 1);
    if (i + 1 < s.size() && s[i] == '%' && s[i + 1] == '%') s.erase(i, 1);
  }
  return s;
}

void addaudit(std::string_view admin, std::string_view server, std::string_view command) {
  try {
    if (!audit_accepts(command)) return;
    const std::string text = mask_passwords(unescape_audit_command(command));
    std::string line = stamp_now();
    line += delimit;
    line += cell(admin);
    line += delimit;
    line += cell(server);
    line += delimit;
    line += cell(text);
    line += delimit;
    line += rowdelimit;
    Traces traces;
    {
      AuditList& a = audit();
      std::lock_guard<std::mutex> lock(a.mu);
      a.lines.insert(a.lines.begin(), std::move(line));
      a.changed = true;
      if (a.lines.size() >= kAuditArchiveLines) archive(a, traces);
    }
    for (const PendingTrace& t : traces) trace(t.text, t.alsoerror);
  } catch (const std::exception& ex) {
    trace(std::string("addaudit exception : ") + ex.what(), true);
  }
}

bool auditchanged() {
  AuditList& a = audit();
  std::lock_guard<std::mutex> lock(a.mu);
  return a.changed;
}

void load_audit_list() {
  AuditList& a = audit();
  std::lock_guard<std::mutex> lock(a.mu);
  const std::string path = current_path();
  std::vector<std::string> lines;
  if (platform::file_exists(path)) {
    std::string err;
    const std::optional<std::string> text = platform::read_file(path, static_cast<size_t>(-1), &err);
    if (!text) throw std::runtime_error(path + ": " + err);
    lines = split_lines(*text);
  }
  a.lines = std::move(lines);
  a.changed = false;
}

void save_audit_list() {
  AuditList& a = audit();
  std::lock_guard<std::mutex> lock(a.mu);
  save_current(a.lines);
  a.changed = false;
}

std::vector<std::string> audit_lines() {
  AuditList& a = audit();
  std::lock_guard<std::mutex> lock(a.mu);
  return a.lines;
}

void clear_audit_list() {
  AuditList& a = audit();
  std::lock_guard<std::mutex> lock(a.mu);
  a.lines.clear();
  a.changed = false;
}

}  // namespace qorv::core
