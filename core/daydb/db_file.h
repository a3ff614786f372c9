// The database's open file: positioned reads and writes of whole records at 64-bit offsets.
// Every call reports failure by exception (std::runtime_error) with the system's reason.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>

namespace qorv::core {

class DbFile {
 public:
  DbFile() = default;
  ~DbFile() { close(); }
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;
  DbFile(DbFile&& o) noexcept : fd_(o.fd_), path_(std::move(o.path_)) { o.fd_ = -1; }
  DbFile& operator=(DbFile&& o) noexcept;

  // Opens an existing file for reading and writing.
  void open(const std::string& path);
  bool is_open() const { return fd_ >= 0; }
  void close();
  const std::string& path() const { return path_; }

  int64_t size() const;
  // Reads exactly n bytes at off; a file that ends first is an error.
  void read_at(int64_t off, void* buf, size_t n) const;
  // Reads up to n bytes at off; returns how many the file held.
  size_t read_some_at(int64_t off, void* buf, size_t n) const;
  // Writes n bytes at off in one positioned write (repeated only if the system splits it).
  void write_at(int64_t off, const void* buf, size_t n);
  // Flushes the file's data to the disk.
  void datasync();

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace qorv::core
