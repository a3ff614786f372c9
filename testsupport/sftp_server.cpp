// Starts and stops the test sshd.
#include "testsupport/sftp_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <random>
#include <thread>

#include "testsupport/smtp_sink.h"

namespace qorv::testing {

namespace {

namespace fs = std::filesystem;

// Probes with a complete TCP connect, so true means that a listener took the connection at that
// moment.
bool accepts(const std::string& host, int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  inet_pton(AF_INET, host.c_str(), &a.sin_addr);
  const bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// Cuts the comment off a public key file: "ssh-ed25519 AAAA me@box" becomes "ssh-ed25519 AAAA". A
// text with fewer separators comes back whole, because npos as the length takes everything.
std::string first_two_words(const std::string& text) {
  const size_t a = text.find(' ');
  const size_t b = a == std::string::npos ? a : text.find_first_of(" \n", a + 1);
  return text.substr(0, b);
}

}  // namespace

// Each step depends on the ones before it, and the first failure sets error_ and returns with
// port_ at 0, which is how running() reports it. A test should check running() before it uses the
// port, the password or the key lines.
SftpServer::SftpServer(std::string start, std::string host) : host_(std::move(host)) {
  if (::geteuid() != 0) {
    error_ = "the SFTP test server needs root (sshd checks passwords from /etc/shadow)";
    return;
  }
  if (!fs::exists("/usr/sbin/sshd")) {
    error_ = "/usr/sbin/sshd is missing: is openssh-server installed?";
    return;
  }
  const fs::path d = dir_.path();
  const fs::path log = d / "sshd.log";
  // The account outlives the test, so a later run finds it and skips useradd. Its password is set
  // anew below in either case.
  if (!::getpwnam(user()) &&
      run_to_end({"/usr/sbin/useradd", "-r", "-M", "-d", "/nonexistent", "-s", "/usr/sbin/nologin", user()}, log) != 0) {
    error_ = "the test user could not be made (see " + log.string() + ")";
    return;
  }
  std::mt19937_64 gen{std::random_device{}()};
  // A letter and digits only: a colon or a line break would upset the "user:password" line that
  // chpasswd reads.
  password_ = "Q" + std::to_string(gen());
  write_all(d / "pw", std::string(user()) + ":" + password_ + "\n");
  // chpasswd takes its input from standard input, hence the shell with its redirection.
  if (run_to_end({"/bin/sh", "-c", "/usr/sbin/chpasswd < '" + (d / "pw").string() + "'"}, log) != 0) {
    error_ = "the test user's password could not be set";
    return;
  }
  // sshd is given host_key alone. other_key exists so that other_key_line() can offer a
  // well-formed key that this server does not hold.
  for (const char* k : {"host_key", "other_key"})
    if (run_to_end({"/usr/bin/ssh-keygen", "-q", "-t", "ed25519", "-N", "", "-f", (d / k).string()}, log) != 0) {
      error_ = "ssh-keygen failed";
      return;
    }
  pub_ = first_two_words(read_all(d / "host_key.pub"));
  other_pub_ = first_two_words(read_all(d / "other_key.pub"));
  fs::create_directories("/run/sshd");
  port_ = unused_loopback_port();
  // With UsePAM off, sshd checks the password against the shadow file itself. The forced
  // internal-sftp runs inside sshd, so the account's nologin shell does not get in the way, and
  // "-d" sets the folder a session starts in.
  write_all(d / "sshd_config", "ListenAddress " + host_ + ":" + std::to_string(port_) +
                                   "\nHostKey " + (d / "host_key").string() +
                                   "\nPidFile " + (d / "sshd.pid").string() +
                                   "\nUsePAM no\nPasswordAuthentication yes\nKbdInteractiveAuthentication no\n"
                                   "PubkeyAuthentication no\nPermitRootLogin no\nStrictModes no\nAllowUsers " +
                                   user() + "\nSubsystem sftp internal-sftp\nForceCommand internal-sftp" +
                                   (start.empty() ? std::string() : " -d " + start) + "\n"
                                   "Compression yes\nLogLevel VERBOSE\n");
  // sshd refuses a private host key that other users can read.
  fs::permissions(d / "host_key", fs::perms::owner_read | fs::perms::owner_write);
  // "-D" keeps sshd in the foreground, so the process held in sshd_ is the daemon itself and the
  // destructor's signal reaches it. "-e" sends its log to standard error.
  if (!sshd_.start({"/usr/sbin/sshd", "-D", "-e", "-f", (d / "sshd_config").string()}, {}, log)) {
    error_ = "sshd did not start";
    port_ = 0;
    return;
  }
  // Up to 100 probes with 50 ms between them, about five seconds of sleeping. The loop does not
  // say why it ended, so the probe after it decides.
  for (int i = 0; i < 100 && !accepts(host_, port_); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  if (!accepts(host_, port_)) {
    error_ = "sshd does not listen: " + read_all(log);
    port_ = 0;
  }
}

// This body runs before the members are destroyed, so sshd is told to end while dir_, with its
// keys and configuration, still exists.
SftpServer::~SftpServer() {
  if (sshd_.running()) {
    sshd_.signal(SIGTERM);
    sshd_.wait_exit(std::chrono::seconds(5));
  }
}

// OpenSSH writes a host as "[host]:port" when the port is not 22. pub_ already holds both the key
// type and the key.
std::string SftpServer::known_hosts_line() const {
  return "[" + host_ + "]:" + std::to_string(port_) + " " + pub_ + "\n";
}

// Host and port match known_hosts_line(), so a client finds an entry for this server and then sees
// a different key: the changed-key case.
std::string SftpServer::other_key_line() const {
  return "[" + host_ + "]:" + std::to_string(port_) + " " + other_pub_ + "\n";
}

// The owner is changed and the mode opened to 0777 as well. Nothing happens when the user does not
// exist, and a failure of either step is not reported, so it shows up only when the user tries to
// write.
void SftpServer::hand_over(const std::string& folder) const {
  if (const passwd* pw = ::getpwnam(user())) {
    std::error_code ec;
    (void)::chown(folder.c_str(), pw->pw_uid, pw->pw_gid);
    fs::permissions(folder, fs::perms::all, ec);
  }
}

}  // namespace qorv::testing
