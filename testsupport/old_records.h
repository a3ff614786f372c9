// Field forms of older record files, for tests that load them.
#pragma once
#include <cstddef>
#include <string>

namespace qorv::testing {

// Writes pw at `at` of a server-table image in the older scrambled password form: the
// characters chained by exclusive-or with the byte before, the length byte plain (26 bytes).
void put_scrambled(std::string& image, size_t at, const std::string& pw);

}  // namespace qorv::testing
