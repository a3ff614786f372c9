// copyfile: read the source whole, then one atomic save of the target, so that the target is
// either the old file or the complete copy.
#include "core/nodes/copy_file.h"

#include <filesystem>
#include <system_error>

#include "core/log/trace.h"
#include "platform/file_store.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

namespace {
bool fail(int step, const std::string& why) {
  trace("copyfile exception (" + std::to_string(step) + ") : " + platform::utf8_to_cp1252(why), true);
  return false;
}
}  // namespace

bool copyfile(const std::string& source, const std::string& target) {
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(source, ec);
  if (ec) return fail(0, source + ": " + ec.message());
  if (!std::filesystem::is_regular_file(st)) return fail(0, source + ": not a file");
  std::string err;
  auto bytes = platform::read_file(source, static_cast<size_t>(-1), &err);
  if (!bytes) return fail(3, source + ": " + err);
  const auto mode = static_cast<unsigned>(st.permissions() & std::filesystem::perms::mask) & 0777u;
  if (!platform::save_file_atomic(target, *bytes, &err, mode)) return fail(4, target + ": " + err);
  return true;
}

}  // namespace qorv::core
