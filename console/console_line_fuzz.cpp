// libFuzzer target: bytes as what a console delivers: split into lines by the pipe reader (and
// read as EBCDIC, as a z/OS relay sends it), each line stored in both forms of the message
// stores, masked, and read back through the walks and filters a client's batch uses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "console/ebcdic.h"
#include "console/msg_store.h"
#include "console/pipe_lines.h"
#include "core/log/password_mask.h"

namespace {

using namespace qorv;

void store_line(console::tmsglist& norm, console::tmsglist& glob, const std::string& line) {
  norm.add_line('X', "2026-12-16 06:00:00", line);
  glob.add_line('C', "SRV1", "2026-12-16 06:00:00", line);
  // The stores' quick test passes over nothing the masking would change.
  if (!core::may_hold_password(line) && core::mask_passwords(line) != line) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static console::tmsglist norm, glob;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  console::PipeLines pipe(static_cast<int>(size % 3), 1600);
  const size_t cut = size / 2;
  std::vector<std::string> lines = pipe.feed(bytes.substr(0, cut));
  for (auto& l : pipe.feed(bytes.substr(cut))) lines.push_back(std::move(l));
  lines.push_back(pipe.rest());
  lines.push_back(console::ebcdictoascii(bytes));
  for (const auto& l : lines) store_line(norm, glob, l);
  std::vector<std::string> out;
  const int newest = norm.getuntil(norm.newest() - 20, 50, out);
  if (newest != norm.newest()) std::abort();
  glob.getuntil(0, 1500, out, "SRV1");
  glob.getuntil(0, 1500, out, std::string(bytes.substr(0, 30)));
  norm.getnode(std::string(bytes.substr(0, 8)), out);
  for (const auto& t : out) (void)console::store_text_server(t);
  return 0;
}
