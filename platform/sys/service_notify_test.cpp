/*
 * Plays the service manager by binding a datagram socket in a temporary folder and naming it in
 * NOTIFY_SOCKET, then reads back what each call sent. The variable must be set after the bind, and
 * is unset again at the end.
 */
#include "platform/sys/service_notify.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <string>

#include "testsupport/temp_dir.h"

using namespace qorv::platform;

namespace {
std::string receive(int fd) {
  char buf[512];
  // Does not block: a message that was not sent gives an empty string and a failed comparison
  // instead of a hanging test.
  ssize_t n = recv(fd, buf, sizeof buf, MSG_DONTWAIT);
  return n > 0 ? std::string(buf, static_cast<size_t>(n)) : "";
}
}  // namespace

TEST(ServiceNotify, SendsToTheManagersSocketAndNothingWithoutOne) {
  unsetenv("NOTIFY_SOCKET");
  notify_ready();  // no manager: nothing to do, nothing fails

  qorv::testing::TempDir d;
  std::string path = (d / "notify").string();
  int fd = socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(fd, 0);
  sockaddr_un a{};
  a.sun_family = AF_UNIX;
  ASSERT_LT(path.size(), sizeof a.sun_path);
  path.copy(a.sun_path, path.size());
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  setenv("NOTIFY_SOCKET", path.c_str(), 1);

  notify_ready();
  EXPECT_EQ(receive(fd), "READY=1");
  notify_status("command port 1955 could not be opened\nsecond line");
  EXPECT_EQ(receive(fd), "STATUS=command port 1955 could not be opened second line");
  notify_stopping();
  EXPECT_EQ(receive(fd), "STOPPING=1");
  unsetenv("NOTIFY_SOCKET");
  close(fd);
}
