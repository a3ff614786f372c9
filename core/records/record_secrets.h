// The collector's secret store (the secrets folder of the data path) and the names under which
// the record files keep their protected password fields.
#pragma once
#include <string>

#include "core/base/service_env.h"
#include "platform/secrets/secret_store.h"

namespace qorv::core {

// The store in env().datapath + "secrets/".
inline platform::SecretStore record_secrets() { return platform::SecretStore(env().datapath + "secrets/"); }

// "settings.dat/str3", "servrec.dat/3/con3": file, slot when the file holds an array, field.
inline std::string secret_name(const std::string& file, const std::string& field) { return file + "/" + field; }
inline std::string secret_name(const std::string& file, int slot, const std::string& field) {
  return file + "/" + std::to_string(slot) + "/" + field;
}

}  // namespace qorv::core
