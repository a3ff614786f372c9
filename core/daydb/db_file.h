// The database's open file: positioned reads and writes of whole records at 64-bit offsets.
// Every call reports failure by exception (std::runtime_error) with the system's reason.
// Reads that follow one another through the file are served from one read ahead: a collection
// day adds its keys in the order their records were made, and one system call per record read
// and another per write were most of its cost. Writes through the file keep the read ahead true.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>

namespace qorv::core {

class DbFile {
 public:
  DbFile() = default;
  ~DbFile() { close(); }
  DbFile(const DbFile&) = delete;
  DbFile& operator=(const DbFile&) = delete;
  DbFile(DbFile&& o) noexcept
      : fd_(o.fd_), path_(std::move(o.path_)), ahead_(std::move(o.ahead_)), ahead_len_(o.ahead_len_),
        ahead_at_(o.ahead_at_), next_at_(o.next_at_) {
    o.fd_ = -1;
    o.forget_ahead();
  }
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

  // Bytes read ahead at most, and reads up to this size that may start one.
  static constexpr size_t kAheadBytes = 128 * 1024;
  static constexpr size_t kAheadReadMax = 16 * 1024;

 private:
  size_t pread_some(int64_t off, void* buf, size_t n) const;
  void forget_ahead() const;

  int fd_ = -1;
  std::string path_;
  // The file's bytes [ahead_at_, ahead_at_ + ahead_len_); where the last read ended.
  mutable std::unique_ptr<char[]> ahead_;  // kAheadBytes once used
  mutable size_t ahead_len_ = 0;
  mutable int64_t ahead_at_ = -1;
  mutable int64_t next_at_ = -1;
};

}  // namespace qorv::core
