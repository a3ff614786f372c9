// Password masking for the traces and logs: keyword values, positional passwords of the
// commands that take one, and a known password where it stands as a word.
#include "core/log/password_mask.h"

#include <algorithm>
#include <vector>

#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {

struct Span {
  size_t begin, end;
};

bool blank(char c) { return c == ' ' || c == '\t'; }

std::vector<Span> words_of(std::string_view line) {
  std::vector<Span> w;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && blank(line[i])) ++i;
    if (i >= line.size()) break;
    const size_t b = i;
    while (i < line.size() && !blank(line[i])) ++i;
    w.push_back({b, i});
  }
  return w;
}

bool quote(char c) { return c == '"' || c == '\''; }

// `word` abbreviates `full` (at least `min` characters), without regard to case.
bool abbreviates(std::string_view word, std::string_view full, size_t min) {
  if (word.size() < min || word.size() > full.size()) return false;
  return platform::lower1252(word) == full.substr(0, word.size());
}

// The command word itself: a route before it ("SRV2:", "(SRV2)") and opening quotes or
// brackets of an echo dropped.
std::string_view verb_of(std::string_view word) {
  const size_t route = word.find_last_of(":)");
  if (route != std::string_view::npos) word.remove_prefix(route + 1);
  while (!word.empty() && (quote(word.front()) || word.front() == '(')) word.remove_prefix(1);
  return word;
}

// A password keyword: an abbreviation of "password" of at least two letters, alone or after
// "server" or "ldap", with or without leading "-".
bool password_key(std::string_view key) {
  while (!key.empty() && (key.front() == '-' || quote(key.front()))) key.remove_prefix(1);
  const std::string k = platform::lower1252(key);
  std::string_view rest = k;
  for (std::string_view prefix : {"server", "ldap"})
    if (rest.starts_with(prefix) && rest.size() > prefix.size()) rest.remove_prefix(prefix.size());
  return rest.size() >= 2 && std::string_view("password").starts_with(rest);
}

// Where a value that begins at `from` ends: at the end of its word, or for a quoted value at
// its closing quote (which may lie words later).
size_t value_end(std::string_view line, size_t from, size_t word_end) {
  if (from < line.size() && quote(line[from])) {
    const size_t close = line.find(line[from], from + 1);
    return close == std::string_view::npos ? line.size() : std::max(close + 1, word_end);
  }
  return word_end;
}

struct Masking {
  std::vector<Span> spans;
  void add(size_t b, size_t e) {
    if (e > b) spans.push_back({b, e});
  }
  bool covers(size_t at) const {
    for (const Span& s : spans)
      if (at >= s.begin && at < s.end) return true;
    return false;
  }
  // Ascending, overlaps merged.
  std::vector<Span> merged() const {
    std::vector<Span> v = spans;
    std::sort(v.begin(), v.end(), [](const Span& a, const Span& b) { return a.begin < b.begin; });
    std::vector<Span> out;
    for (const Span& s : v) {
      if (!out.empty() && s.begin <= out.back().end)
        out.back().end = std::max(out.back().end, s.end);
      else
        out.push_back(s);
    }
    return out;
  }
};

// "contact=x", "forcepwreset=yes": a keyword parameter, not a password (which may hold "=" too,
// and may be quoted).
bool keyword_form(std::string_view word) {
  const size_t eq = word.find('=');
  if (eq == 0 || eq == std::string_view::npos) return false;
  for (char c : word.substr(0, eq))
    if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'))) return false;
  return true;
}

// Finds the positional password of the command that begins at word k, or none.
void positional(std::string_view line, const std::vector<Span>& w, size_t k, Masking& m) {
  auto word = [&](size_t i) { return line.substr(w[i].begin, w[i].end - w[i].begin); };
  const std::string_view verb = verb_of(word(k));
  if (verb.empty()) return;
  size_t at = w.size();
  if ((abbreviates(verb, "register", 3) || abbreviates(verb, "update", 3)) && k + 3 < w.size() &&
      (abbreviates(word(k + 1), "admin", 1) || abbreviates(word(k + 1), "node", 1)) && !keyword_form(word(k + 3)))
    at = k + 3;
  else if (abbreviates(verb, "set", 3) && k + 2 < w.size() &&
           (abbreviates(word(k + 1), "serverpassword", 7) || abbreviates(word(k + 1), "ldappassword", 5)))
    at = k + 2;
  if (at >= w.size()) return;
  size_t b = w[at].begin, e = value_end(line, b, w[at].end);
  // The closing quote (and period) of an echo that quotes the command stays:
  // "'upd admin joe pw'." shows "'upd admin joe ***'.".
  if (!quote(line[b])) {
    const std::string_view tail = line.substr(b, e - b);
    size_t cut = 0;
    if (tail.size() > 2 && tail.back() == '.' && quote(tail[tail.size() - 2]))
      cut = 2;
    else if (tail.size() > 1 && quote(tail.back()))
      cut = 1;
    if (cut > 0) {
      const char q = tail[tail.size() - cut];
      const std::string_view before = line.substr(0, b);
      if (std::count(before.begin(), before.end(), q) % 2 == 1) e -= cut;
    }
  }
  m.add(b, e);
}

// Keyword values "pa=...", "serverpassword=..." in the word.
void keyword(std::string_view line, const Span& s, Masking& m) {
  const std::string_view word = line.substr(s.begin, s.end - s.begin);
  const size_t eq = word.find('=');
  if (eq == std::string_view::npos) return;
  if (!password_key(verb_of(word.substr(0, eq)))) return;
  const size_t from = s.begin + eq + 1;
  m.add(from, value_end(line, from, s.end));
}

std::string mask_line(std::string_view line) {
  const std::vector<Span> w = words_of(line);
  Masking m;
  for (size_t k = 0; k < w.size(); ++k) {
    if (m.covers(w[k].begin)) continue;  // inside a masked value
    const size_t before = m.spans.size();
    keyword(line, w[k], m);
    if (m.spans.size() == before) positional(line, w, k, m);
  }
  std::string out;
  size_t at = 0;
  for (const Span& s : m.merged()) {
    out.append(line.substr(at, s.begin - at));
    out += "***";
    at = s.end;
  }
  out.append(line.substr(at));
  return out;
}

// Letters, digits, "_" and the 8-bit letters: what continues a word.
bool word_char(char c) {
  const auto u = static_cast<unsigned char>(c);
  return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u >= 0x80;
}

std::string mask_known(std::string out, std::string_view pass) {
  if (pass.empty()) return out;
  size_t p = out.find(pass);
  while (p != std::string::npos) {
    const size_t end = p + pass.size();
    const bool starts = p == 0 || !word_char(out[p - 1]) || !word_char(pass.front());
    const bool ends = end == out.size() || !word_char(out[end]) || !word_char(pass.back());
    if (starts && ends) {
      out.replace(p, pass.size(), "xxx");
      p = out.find(pass, p + 3);
    } else {
      p = out.find(pass, p + 1);
    }
  }
  return out;
}

}  // namespace

std::string mask_passwords(std::string_view text, std::string_view pass) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (true) {
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string_view::npos) e = text.size();
    out += mask_line(text.substr(i, e - i));
    if (e >= text.size()) break;
    out += text[e];
    i = e + 1;
  }
  return mask_known(std::move(out), pass);
}

bool may_hold_password(std::string_view text) {
  if (text.find('=') != std::string_view::npos) return true;
  // Every verb the positional rule knows is at least three letters of "register", "update" or
  // "set".
  for (size_t i = 0; i + 3 <= text.size(); ++i) {
    const char a = static_cast<char>(text[i] | 0x20), b = static_cast<char>(text[i + 1] | 0x20),
               c = static_cast<char>(text[i + 2] | 0x20);
    if ((a == 'r' && b == 'e' && c == 'g') || (a == 'u' && b == 'p' && c == 'd') || (a == 's' && b == 'e' && c == 't'))
      return true;
  }
  return false;
}

std::string one_log_line(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (c == '\r' || c == '\n') c = ' ';
  return out;
}

}  // namespace qorv::core
