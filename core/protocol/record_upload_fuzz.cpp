// libFuzzer target: arbitrary record images through the upload stores (the first byte picks the
// target, the rest is the record, cut or padded to its exact size), in a scratch data folder.
#include <cstdint>
#include <cstdlib>
#include <string>

#include <unistd.h>

#include "testsupport/fuzz_folder.h"
#include "core/base/service_env.h"
#include "platform/clock.h"
#include "core/protocol/record_uploads.h"
#include "core/records/server_record.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qorv::core;
  static bool ready = [] {
    qorv::testing::fuzz_data_folder();
    return true;
  }();
  (void)ready;
  if (size == 0) return 0;
  const UploadTarget* t = upload_target(static_cast<char>('A' + data[0] % 11));
  if (!t) return 0;
  std::string rec(reinterpret_cast<const char*>(data + 1), size - 1);
  rec.resize(t->size, '\0');
  UploadOutcome out = store_upload("0fz", *t, rec);
  if (out.after_reply) out.after_reply();
  // Keep the registry from filling up across inputs.
  if (servarr().read([](const tservtable& tab) {
        int n = 0;
        for (const auto& r : tab) n += r.inuse != 0;
        return n;
      }) > 20)
    servarr().replace(tservtable{});
  return 0;
}
