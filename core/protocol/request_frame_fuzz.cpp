// libFuzzer target: arbitrary bytes as one connection's request (header, text or upload) through
// the real command server on a loopback connection, in a scratch data folder. An input whose
// first byte is odd gets a header that fits it (servnum, encode and a version from its next
// bytes), so that the fuzzer reaches the text and upload paths; others go as they are.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/base/service_env.h"
#include "platform/clock.h"
#include "testsupport/frame_fuzz_harness.h"
#include "testsupport/fuzz_folder.h"

namespace {

using namespace qorv;

void setup() {
  static bool done = false;
  if (done) return;
  done = true;
  testing::fuzz_data_folder();
  core::env().shortversion = 63;
  core::env().versiontext = "6.3.0.1";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* raw, size_t raw_size) {
  setup();
  static qorv::testing::FrameFuzzHarness harness;
  harness.run(qorv::testing::FrameFuzzHarness::server(), raw, raw_size);
  return 0;
}
