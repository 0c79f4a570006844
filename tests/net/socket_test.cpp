#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "model/ReportError.h"

namespace {

std::vector<std::string> reports;

void Capture(int code, const char* format, int argument) {
  char text[256];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::snprintf(text, sizeof text, format, argument);
#pragma GCC diagnostic pop
  reports.push_back(std::to_string(code) + " " + text);
}

// A port nobody is bound to right now, found by binding port 0.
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

// A listener, a client connected to it and the accepted end. The client's
// connect completes in the backlog, so no thread is needed to accept.
class SocketPair : public ::testing::Test {
 protected:
  void SetUp() override {
    saved_handler = ErrorHandler;
    ErrorHandler = Capture;
    reports.clear();
  }
  void TearDown() override { ErrorHandler = saved_handler; }

  void Connect() {
    port = FreePort();
    ASSERT_EQ(server.Listen(port.c_str()), 1);
    ASSERT_EQ(client.Open("127.0.0.1", port.c_str()), 1);
    ASSERT_EQ(server.Accept(), 1);
  }

  ErrorHandlerFunction saved_handler = nullptr;
  std::string port;
  Socket server, client;
};

TEST_F(SocketPair, ConnectAcceptSendReceiveAndAcceptNotice) {
  Connect();
  EXPECT_TRUE(client.Connected);
  EXPECT_TRUE(server.Connected && server.Listening);
  EXPECT_NE(server.ListenSocket, 0);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0], "3 Connected by address: 0100007f\n");
  EXPECT_EQ(client.PeerAddressText(), "127.0.0.1");
  EXPECT_EQ(std::to_string(Socket::AddressPort(client.PeerAddress)), port);

  EXPECT_EQ(server.Poll(), 0);
  EXPECT_EQ(client.Send("hello", 5), 1);
  char buffer[16];
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 5);
  EXPECT_EQ(std::string(buffer, 5), "hello");
  EXPECT_EQ(server.Send("back", 4), 1);
  EXPECT_EQ(client.Poll(), 1);
  EXPECT_EQ(client.Receive(buffer, sizeof buffer), 4);
  EXPECT_EQ(std::string(buffer, 4), "back");
}

// Whether this machine has ::1 to connect to.
bool HasIPv6Loopback() {
  int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return bound;
}

// One dual-stack listener takes peers of both families; an IPv4 peer, also
// one that comes as an IPv4-mapped IPv6 address, is reported as before.
TEST_F(SocketPair, BothFamiliesReachTheListener) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address on this machine";
  struct Case {
    const char* host;
    const char* connectedTo;  // the client's PeerAddressText
    const char* notice;       // the accept notice's digits
    const char* acceptedFrom; // the server's PeerAddressText
  } cases[] = {
      {"127.0.0.1", "127.0.0.1", "0100007f", "127.0.0.1"},
      {"::1", "::1", "00000000000000000000000000000001", "::1"},
      {"0:0:0:0:0:0:0:1", "::1", "00000000000000000000000000000001", "::1"},
      {"::ffff:127.0.0.1", "::ffff:127.0.0.1", "0100007f", "127.0.0.1"},
  };
  port = FreePort();
  ASSERT_EQ(server.Listen(port.c_str()), 1);
  for (const Case& c : cases) {
    reports.clear();
    ASSERT_EQ(client.Open(c.host, port.c_str()), 1) << c.host;
    ASSERT_EQ(server.Accept(), 1) << c.host;
    EXPECT_EQ(client.PeerAddressText(), c.connectedTo);
    EXPECT_EQ(std::to_string(Socket::AddressPort(client.PeerAddress)), port);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], std::string("3 Connected by address: ") + c.notice + "\n");
    EXPECT_EQ(server.PeerAddressText(), c.acceptedFrom);
    sockaddr_storage peer{};
    ASSERT_TRUE(Socket::PeerOf(server.DataSocket, peer));
    EXPECT_EQ(Socket::AddressText(peer), c.acceptedFrom);
    EXPECT_EQ(client.Send("ping", 4), 1);
    char buffer[8];
    EXPECT_EQ(server.Receive(buffer, sizeof buffer), 4) << c.host;
    close(server.DataSocket);
    server.DataSocket = server.Connected = 0;
  }
}

// A port held by another socket of either family is refused, not shared.
TEST(SocketListen, PortBusyOnEitherFamilyFails) {
  if (!HasIPv6Loopback()) GTEST_SKIP() << "no IPv6 loopback address on this machine";
  for (const int family : {AF_INET, AF_INET6}) {
    const std::string port = FreePort();
    int holder = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_storage any{};
    socklen_t size;
    if (family == AF_INET6) {
      int only = 1;  // holds the port for IPv6 alone
      setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &only, sizeof only);
      auto* six = reinterpret_cast<sockaddr_in6*>(&any);
      six->sin6_family = AF_INET6;
      six->sin6_port = htons(static_cast<uint16_t>(std::stoi(port)));
      size = sizeof *six;
    } else {
      auto* four = reinterpret_cast<sockaddr_in*>(&any);
      four->sin_family = AF_INET;
      four->sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
      size = sizeof *four;
    }
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&any), size), 0) << family;
    ASSERT_EQ(listen(holder, 1), 0);
    Socket s;
    EXPECT_EQ(s.Listen(port.c_str()), 0) << family;
    EXPECT_EQ(s.LastError, EADDRINUSE) << family;
    EXPECT_EQ(s.LastFailure, Socket::Failure::Bind) << family;
    EXPECT_EQ(s.Listening, 0);
    close(holder);
  }
}

// Several megabytes in one Send while the other end reads in small pieces:
// every byte arrives, in order.
TEST_F(SocketPair, LargeSendArrivesWhole) {
  Connect();
  std::vector<char> out(4 << 20);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<char>(i * 7 + i / 4096);
  int sent = 0;
  std::thread sender([&] { sent = client.Send(out.data(), static_cast<int>(out.size())); });
  std::vector<char> in;
  char buffer[10240];
  server.TimeOut = 10;
  while (in.size() < out.size()) {
    int n = server.Receive(buffer, sizeof buffer);
    if (n <= 0) break;
    in.insert(in.end(), buffer, buffer + n);
  }
  sender.join();
  EXPECT_EQ(sent, 1);
  EXPECT_TRUE(in == out);
}

TEST_F(SocketPair, PeerCloseGivesMinusOneAndClearsEverything) {
  Connect();
  client.Close();
  EXPECT_EQ(server.Poll(), 1);  // the close itself is waiting
  char buffer[16];
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(server.DataSocket, 0);
  EXPECT_EQ(server.ListenSocket, 0);
  EXPECT_EQ(server.Connected, 0);
  EXPECT_EQ(server.Listening, 0);
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(server.Send("x", 1), 0);
  EXPECT_EQ(server.Poll(), 0);
  EXPECT_EQ(server.Accept(), 0);
}

TEST_F(SocketPair, TimeOutKeepsTheConnection) {
  Connect();
  char buffer[16];
  server.TimeOut = 1;
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(server.Connected, 1);
  server.TimeOut = 0;
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 0);
  // Asking for no bytes must not be taken for the peer's close.
  EXPECT_EQ(server.Receive(buffer, 0), -1);
  EXPECT_EQ(server.Receive(buffer, -5), -1);
  EXPECT_EQ(server.Connected, 1);
  server.TimeOut = 1;
  ASSERT_EQ(client.Send("ok", 2), 1);
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 2);
}

// Bytes already waiting come back at once whatever the time-out, even 0;
// bytes that arrive during the wait end it early; the peer's close during
// the wait is still seen as the close.
TEST_F(SocketPair, ReceiveTakesWaitingBytesAtOnceAndWaitsForLateOnes) {
  Connect();
  char buffer[16];
  ASSERT_EQ(client.Send("now", 3), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  server.TimeOut = 0;
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 3);
  EXPECT_EQ(std::string(buffer, 3), "now");
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 0);

  server.TimeOut = 20;
  std::thread late([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    client.Send("later", 5);
  });
  auto start = std::chrono::steady_clock::now();
  int n = server.Receive(buffer, sizeof buffer);
  auto waited = std::chrono::steady_clock::now() - start;
  late.join();
  EXPECT_EQ(n, 5);
  EXPECT_EQ(std::string(buffer, 5), "later");
  EXPECT_LT(waited, std::chrono::seconds(10));

  std::thread closer([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client.Close();
  });
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), -1);
  closer.join();
  EXPECT_EQ(server.Connected, 0);
}

// A receive first spins for bytes while they follow closely and sleeps once
// they do not: sends a few microseconds apart, far apart and back again all
// arrive whole and in order, and a close right after the last is the close.
TEST_F(SocketPair, BytesFollowingCloselyOrLateAllArriveInOrder) {
  Connect();
  const int gaps_us[] = {0, 20, 0, 5000, 0, 50, 400, 0, 1000, 10, 0, 3000, 0, 0, 100};
  std::string sent;
  std::thread sender([&] {
    for (int round = 0; round < 4; ++round)
      for (int gap : gaps_us) {
        std::this_thread::sleep_for(std::chrono::microseconds(gap));
        std::string piece = std::to_string(round) + ":" + std::to_string(gap) + ";";
        client.Send(piece.data(), static_cast<int>(piece.size()));
        sent += piece;
      }
    client.Close();
  });
  server.TimeOut = 20;
  std::string received;
  char buffer[64];
  for (int n; (n = server.Receive(buffer, sizeof buffer)) > 0;) received.append(buffer, static_cast<size_t>(n));
  sender.join();
  EXPECT_EQ(received, sent);
  EXPECT_EQ(server.LastFailure, Socket::Failure::Closed);
  EXPECT_EQ(server.Connected, 0);
}

TEST_F(SocketPair, SendToAGonePeerReturnsOneAndRaisesNoSignal) {
  Connect();
  auto previous = std::signal(SIGPIPE, SIG_DFL);  // a SIGPIPE would end the test
  server.Close();
  std::vector<char> block(65536, 'x');
  for (int i = 0; i < 20; ++i)
    EXPECT_EQ(client.Send(block.data(), static_cast<int>(block.size())), 1);
  EXPECT_EQ(client.Connected, 1);  // the break shows at the next Receive
  char buffer[16];
  client.TimeOut = 1;
  EXPECT_EQ(client.Receive(buffer, sizeof buffer), -1);
  std::signal(SIGPIPE, previous);
}

// A peer that never reads fills the buffers; the send gives up after one
// time-out, and later sends on the broken stream do not wait again.
TEST_F(SocketPair, SendToAPeerThatNeverReadsTimesOutOnce) {
  Connect();
  int small = 4096;
  setsockopt(server.DataSocket, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(client.DataSocket, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  server.TimeOut = 1;
  std::vector<char> block(8 << 20, 'x');
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Send(block.data(), static_cast<int>(block.size())), 1);
  auto first = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(server.SendFailed, 1);
  EXPECT_GE(first, std::chrono::milliseconds(900));
  EXPECT_LT(first, std::chrono::milliseconds(1900)) << "one time-out, not one per partial send";
  start = std::chrono::steady_clock::now();
  EXPECT_EQ(server.Send("more", 4), 1);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(500));
  EXPECT_EQ(server.Connected, 1);
  server.Close();
  EXPECT_EQ(server.SendFailed, 0);
}

TEST(Socket, NewSocketsTakeTheDefaultTimeOut) {
  EXPECT_EQ(Socket().TimeOut, 300);
  Socket::DefaultTimeOut = 2;
  EXPECT_EQ(Socket().TimeOut, 2);
  Socket::DefaultTimeOut = 300;
}

// Running out of descriptors for a moment must not end a listener: accept
// waits and tries again instead of closing the listening socket.
TEST_F(SocketPair, AcceptOutlastsAMomentWithoutDescriptors) {
  port = FreePort();
  ASSERT_EQ(server.Listen(port.c_str()), 1);
  ASSERT_EQ(client.Open("127.0.0.1", port.c_str()), 1);
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  int lowest = dup(0);  // the number the accepted socket would get
  ASSERT_GE(lowest, 0);
  close(lowest);
  // the thread that gives the descriptors back exists before they run out
  std::atomic<bool> tight{false};
  std::thread relief([&tight, saved] {
    while (!tight) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    setrlimit(RLIMIT_NOFILE, &saved);
  });
  rlimit lowered = saved;
  lowered.rlim_cur = static_cast<rlim_t>(lowest);
  bool limited = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
  bool exhausted = limited && dup(0) < 0;
  tight = true;
  int accepted = server.Accept();
  relief.join();
  ASSERT_TRUE(limited);
  ASSERT_TRUE(exhausted) << "no descriptor was left";
  EXPECT_EQ(accepted, 1);
  EXPECT_EQ(server.Listening, 1);
  EXPECT_NE(server.ListenSocket, 0);
  ASSERT_EQ(client.Send("hi", 2), 1);
  char buffer[4];
  server.TimeOut = 5;
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 2);
}

TEST_F(SocketPair, DescriptorsAreCloseOnExecAndNoDelay) {
  Connect();
  for (int fd : {server.ListenSocket, server.DataSocket, client.DataSocket})
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
  for (int fd : {server.DataSocket, client.DataSocket}) {
    int on = 0;
    socklen_t size = sizeof on;
    ASSERT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &size), 0);
    EXPECT_NE(on, 0) << fd;
  }
}

// With stdin closed, socket() hands out descriptor 0, which means "none".
TEST_F(SocketPair, NoHandleIsZeroWhenStdinIsClosed) {
  int saved = dup(0);
  ASSERT_GE(saved, 0);
  close(0);
  port = FreePort();
  int listened = server.Listen(port.c_str());
  int opened = client.Open("127.0.0.1", port.c_str());
  int accepted = server.Accept();
  int listen_fd = server.ListenSocket, data_fd = server.DataSocket, client_fd = client.DataSocket;
  dup2(saved, 0);
  close(saved);
  ASSERT_EQ(listened, 1);
  ASSERT_EQ(opened, 1);
  ASSERT_EQ(accepted, 1);
  EXPECT_GT(listen_fd, 0);
  EXPECT_GT(data_fd, 0);
  EXPECT_GT(client_fd, 0);
  EXPECT_TRUE(fcntl(client_fd, F_GETFD) & FD_CLOEXEC);
  ASSERT_EQ(client.Send("z", 1), 1);
  char c = 0;
  EXPECT_EQ(server.Receive(&c, 1), 1);
  EXPECT_EQ(c, 'z');
}

TEST_F(SocketPair, DescriptorAbove1023Works) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  const rlim_t want = 1100;
  if (saved.rlim_cur < want) {
    if (saved.rlim_max != RLIM_INFINITY && saved.rlim_max < want)
      GTEST_SKIP() << "descriptor limit too low";
    rlimit raised = saved;
    raised.rlim_cur = want;
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) GTEST_SKIP() << "cannot raise limit";
  }
  Connect();
  int high = fcntl(server.DataSocket, F_DUPFD_CLOEXEC, 1050);
  ASSERT_GE(high, 1024);
  close(server.DataSocket);
  server.DataSocket = high;
  server.TimeOut = 1;
  char buffer[8];
  EXPECT_EQ(server.Poll(), 0);
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), -1);  // time-out, not a crash
  ASSERT_EQ(client.Send("high", 4), 1);
  EXPECT_EQ(server.Poll(), 1);
  EXPECT_EQ(server.Receive(buffer, sizeof buffer), 4);
  server.Close();
  setrlimit(RLIMIT_NOFILE, &saved);
}

TEST_F(SocketPair, SecondListenerOnABoundPortFails) {
  port = FreePort();
  ASSERT_EQ(server.Listen(port.c_str()), 1);
  Socket other;
  EXPECT_EQ(other.Listen(port.c_str()), 0);
  EXPECT_EQ(other.LastError, EADDRINUSE);
  EXPECT_EQ(other.ListenSocket, 0);
  EXPECT_EQ(other.Listening, 0);
}

TEST_F(SocketPair, ListenAgainAfterAConnectionOnThePort) {
  Connect();
  // The accepted end closes first, leaving its side in TIME_WAIT.
  server.Close();
  char buffer[4];
  client.TimeOut = 1;
  EXPECT_EQ(client.Receive(buffer, sizeof buffer), -1);
  EXPECT_EQ(server.Listen(port.c_str()), 1);
}

TEST(Socket, AcceptWhenNotListeningReturnsAtOnce) {
  Socket s;
  EXPECT_EQ(s.Accept(), 0);
  EXPECT_EQ(s.Receive(nullptr, 0), -1);
  EXPECT_EQ(s.Send("x", 1), 0);
  EXPECT_EQ(s.Poll(), 0);
  EXPECT_EQ(s.Close(), 1);
}

TEST(Socket, OpenFailures) {
  std::string port = FreePort();  // nobody listens there
  Socket s;
  EXPECT_EQ(s.Open("127.0.0.1", port.c_str()), 0);
  EXPECT_EQ(s.DataSocket, 0);
  EXPECT_EQ(s.Connected, 0);
  EXPECT_EQ(s.LastError, -1);
  for (const char* p : {"0", "65536"}) {
    EXPECT_EQ(s.Open("127.0.0.1", p), 0) << p;
    EXPECT_EQ(s.Listen(p), 0) << p;
  }
  // Dotted digits that are no address fail before any connect, as a name that does not resolve.
  for (const char* host : {"999.1.1.1", "192.168.1.300"}) {
    EXPECT_EQ(s.Open(host, port.c_str()), 0) << host;
    EXPECT_EQ(s.LastFailure, Socket::Failure::Resolve) << host;
    EXPECT_EQ(s.ResolverError, EAI_NONAME) << host;
  }
  EXPECT_EQ(s.DataSocket, 0);
  if (HasIPv6Loopback()) {
    // The address tried is kept beside the failure, for the cause line.
    EXPECT_EQ(s.Open("::1", port.c_str()), 0);
    EXPECT_EQ(s.LastFailure, Socket::Failure::Connect);
    EXPECT_EQ(s.SystemError, ECONNREFUSED);
    EXPECT_EQ(s.PeerAddressText(), "::1");
    EXPECT_EQ(s.AddressesTried, 1);
    EXPECT_EQ(s.DataSocket, 0);
  }
}

// The dotted conversion stops at blanks, so a padded host still connects up
// to 127 characters; 128 and more are refused before any resolution.
TEST_F(SocketPair, HostOf128CharactersIsRefused) {
  port = FreePort();
  ASSERT_EQ(server.Listen(port.c_str()), 1);
  const std::string fits = "127.0.0.1" + std::string(118, ' ');
  ASSERT_EQ(fits.size(), 127u);
  EXPECT_EQ(client.Open(fits.c_str(), port.c_str()), 1);
  EXPECT_EQ(client.Open((fits + " ").c_str(), port.c_str()), 0);
  EXPECT_EQ(client.Connected, 0);
  EXPECT_EQ(client.DataSocket, 0);
  in_addr_t a = 0;
  EXPECT_FALSE(Socket::ResolveHost((fits + " ").c_str(), a));
}

TEST(Socket, HostResolution) {
  struct Case {
    const char* host;
    const char* address;  // dotted; nullptr when refused
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},  // digits and a dot: converted as dotted text
      {"localhost", "127.0.0.1"},
      {"0.0.0.0", "0.0.0.0"},              // reads as 0: looked up by name first
      {"255.255.255.255", "255.255.255.255"},  // asked for by name: taken as given
      {"999.1.1.1", "255.255.255.255"},    // no address: the failure value, with a resolver error
      {"::1", "255.255.255.255"},          // this form gives IPv4 addresses only
      {"2001:db8::1.2.3.4", "255.255.255.255"},  // digits, a dot, but IPv6
  };
  for (const Case& c : cases) {
    in_addr_t a = 0;
    ASSERT_TRUE(Socket::ResolveHost(c.host, a)) << c.host;
    char text[INET_ADDRSTRLEN];
    in_addr in{a};
    EXPECT_STREQ(inet_ntop(AF_INET, &in, text, sizeof text), c.address) << c.host;
  }
}

// Every address Open tries, in order: IPv6 texts (with a zone) as well as
// IPv4 ones; a text with colons is never taken for dotted IPv4.
TEST(Socket, AddressesOfEitherFamily) {
  const std::string zone = if_nametoindex("lo") ? "fe80::1%lo" : "";
  struct Case {
    std::string host;
    std::string address;  // the one address, as text
  } cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"::1", "::1"},
      {"0:0::1", "::1"},
      {"2001:db8::1.2.3.4", "2001:db8::102:304"},
      {"::ffff:10.1.2.3", "::ffff:10.1.2.3"},
      {zone, zone},
  };
  for (const Case& c : cases) {
    if (c.host.empty()) continue;
    std::vector<sockaddr_storage> found;
    int resolverError = -1;
    ASSERT_TRUE(Socket::ResolveAddresses(c.host.c_str(), found, resolverError)) << c.host;
    EXPECT_EQ(resolverError, 0) << c.host;
    ASSERT_EQ(found.size(), 1u) << c.host;
    EXPECT_EQ(Socket::AddressText(found[0]), c.address) << c.host;
    EXPECT_EQ(Socket::AddressPort(found[0]), 0) << c.host;
  }
  // localhost has its IPv4 address, whatever else the hosts file gives it.
  std::vector<sockaddr_storage> found;
  int resolverError = 0;
  ASSERT_TRUE(Socket::ResolveAddresses("localhost", found, resolverError));
  bool four = false;
  for (const sockaddr_storage& a : found) four = four || Socket::AddressText(a) == "127.0.0.1";
  EXPECT_TRUE(four);
  EXPECT_FALSE(Socket::ResolveAddresses(std::string(128, 'a').c_str(), found, resolverError));
  // Dotted digits that are no address give none, never 255.255.255.255.
  for (const char* typo : {"192.168.1.300", "999.1.1.1"}) {
    ASSERT_TRUE(Socket::ResolveAddresses(typo, found, resolverError)) << typo;
    EXPECT_TRUE(found.empty()) << typo;
    EXPECT_EQ(resolverError, EAI_NONAME) << typo;
  }
}

TEST(Socket, PortResolution) {
  struct Case {
    const char* text;
    bool ok;
    uint16_t port;
  } cases[] = {
      {"104", true, 104},     {"1", true, 1},       {"65535", true, 65535}, {"10004", true, 10004},
      {"65640", false, 0},    {"104abc", false, 0}, {"104x", false, 0},     {"0", false, 0},
      {"00", false, 0},       {"65536", false, 0},  {"-1", false, 0},       {"+104", false, 0},
      {" 104", false, 0},     {"", false, 0},       {"no-such-service", false, 0},
      {"99999999999999999999", false, 0},
  };
  for (const Case& c : cases) {
    uint16_t port = 0;
    EXPECT_EQ(Socket::ResolvePort(c.text, port), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(port, c.port) << c.text;
    }
  }
  // A service name goes through the system's table, with no protocol given.
  if (servent* http = getservbyname("http", nullptr)) {
    uint16_t port = 0;
    EXPECT_TRUE(Socket::ResolvePort("http", port));
    EXPECT_EQ(port, ntohs(static_cast<uint16_t>(http->s_port)));
  }
}

TEST(Socket, SocketUsersCountsLiveSockets) {
  const uint16_t base = Socket::SocketUsers;
  {
    Socket first;
    EXPECT_EQ(Socket::SocketUsers, base + 1);
    {
      Socket second;
      EXPECT_EQ(Socket::SocketUsers, base + 2);
    }
    EXPECT_EQ(Socket::SocketUsers, base + 1);
  }
  EXPECT_EQ(Socket::SocketUsers, base);
  // Sockets made and dropped on many threads at once leave the count whole.
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 1000; ++i) Socket s;
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(Socket::SocketUsers, base);
}

}  // namespace

// Many peers connecting at once before the server accepts (the gateway's
// listener under a burst of associations) all complete their connect at
// once; a short backlog would drop SYNs and make each extra peer wait out a
// one-second retry.
TEST(SocketListen, BacklogHoldsABurstOfConnections) {
  Socket server;
  std::string port = FreePort();
  ASSERT_EQ(server.Listen(port.c_str()), 1);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(static_cast<uint16_t>(std::stoi(port)));
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  std::vector<int> peers;
  int completed = 0;
  for (int i = 0; i < 40; ++i) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    peers.push_back(fd);
    if (connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0 && errno != EINPROGRESS) continue;
    pollfd p{fd, POLLOUT, 0};
    int error = -1;
    socklen_t size = sizeof error;
    if (poll(&p, 1, 500) == 1 && getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) == 0 && error == 0) ++completed;
  }
  EXPECT_EQ(completed, 40);
  for (int fd : peers) close(fd);
}
