// The customer logon: the typed name and password against the collector's customer list.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qorv::portals {

struct CustomerAccount {
  std::string server;
  std::string domain;
};

// The list's lines ("user¤1password¤2server¤3domains", CR LF or LF between them): the first
// entry whose user matches without regard to case and whose password matches exactly (compared
// in constant time) wins. An empty user part or an empty typed password never matches.
std::optional<CustomerAccount> find_customer(std::string_view list, std::string_view user, std::string_view password);

}  // namespace qorv::portals
