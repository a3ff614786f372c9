// Password masking for the request trace.
#include "core/protocol/request_trace.h"

#include <fmt/format.h>

#include <vector>

#include "core/channel/command_line.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

struct Word {
  size_t begin, end;
};

std::vector<Word> words_of(std::string_view line) {
  std::vector<Word> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    size_t b = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    w.push_back({b, i});
  }
  return w;
}

// `word` abbreviates `full` (at least `min` characters), without regard to case.
bool abbreviates(std::string_view word, std::string_view full, size_t min) {
  if (word.size() < min || word.size() > full.size()) return false;
  return platform::lower1252(word) == full.substr(0, word.size());
}

// The word that holds a password in this command line, or -1.
int password_word(std::string_view line, const std::vector<Word>& w) {
  auto word = [&](size_t k) { return line.substr(w[k].begin, w[k].end - w[k].begin); };
  if (w.size() >= 4 && (abbreviates(word(0), "register", 3) || abbreviates(word(0), "update", 3)) &&
      (abbreviates(word(1), "admin", 1) || abbreviates(word(1), "node", 1)) &&
      word(3).find('=') == std::string_view::npos)
    return 3;
  if (w.size() >= 3 && abbreviates(word(0), "set", 3) &&
      (abbreviates(word(1), "serverpassword", 8) || abbreviates(word(1), "ldappassword", 5)))
    return 2;
  return -1;
}

// "serverpa=", "ldappassword=": password keywords with a prefix, which the audit's masking
// (plain "pa=" .. "password=") does not cover.
bool prefixed_password_key(std::string_view word) {
  const size_t eq = word.find('=');
  if (eq == std::string_view::npos) return false;
  std::string key = platform::lower1252(word.substr(0, eq));
  while (!key.empty() && key.front() == '-') key.erase(0, 1);
  for (std::string_view prefix : {"server", "ldap"}) {
    if (!key.starts_with(prefix)) continue;
    std::string_view rest = std::string_view(key).substr(prefix.size());
    if (rest.size() >= 2 && std::string_view("password").starts_with(rest)) return true;
  }
  return false;
}

std::string mask_line(std::string_view line) {
  std::vector<Word> w = words_of(line);
  const int k = password_word(line, w);
  std::string out;
  size_t at = 0;
  for (size_t i = 0; i < w.size(); ++i) {
    std::string_view word = line.substr(w[i].begin, w[i].end - w[i].begin);
    if (static_cast<int>(i) == k) {
      out.append(line.substr(at, w[i].begin - at));
      out += "***";
      at = w[i].end;
    } else if (prefixed_password_key(word)) {
      const size_t value = w[i].begin + word.find('=') + 1;
      out.append(line.substr(at, value - at));
      out += "***";
      at = w[i].end;
    }
  }
  out.append(line.substr(at));
  return out;
}

}  // namespace

std::string trace_command_text(std::string_view text, std::string_view pass) {
  std::string out;
  size_t i = 0;
  while (i <= text.size()) {
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = text.size();
    out += mask_line(text.substr(i, e - i));
    if (e >= text.size()) break;
    out += text[e];
    i = e + 1;
  }
  return trace_safe(out, pass);
}

std::string received_text_line(const RequestFields& req, const CommandRow* row, std::string_view pass) {
  const bool lengths = row && row->trace == TraceParams::Lengths;
  std::string line = " received text : 0:" + req.f[0] + " 1:" + req.f[1];
  for (int i = 2; i <= 5; ++i) {
    const std::string& p = req.f[static_cast<size_t>(i)];
    line += fmt::format(" {}:", i);
    line += lengths ? fmt::format("({} characters)", p.size()) : trace_command_text(p, pass);
  }
  return line;
}

}  // namespace qorv::core
