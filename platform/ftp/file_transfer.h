// File transfer for the vault work: FTP (binary gets, ASCII append puts, a folder change) and
// SFTP (password login, compression, the host key checked against a known-hosts file) on
// libcurl, one connection kept for a session's transfers. Credentials go to libcurl as options,
// never into a URL, and no error text holds them.
#pragma once
#include <memory>
#include <string>

namespace qorv::platform {

struct TransferEndpoint {
  bool sftp = false;
  std::string host;
  int port = 0;                  // 0: 21 for FTP, 22 for SFTP
  std::string user;
  std::string password;
  std::string known_hosts;       // SFTP: the known-hosts file the host key must be in
  long connect_timeout_s = 30;
  long low_speed_time_s = 60;    // a transfer that moves under 1 byte a second this long fails
  long long max_bytes = 0;       // a fetched file larger than this fails (0: no cap)
};

class TransferSession {
 public:
  explicit TransferSession(TransferEndpoint ep);
  ~TransferSession();
  TransferSession(const TransferSession&) = delete;
  TransferSession& operator=(const TransferSession&) = delete;

  // Logs in (and for SFTP checks the host key) by listing `folder` ("" the login folder); false
  // with error(). An unknown or changed host key fails with the key's SHA256 fingerprint in
  // error() and in fingerprint().
  bool connect(const std::string& folder = "");
  // Fetches remote (a path: absolute, or relative to the login folder) to local in binary,
  // replacing it only when the whole file arrived within the endpoint's max_bytes; a refused
  // or failed fetch leaves nothing under the temporary name.
  bool get(const std::string& remote, const std::string& local);
  // Appends the local file to remote (created when missing); FTP in ASCII mode.
  bool append(const std::string& local, const std::string& remote);
  // Size of a remote file, -1 when it has none (missing) or the server would not say.
  long long remote_size(const std::string& remote);

  const std::string& error() const { return error_; }
  // The last get failed because the file was larger than max_bytes.
  bool over_cap() const { return over_cap_; }
  const std::string& fingerprint() const { return fingerprint_; }

 private:
  struct Impl;
  std::string url(const std::string& path) const;
  bool perform(const char* what);
  TransferEndpoint ep_;
  std::unique_ptr<Impl> impl_;
  std::string error_;
  std::string fingerprint_;
  bool over_cap_ = false;
};

// A folder copy: the file `from` copied byte for byte to `to`, replacing it only when the whole
// copy was written (and, with max_bytes above 0, is no larger). False with *err.
bool copy_file_whole(const std::string& from, const std::string& to, std::string* err, long long max_bytes = 0);

}  // namespace qorv::platform
