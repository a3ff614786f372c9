// A print server of a test's own (CUPS with its own folders and socket) with one default queue
// whose backend writes each job to a file, for tests that print through the default printer.
// Point CUPS_SERVER at socket() in the programs that print.
#pragma once
#include <chrono>
#include <filesystem>
#include <string>

#include "testsupport/child_process.h"

namespace qorv::testing {

class PrivateCups {
 public:
  // Runs cupsd under `dir` (which must exist); see running() and log().
  explicit PrivateCups(const std::filesystem::path& dir);
  ~PrivateCups();
  PrivateCups(const PrivateCups&) = delete;
  PrivateCups& operator=(const PrivateCups&) = delete;

  bool running() const { return ok_; }
  const std::string& socket() const { return socket_; }
  // The last job's document and its title, once it arrived within `limit` (empty otherwise);
  // the job file is taken away, so the next job can be told apart.
  std::string take_job(std::chrono::milliseconds limit, std::string* title = nullptr);
  std::string log() const;

 private:
  std::filesystem::path dir_;
  ChildProcess cupsd_;
  std::string socket_;
  bool ok_ = false;
};

// The text of a PDF as pdftotext -layout gives it ("" when it cannot be read).
std::string pdf_text(const std::string& pdf_bytes, const std::filesystem::path& scratch);

}  // namespace qorv::testing
