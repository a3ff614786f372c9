// libFuzzer target: bytes as a report job file (P/G), read as the scheduler reads it: the job's
// fields, its schedule and the next run from a fixed moment.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "reporting/report_job.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace qorv::reporting;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)job_from_text(text);
  (void)job_number(text);
  (void)job_kind_of(text);
  (void)is_job_file_name(text);
  if (auto s = parse_schedule(text)) (void)next_run(*s, 46372.25);
  return 0;
}
