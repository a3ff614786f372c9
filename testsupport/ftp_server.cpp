// Starts and stops the FTP server script.
#include "testsupport/ftp_server.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <vector>

extern char** environ;

namespace qorv::testing {

FtpServer::FtpServer(std::string root, FtpServerOptions opt) : root_(std::move(root)), opt_(std::move(opt)) {
  std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "ftp_server.py";
  if (!std::filesystem::exists(script)) script = source_dir() / "testsupport" / "ftp_server.py";
  std::vector<std::string> args = {"/usr/bin/python3", script.string(), "--root", root_, "--dir",
                                   dir_.path().string(), "--host", opt_.host};
  if (opt_.rate > 0) args.insert(args.end(), {"--rate", std::to_string(opt_.rate)});
  if (opt_.cut >= 0) args.insert(args.end(), {"--cut", std::to_string(opt_.cut)});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) {
    error_ = "pipe failed";
    return;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, fds[0], 0);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[0]);
  if (rc != 0) {
    ::close(fds[1]);
    error_ = "cannot start " + args[0];
    return;
  }
  pid_ = pid;
  stdin_fd_ = fds[1];
  const auto port_file = dir_.path() / "port";
  for (int i = 0; i < 600; ++i) {
    if (std::filesystem::exists(port_file)) {
      port_ = std::stoi(read_all(port_file));
      return;
    }
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      error_ = "the FTP server ended at its start (is python3-pyftpdlib installed?)";
      return;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  error_ = "the FTP server did not start";
}

FtpServer::~FtpServer() { stop(); }

void FtpServer::stop() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_), stdin_fd_ = -1;
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  port_ = 0;
}

std::string FtpServer::url() const { return "ftp://" + opt_.host + ":" + std::to_string(port_); }

}  // namespace qorv::testing
