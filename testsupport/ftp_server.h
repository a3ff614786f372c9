// A real FTP server on a free loopback port for the package tests (python3-pyftpdlib, script
// ftp_server.py beside this file): anonymous, read-only, over a folder of the test's own.
#pragma once
#include <string>

#include "testsupport/script_server.h"
#include "testsupport/temp_dir.h"

namespace qorv::testing {

struct FtpServerOptions {
  std::string host = "127.0.0.1";
  int rate = 0;  // bytes a second each download is held to; 0: no limit
  int cut = -1;  // a file whose name holds "cut" ends after this many bytes; -1: never
  std::string user;  // "name:password": a login with write and append rights besides anonymous
};

class FtpServer {
 public:
  FtpServer(std::string root, FtpServerOptions opt = {});
  ~FtpServer();  // stops it
  FtpServer(const FtpServer&) = delete;
  FtpServer& operator=(const FtpServer&) = delete;

  bool running() const { return server_.port > 0; }
  const std::string& error() const { return error_; }
  int port() const { return server_.port; }
  // "ftp://host:port"
  std::string url() const;
  void stop();

 private:
  std::string root_;
  FtpServerOptions opt_;
  TempDir dir_;
  ScriptServer server_;
  std::string error_;
};

}  // namespace qorv::testing
