// libFuzzer target: bytes as the package catalogue (catalog.xml) the FTP server gave, read into
// the catalogue rows a client lists; no fetch is made (the file is there).
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "console/deploy_catalogue.h"
#include "core/base/service_env.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "testsupport/fuzz_folder.h"

namespace {

using namespace qorv;

const std::string& folder() { return testing::fuzz_data_folder(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const auto cat = console::DeployCatalogue::create(folder());
  if (!platform::save_file_atomic(folder() + "catalog.xml", std::string(reinterpret_cast<const char*>(data), size)))
    std::abort();
  const auto rows = cat->getftpcatalog(false);
  if (rows.empty()) std::abort();  // at least the date row
  return 0;
}
