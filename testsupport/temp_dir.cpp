/*
 * Gives each test a scratch folder whose life is that of its TempDir object, plus whole-file
 * reading and writing and the paths of the build and source trees. The paths come from the
 * environment first and from compiled-in defaults otherwise.
 */
#include "testsupport/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <unistd.h>

namespace qorv::testing {

TempDir::TempDir() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "qorvtest.XXXXXX").string();
  // mkdtemp replaces the six X in place and creates the folder in the same step, so two tests
  // cannot get the same one.
  if (!mkdtemp(tmpl.data())) throw std::runtime_error("mkdtemp failed");
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  // The error_code form does not throw for a file it cannot remove, which matters in a destructor.
  std::filesystem::remove_all(path_, ec);
}

std::filesystem::path build_dir() {
  const char* d = std::getenv("QORV_BUILD_DIR");
  // A variable that is set but empty counts as not set.
  return d && *d ? d : QORV_BUILD_DIR_DEFAULT;
}

std::filesystem::path source_dir() {
  const char* d = std::getenv("QORV_SOURCE_DIR");
  return d && *d ? d : QORV_SOURCE_DIR_DEFAULT;
}

// A missing file gives an empty string, the same as an empty file.
std::string read_all(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void write_all(const std::filesystem::path& p, const std::string& bytes) {
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace qorv::testing
