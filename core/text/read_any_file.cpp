// readanyfile: the start and end of every read are traced, a failed read is error-logged,
// a missing file is simply nothing read.
#include "core/text/read_any_file.h"

#include <cerrno>
#include <cstdio>
#include <memory>
#include <system_error>

#include "core/log/trace.h"
#include "platform/text/cp1252.h"

namespace qorv::core {

size_t readanyfile(const std::string& filename, char* buffer, size_t size) {
  trace("Start readanyfile, filename=" + platform::utf8_to_cp1252(filename));
  size_t count = 0;
  errno = 0;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> f(std::fopen(filename.c_str(), "rb"), &std::fclose);
  if (f) {
    while (count < size) {
      const size_t n = std::fread(buffer + count, 1, size - count, f.get());
      count += n;
      if (n == 0) break;
    }
    if (std::ferror(f.get())) {
      trace("readanyfile exception : " + std::error_code(errno, std::generic_category()).message(), true);
      count = 0;
    }
  } else if (errno != ENOENT) {
    trace("readanyfile exception : " + std::error_code(errno, std::generic_category()).message(), true);
  }
  trace("End readanyfile");
  return count;
}

}  // namespace qorv::core
