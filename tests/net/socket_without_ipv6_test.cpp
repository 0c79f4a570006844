// A machine without IPv6: socket(AF_INET6) fails as on a kernel built or
// booted without it. This executable's own socket() stands in for the
// system's, so the listener's fallback to IPv4 alone can be seen anywhere.
#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include <gtest/gtest.h>

#include "net/Socket.h"

extern "C" int socket(int family, int type, int protocol) {
  if (family == AF_INET6) {
    errno = EAFNOSUPPORT;
    return -1;
  }
  using Real = int (*)(int, int, int);
  static const Real real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "socket"));
  return real(family, type, protocol);
}

namespace {

std::string FreePort() {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  socklen_t size = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  close(fd);
  return std::to_string(ntohs(a.sin_port));
}

TEST(SocketWithoutIPv6, ListensOnIPv4AloneAndNamesTheFailedFamily) {
  const std::string port = FreePort();
  Socket server, client;
  ASSERT_EQ(server.Listen(port.c_str()), 1);
  EXPECT_EQ(server.PeerAddress.ss_family, AF_INET);
  EXPECT_EQ(server.LastFailure, Socket::Failure::None);
  ASSERT_EQ(client.Open("127.0.0.1", port.c_str()), 1);
  ASSERT_EQ(server.Accept(), 1);
  EXPECT_EQ(server.PeerAddressText(), "127.0.0.1");

  // An IPv6 address cannot even get a socket: that is the cause kept.
  Socket six;
  EXPECT_EQ(six.Open("::1", port.c_str()), 0);
  EXPECT_EQ(six.LastFailure, Socket::Failure::Create);
  EXPECT_EQ(six.SystemError, EAFNOSUPPORT);
  EXPECT_EQ(six.PeerAddressText(), "::1");
  EXPECT_EQ(six.DataSocket, 0);

  // A port busy on IPv4 still fails the listener.
  Socket other;
  EXPECT_EQ(other.Listen(port.c_str()), 0);
  EXPECT_EQ(other.LastError, EADDRINUSE);
}

}  // namespace
