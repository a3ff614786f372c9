// A fresh folder for one test, removed afterwards.
#pragma once
#include <filesystem>
#include <string>

namespace qorv::testing {

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  // path with a trailing "/", as the collector keeps its folders
  std::string str() const { return path_.string() + "/"; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Folder of the build tree (QORV_BUILD_DIR set by ctest) and of the sources.
std::filesystem::path build_dir();
std::filesystem::path source_dir();

std::string read_all(const std::filesystem::path& p);
void write_all(const std::filesystem::path& p, const std::string& bytes);

}  // namespace qorv::testing
