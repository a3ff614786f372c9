// A real SFTP server on a free loopback port for the vault transfer tests: OpenSSH's sshd (as
// root, the machine's own binary) with a fresh host key, password logins of one test user
// ("qorvsftp", made when missing, a new random password each start) and the internal SFTP
// server only.
#pragma once
#include <string>

#include "testsupport/child_process.h"
#include "testsupport/temp_dir.h"

namespace qorv::testing {

class SftpServer {
 public:
  // `start`: the folder a session starts in (the user's home otherwise).
  explicit SftpServer(std::string start = {}, std::string host = "127.0.0.1");
  ~SftpServer();
  SftpServer(const SftpServer&) = delete;
  SftpServer& operator=(const SftpServer&) = delete;

  bool running() const { return port_ > 0; }
  const std::string& error() const { return error_; }
  int port() const { return port_; }
  const std::string& host() const { return host_; }
  static const char* user() { return "qorvsftp"; }
  const std::string& password() const { return password_; }
  // The known-hosts line of this server's host key ("[host]:port type key").
  std::string known_hosts_line() const;
  // A known-hosts line for the same host with another key of the same type.
  std::string other_key_line() const;
  // Gives the test user a folder of its own to write in.
  void hand_over(const std::string& folder) const;

 private:
  std::string host_;
  TempDir dir_;
  ChildProcess sshd_;
  int port_ = 0;
  std::string password_;
  std::string error_;
  std::string pub_, other_pub_;
};

}  // namespace qorv::testing
