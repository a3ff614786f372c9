// libFuzzer target: bytes as the files of a vault folder that come from outside: a vault job
// file (P/L) read as a job runs it, and a vault list file loaded and worked on as the jobs do.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/base/service_env.h"
#include "core/records/record_lists.h"
#include "platform/clock.h"
#include "platform/file_store.h"
#include "testsupport/fuzz_folder.h"
#include "vaulting/vault_file.h"
#include "vaulting/vault_job.h"

namespace {

using namespace qorv;

const std::string& folder() { return testing::fuzz_data_folder(); }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string> lines = core::split_text_lines(bytes);
  vaulting::VaultJob job(lines);
  (void)job.kind();
  (void)job.refusal();
  (void)job.wait_periods();
  (void)job.covault();
  for (const char* k : {"JOB", "POOL", "LIB", "VOLS", "COPY", "RETAIN"}) {
    (void)job.value(k);
    (void)job.flag(k);
    (void)job.list(k);
    (void)job.retain(k);
  }
  for (const auto& l : lines) {
    (void)vaulting::copy_threshold(l);
    (void)vaulting::is_plain_vault_name(l);
    (void)vaulting::is_command_name(l);
  }
  const std::string path = folder() + "vaultcontent.txt";
  if (!platform::save_file_atomic(path, bytes)) std::abort();
  vaulting::tvaufile f(99, path, true);
  const size_t n = f.count();
  if (!lines.empty()) f.remove_volume(lines.front());
  f.remove_places({0, n / 2, n + 3});
  f.cleanup();
  f.reduce(n / 3);
  f.add(bytes.substr(0, 64));
  (void)f.text();
  f.save(true);
  return 0;
}
