// The per-install portal secret: the customer portal sends it in its credential fields with
// version 98, the collector checks it. Kept protected in the secrets folder of the data path.
#pragma once
#include <optional>
#include <string>
#include <string_view>

namespace qorv::core {

inline constexpr const char* kPortalSecretName = "portal.secret";
constexpr size_t kPortalSecretLength = 32;

// The secret stored in the secrets folder (with or without trailing "/"); nullopt when there is
// none yet or it cannot be read (*err says why, when known).
std::optional<std::string> load_portal_secret(const std::string& secrets_folder, std::string* err = nullptr);
// The stored secret, made from random bytes and stored when there is none. nullopt when it
// can be neither read nor stored.
std::optional<std::string> ensure_portal_secret(const std::string& secrets_folder, std::string* err = nullptr);

// Equal texts, compared in time that depends only on their lengths.
bool same_secret(std::string_view a, std::string_view b);

}  // namespace qorv::core
