// The eight fields of a request text, separated by #7: cmd, serv, p1..p4, codadmin, codpasswd,
// and the "+k" coding of the two credential fields.
#pragma once
#include <array>
#include <string>
#include <string_view>

namespace qorv::core {

constexpr size_t kRequestFields = 8;

struct RequestFields {
  // F0 cmd, F1 serv, F2..F5 p1..p4, F6 codadmin, F7 codpasswd.
  std::array<std::string, kRequestFields> f{};

  std::string& cmd() { return f[0]; }
  std::string& serv() { return f[1]; }
  std::string& p(int n) { return f[static_cast<size_t>(n + 1)]; }  // p(1)..p(4)
  std::string& admin() { return f[6]; }
  std::string& passwd() { return f[7]; }
  const std::string& cmd() const { return f[0]; }
  const std::string& serv() const { return f[1]; }
  const std::string& p(int n) const { return f[static_cast<size_t>(n + 1)]; }
  const std::string& admin() const { return f[6]; }
  const std::string& passwd() const { return f[7]; }
};

// Splits at #7. Fields the text does not reach are empty; the last field runs to the end of the
// text, so separators beyond the seventh stay inside F7.
RequestFields split_request(std::string_view text);
// cmd #7 serv #7 p1 #7 p2 #7 p3 #7 p4 #7 codadmin #7 codpasswd.
std::string join_request(const RequestFields& r);

// The k-th character (k from 1) raised by k, modulo 256; and lowered back.
std::string code_credential(std::string_view text);
std::string uncode_credential(std::string_view text);

}  // namespace qorv::core
