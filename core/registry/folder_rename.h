// Renaming a server folder the way the registry needs it: never onto a name that exists, not
// even an empty folder (which a plain rename would silently replace).
#pragma once
#include <string>

namespace qorv::core {

// Renames `from` to `to` (system paths). False, with the reason in *err, when `to` exists in
// any form or the rename fails; `from` is then unchanged.
bool rename_noreplace(const std::string& from, const std::string& to, std::string* err = nullptr);

}  // namespace qorv::core
