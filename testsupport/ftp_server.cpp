// Starts and stops the FTP server script.
#include "testsupport/ftp_server.h"

#include <chrono>
#include <filesystem>
#include <vector>

namespace qorv::testing {

FtpServer::FtpServer(std::string root, FtpServerOptions opt) : root_(std::move(root)), opt_(std::move(opt)) {
  // The script is looked for beside this source as compiled, then under source_dir() when that
  // path does not exist at run time.
  std::filesystem::path script = std::filesystem::path(__FILE__).parent_path() / "ftp_server.py";
  if (!std::filesystem::exists(script)) script = source_dir() / "testsupport" / "ftp_server.py";
  std::vector<std::string> args = {"/usr/bin/python3", script.string(), "--root", root_, "--dir",
                                   dir_.path().string(), "--host", opt_.host};
  if (opt_.rate > 0) args.insert(args.end(), {"--rate", std::to_string(opt_.rate)});
  // Zero is a real setting here, ending the file at once, so only negative values mean off; for
  // the rate, zero means no limit.
  if (opt_.cut >= 0) args.insert(args.end(), {"--cut", std::to_string(opt_.cut)});
  if (!opt_.user.empty()) args.insert(args.end(), {"--user", opt_.user});
  error_ = server_.start(args, dir_.path(), std::chrono::seconds(12), "FTP server", "is python3-pyftpdlib installed?");
}

FtpServer::~FtpServer() { stop(); }

// Also run by the destructor, so it comes a second time after a test's own stop.
void FtpServer::stop() { server_.stop(); }

std::string FtpServer::url() const { return "ftp://" + opt_.host + ":" + std::to_string(server_.port); }

}  // namespace qorv::testing
