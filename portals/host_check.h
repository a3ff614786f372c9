// The Host header a portal answers: one of its own listen addresses (any address when it listens
// on all), "localhost" when it listens on loopback, or a host name of platform.conf, with the
// portal's port or none. A page elsewhere that a browser opens cannot then reach the portal under
// a name of its own that resolves to the portal's address (DNS rebinding).
#pragma once
#include <array>
#include <string>
#include <string_view>
#include <vector>

namespace qorv::portals {

class HostCheck {
 public:
  HostCheck(const std::vector<std::string>& addresses, const std::vector<std::string>& names, int port);
  bool allowed(std::string_view host) const;

 private:
  std::vector<std::array<unsigned char, 16>> addresses_;
  std::vector<std::string> names_;  // lower case
  bool any_address_ = false;
  int port_;
};

// A host name as platform.conf may give it: letters, digits, "-" and "." labels, at most 253.
bool valid_host_name(std::string_view name);

}  // namespace qorv::portals
