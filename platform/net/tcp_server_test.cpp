#include "platform/net/tcp_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace qorv::platform;

namespace {
int connect_to(const std::string& addr, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, addr.c_str(), &a.sin_addr);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}
}  // namespace

TEST(TcpServer, EchoesAndReportsPeerThenRefusesAfterDeactivate) {
  TcpServer server;
  std::string err;
  ASSERT_TRUE(server.activate({{"127.0.0.1", 0, false}}, [](Connection& c) {
    char buf[4];
    if (c.read_exact(buf, 4, 2000)) {
      std::string reply = std::string(buf, 4) + " " + c.peer().address;
      c.write_all(reply.data(), reply.size());
    }
  }, &err)) << err;
  auto ports = server.bound();
  ASSERT_EQ(ports.size(), 1u);
  int fd = connect_to("127.0.0.1", ports[0].port);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::write(fd, "ping", 4), 4);
  char buf[64] = {0};
  ssize_t n = 0, r;
  while ((r = ::read(fd, buf + n, sizeof buf - 1 - n)) > 0) n += r;
  ::close(fd);
  EXPECT_EQ(std::string(buf, n), "ping 127.0.0.1");
  server.deactivate();
  EXPECT_LT(connect_to("127.0.0.1", ports[0].port), 0);
}

TEST(TcpServer, ActivationIsAllOrNothing) {
  TcpServer first;
  ASSERT_TRUE(first.activate({{"127.0.0.1", 0, false}}, [](Connection&) {}, nullptr));
  uint16_t taken = first.bound()[0].port;
  TcpServer second;
  std::string err;
  EXPECT_FALSE(second.activate({{"127.0.0.2", taken, false}, {"127.0.0.1", taken, false}},
                               [](Connection&) {}, &err));
  EXPECT_NE(err.find("127.0.0.1"), std::string::npos);
  EXPECT_TRUE(second.bound().empty());
  std::vector<Endpoint> eps;
  EXPECT_FALSE(parse_endpoints("127.0.0.1 not-an-address", 1, eps, &err));
  ASSERT_TRUE(parse_endpoints("127.0.0.1 ::1", 1954, eps, &err));
  EXPECT_TRUE(eps[1].v6);
}
