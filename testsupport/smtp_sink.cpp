// Starts and stops the SMTP sink script and reads the messages it stored.
#include "testsupport/smtp_sink.h"

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace qorv::testing {
namespace {

// Undoes the backslash escapes of a field: backslash and t become a tab, r and n likewise, and a
// backslash before another character yields that character, so a doubled one becomes single. A
// lone backslash at the very end is kept.
std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '\\' || i + 1 == s.size()) {
      out += s[i];
      continue;
    }
    char c = s[++i];
    out += c == 't' ? '\t' : c == 'r' ? '\r' : c == 'n' ? '\n' : c;
  }
  return out;
}

// Keeps empty fields and returns at least one, even for an empty line, so messages() may read f[0]
// unchecked. Split before unescaping, or a tab inside a value would be taken for a separator.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> f;
  std::string cur;
  for (char c : line) {
    if (c == '\t') {
      f.push_back(cur);
      cur.clear();
    } else {
      cur += c;
    }
  }
  f.push_back(cur);
  return f;
}

// Two digits make one byte, so "4869" gives "Hi". An odd last digit is dropped, and a pair that
// does not start as a hex number makes std::stoi throw.
std::string from_hex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

std::string lower(std::string s) {
  // The cast to unsigned char matters: std::tolower is undefined for the negative values a plain
  // char can hold.
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string read_text(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

std::string ReceivedMail::header(const std::string& name) const {
  for (const auto& [n, v] : headers)
    if (lower(n) == lower(name)) return v;
  return "";
}

// Shows a repeated header, which header() hides by returning the first one only.
int ReceivedMail::header_count(const std::string& name) const {
  return static_cast<int>(std::count_if(headers.begin(), headers.end(),
                                        [&](const auto& h) { return lower(h.first) == lower(name); }));
}

// Turns the options into the script's arguments and waits up to 15 seconds for its port. The
// folder passed as "--dir" is also the one server_ watches for the port file, so the two must stay
// the same. error_ is empty after a good start.
SmtpSink::SmtpSink(SmtpSinkOptions opt) : opt_(std::move(opt)) {
  // Beside this file; the source folder from the environment when the tree was moved.
  std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "smtp_sink.py";
  if (!std::filesystem::exists(script)) script = source_dir() / "testsupport" / "smtp_sink.py";
  std::vector<std::string> args = {"/usr/bin/python3", script.string(), "--dir", dir_.path().string(), "--host", opt_.host};
  for (const auto& r : opt_.refuse) {
    args.push_back("--refuse");
    args.push_back(r);
  }
  if (opt_.starttls) args.push_back("--starttls");
  if (opt_.hold_ms > 0) {
    args.push_back("--hold-ms");
    args.push_back(std::to_string(opt_.hold_ms));
  }
  if (!opt_.auth.empty()) {
    args.push_back("--auth");
    args.push_back(opt_.auth);
  }
  error_ = server_.start(args, dir_.path(), std::chrono::seconds(15), "SMTP sink", "is python3-aiosmtpd installed?");
}

// Ends the script before the members go, so it is no longer writing when dir_ removes the folder.
SmtpSink::~SmtpSink() { server_.stop(); }

// Reads the whole folder again on each call and keeps nothing. One ".env" file stands for one
// message, and the ".eml" and ".parsed" files of the same base name complete it.
std::vector<ReceivedMail> SmtpSink::messages() const {
  std::vector<std::filesystem::path> envs;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().extension() == ".env") envs.push_back(e.path());
  // A directory is listed in no particular order, so arrival order rests on the file names sorting
  // that way.
  std::sort(envs.begin(), envs.end());
  std::vector<ReceivedMail> out;
  for (const auto& env : envs) {
    ReceivedMail m;
    std::istringstream es(read_text(env));
    for (std::string line; std::getline(es, line);) {
      // Only the first "=" separates, so "auth=a=b" keeps "a=b" as its value.
      const size_t eq = line.find('=');
      if (eq == std::string::npos) continue;
      const std::string k = line.substr(0, eq), v = line.substr(eq + 1);
      if (k == "from") m.mail_from = v;
      // "to" may come once per recipient and is collected; for the other keys the last line wins.
      if (k == "to") m.rcpt_to.push_back(v);
      if (k == "tls") m.tls = v == "yes";
      if (k == "auth") m.auth_login = v;
      if (k == "helo") m.helo = v;
    }
    auto base = env;
    // replace_extension changes `base` itself, so it goes from ".env" to ".eml" here and to
    // ".parsed" below.
    m.raw = read_text(base.replace_extension(".eml"));
    std::istringstream ps(read_text(base.replace_extension(".parsed")));
    for (std::string line; std::getline(ps, line);) {
      const std::vector<std::string> f = split_tabs(line);
      // The size checks skip a line with too few fields instead of reading past the end of f.
      if (f[0] == "rawline" && f.size() >= 2) m.raw_header_lines.push_back(unescape(f[1]));
      if (f[0] == "header" && f.size() >= 3) m.headers.emplace_back(unescape(f[1]), unescape(f[2]));
      // The body travels as hex, so its tabs, line breaks and zero bytes cannot disturb the line
      // format.
      if (f[0] == "part" && f.size() >= 5) m.parts.push_back({f[1], lower(f[2]), unescape(f[3]), from_hex(f[4])});
      if (f[0] == "error" && f.size() >= 2) m.parse_error = unescape(f[1]);
    }
    out.push_back(std::move(m));
  }
  return out;
}

// Looks before it checks the time, so a timeout of 0 still gives one look, and messages that
// arrive during the last sleep still count.
bool SmtpSink::wait_for(size_t n, int timeout_ms) const {
  for (int waited = 0;; waited += 20) {
    if (messages().size() >= n) return true;
    if (waited >= timeout_ms) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

// Binding with port 0 lets the kernel pick a free port, which getsockname then reads back. The
// result is 0 when that fails. The port is not reserved, so use it soon.
int unused_loopback_port() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = 0;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  ::close(fd);
  return port;
}

}  // namespace qorv::testing
