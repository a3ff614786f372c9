// The portal secret in the secret store, and its constant-time comparison.
#include "core/wire/portal_secret.h"

#include <cstdint>

#include "platform/secrets/secret_store.h"

namespace qorv::core {

std::optional<std::string> load_portal_secret(const std::string& secrets_folder, std::string* err) {
  platform::SecretStore store(secrets_folder);
  auto s = store.get(kPortalSecretName, err);
  if (s && s->empty()) return std::nullopt;
  return s;
}

std::optional<std::string> ensure_portal_secret(const std::string& secrets_folder, std::string* err) {
  platform::SecretStore store(secrets_folder);
  std::string get_err;
  if (auto s = store.get(kPortalSecretName, &get_err); s && !s->empty()) return s;
  // An entry that is there but does not open is not replaced silently: a portal may hold it.
  if (!get_err.empty()) {
    if (err) *err = get_err;
    return std::nullopt;
  }
  std::string fresh;
  try {
    fresh = platform::random_secret(kPortalSecretLength);
  } catch (const std::exception& e) {
    if (err) *err = e.what();
    return std::nullopt;
  }
  if (!store.put(kPortalSecretName, fresh, err)) return std::nullopt;
  return fresh;
}

bool same_secret(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  volatile uint8_t diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff = diff | static_cast<uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace qorv::core
