// A file written in pieces and given its name only when whole: the pieces go to a temporary file
// beside the target (named as a save's temporary, so a start removes one left by a crash), which
// is synced and renamed at commit. For a large text that should never be held in memory whole.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace qorv::platform {

class FileWriter {
 public:
  FileWriter() = default;
  ~FileWriter();  // abandons what was not committed
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  // Starts a temporary file beside `near` (any name in the folder the file will have); false
  // (errno text in *err) when it cannot be made.
  bool open(const std::string& near, std::string* err = nullptr, unsigned mode = 0644);
  // Buffered; a failed write is reported at commit.
  void write(std::string_view bytes);
  // Syncs the file and gives it the name `path` (in the same folder), replacing a file there.
  bool commit(const std::string& path, std::string* err = nullptr);
  // Removes the temporary file.
  void abandon();

  bool is_open() const { return fd_ >= 0; }
  uint64_t bytes() const { return bytes_; }

 private:
  void flush();
  void write_out(const char* p, size_t n);

  int fd_ = -1;
  std::string temp_;
  std::string buf_;
  uint64_t bytes_ = 0;
  int error_ = 0;  // errno of the first failed write
};

}  // namespace qorv::platform
