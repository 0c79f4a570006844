#include "net/Socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <chrono>
#include <climits>
#include <cstring>
#include <mutex>
#include <thread>

#include "model/ReportError.h"
#include "net/SocketAddress.h"
#include "net/TlsTransport.h"  // Send, Receive and Poll delegate to a TLS session once one stands

uint16_t Socket::SocketUsers = 0;
std::atomic<int> Socket::DefaultTimeOut{300};
std::atomic<int> Socket::ConnectTimeOut{0};

namespace {

std::mutex& UsersLock() {
  static std::mutex lock;
  return lock;
}

// Handle 0 means "none", so a socket that lands on a closed stdin moves up.
int AvoidZero(int fd) {
  if (fd != 0) return fd;
  int moved = fcntl(0, F_DUPFD_CLOEXEC, 3);
  close(0);
  return moved;
}

int NewStreamSocket(int family) {
  int fd = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  return AvoidZero(fd);
}

// The accept notice: an IPv4 address as one 32-bit number whose lowest byte
// is the address's first byte (127.0.0.1 gives 0100007f), whatever the host's
// byte order; an IPv6 address as its 16 bytes in network order.
void ReportAccepted(const sockaddr_storage& address) {
  if (address.ss_family == AF_INET6) {
    sockaddr_in6 six;
    std::memcpy(&six, &address, sizeof six);
    char format[64] = "Connected by address: ";
    char* at = format + std::strlen(format);
    for (unsigned char byte : six.sin6_addr.s6_addr) {
      std::snprintf(at, 3, "%02x", byte);
      at += 2;
    }
    std::strcpy(at, "\n");
    ReportError(3, format, 0);  // the hexadecimal digits hold no conversion
    return;
  }
  sockaddr_in four;
  std::memcpy(&four, &address, sizeof four);
  const auto* b = reinterpret_cast<const unsigned char*>(&four.sin_addr.s_addr);
  uint32_t shown = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 |
                   uint32_t(b[3]) << 24;
  // The notice ends its line, so a looping server's reports do not run together.
  ReportError(3, "Connected by address: %08x\n", static_cast<int>(shown));
}

// Closing drops unsent data at once instead of lingering.
void LingerOff(int fd) {
  linger off{0, 0};
  setsockopt(fd, SOL_SOCKET, SO_LINGER, &off, sizeof off);
}

// Every request/response turn would otherwise wait on the peer's delayed ack.
void NoDelay(int fd) {
  int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

// The leading decimal integer of a text, as atoi reads it (clamped, not UB).
long long LeadingInteger(const char* text) {
  while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
  bool negative = false;
  if (*text == '+' || *text == '-') negative = *text++ == '-';
  long long value = 0;
  for (; *text >= '0' && *text <= '9'; ++text) {
    value = value * 10 + (*text - '0');
    if (value > INT_MAX) value = static_cast<long long>(INT_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT_MAX) value = INT_MAX;
  if (value < INT_MIN) value = INT_MIN;
  return value;
}

// A dotted IPv4 text converts without a name look-up; 0.0.0.0 reads as the
// integer 0 and is looked up, and an IPv6 text (2001:db8::1.2.3.4) is not one.
bool ReadsAsDottedIPv4(const char* host) {
  return LeadingInteger(host) != 0 && std::strchr(host, '.') && !std::strchr(host, ':');
}

enum class Dotted { Address, NoHost, Name };

// Digits and a dot read as dotted text. One that does not convert never
// becomes the broadcast address: digits and dots alone (a typo such as
// 192.168.1.300) name no host, anything else (1.example) is a name for the
// resolver. Only the text 255.255.255.255 itself gives that address.
Dotted ReadDotted(const char* host, in_addr_t& address) {
  if (!ReadsAsDottedIPv4(host)) return Dotted::Name;
  address = inet_addr(host);
  if (address != INADDR_NONE || std::strcmp(host, "255.255.255.255") == 0) return Dotted::Address;
  return std::strspn(host, "0123456789.") == std::strlen(host) ? Dotted::NoHost : Dotted::Name;
}

bool NothingWaiting(int error) { return error == EAGAIN || error == EWOULDBLOCK; }

// Only where the sender runs beside the receiver can its bytes arrive while
// this side spins.
bool SpinningHelps() {
  static const bool several = std::thread::hardware_concurrency() > 1;
  return several;
}

// Waits until poll reports events on fd: their revents, 0 on time-out, -1 on
// an error other than an interruption (which waits on for the time left).
int PollFor(int fd, short events, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + std::chrono::milliseconds(timeout_ms);
  int left = timeout_ms;
  for (;;) {
    pollfd p{fd, events, 0};
    int n = poll(&p, 1, left);
    if (n > 0) return p.revents;
    if (n == 0) return 0;
    if (errno != EINTR) return -1;
    auto remaining = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    left = remaining.count() > 0 ? static_cast<int>(remaining.count()) : 0;
  }
}

// Waits until fd is readable or closed by the peer; false on time-out or error.
bool WaitReadable(int fd, int timeout_ms) {
  int events = PollFor(fd, POLLIN, timeout_ms);
  return events > 0 && (events & (POLLIN | POLLHUP | POLLERR)) != 0;
}

// Waits until a connect in progress on fd has finished; false on time-out.
// After a poll error getsockopt tells what happened.
bool WaitWritable(int fd, int timeout_ms) { return PollFor(fd, POLLOUT, timeout_ms) != 0; }

// A connect interrupted by a signal goes on in the background; wait it out.
int ConnectBlocking(int fd, const sockaddr_storage& address) {
  if (connect(fd, socket_address::AsSockaddr(address), socket_address::Length(address)) == 0) return 0;
  if (errno != EINTR) return -1;
  for (;;) {
    pollfd p{fd, POLLOUT, 0};
    int n = poll(&p, 1, -1);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    if (error == 0) return 0;
    errno = error;
    return -1;
  }
}

// Connects within timeout seconds: a non-blocking connect, waited out by poll.
int ConnectWithin(int fd, const sockaddr_storage& address, int timeout) {
  int flags = fcntl(fd, F_GETFL);
  if (flags < 0 || fcntl(fd, F_SETFL, flags | O_NONBLOCK) != 0) return ConnectBlocking(fd, address);
  int result = connect(fd, socket_address::AsSockaddr(address), socket_address::Length(address));
  if (result != 0 && (errno == EINPROGRESS || errno == EINTR)) {
    const int limit = INT_MAX / 1000;
    if (!WaitWritable(fd, (timeout > limit ? limit : timeout) * 1000)) {
      errno = ETIMEDOUT;
      return -2;
    }
    int error = 0;
    socklen_t size = sizeof error;
    if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size) != 0) return -1;
    result = error == 0 ? 0 : -1;
    if (error) errno = error;
  }
  int saved = errno;
  fcntl(fd, F_SETFL, flags);
  errno = saved;
  return result == 0 ? 0 : -1;
}

// Errors of accept(2) that say nothing about the listener: the pending
// connection failed, or the network hiccuped; take the next one at once.
bool RetryAcceptAtOnce(int error) {
  switch (error) {
    case EINTR:
    case ECONNABORTED:
    case ENETDOWN:
    case EPROTO:
    case ENOPROTOOPT:
    case EHOSTDOWN:
    case ENONET:
    case EHOSTUNREACH:
    case EOPNOTSUPP:
    case ENETUNREACH:
      return true;
    default:
      return false;
  }
}

// Out of descriptors or memory for a moment: wait a little, then try again.
bool RetryAcceptLater(int error) {
  return error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM;
}

}  // namespace

Socket::Socket() {
  // The socket library needs no start-up here; the count is kept all the same.
  std::lock_guard<std::mutex> hold(UsersLock());
  ++SocketUsers;
  Counted = true;
}

Socket::~Socket() {
  Tls.reset();
  if (!Counted) return;
  if (DataSocket) {
    shutdown(DataSocket, SHUT_RDWR);
    close(DataSocket);
  }
  if (ListenSocket) {
    shutdown(ListenSocket, SHUT_RDWR);
    close(ListenSocket);
  }
  std::lock_guard<std::mutex> hold(UsersLock());
  --SocketUsers;
}

bool Socket::ResolveHost(const char* host, in_addr_t& address) {
  int resolverError = 0;
  return ResolveHost(host, address, resolverError);
}

bool Socket::ResolveHost(const char* host, in_addr_t& address, int& resolverError) {
  resolverError = 0;
  // The host text has always gone through a 128-byte buffer; longer is refused.
  if (!host || strnlen(host, 128) >= 128) return false;
  switch (ReadDotted(host, address)) {
    case Dotted::Address:
      return true;
    case Dotted::NoHost:
      resolverError = EAI_NONAME;
      return true;
    case Dotted::Name:
      break;
  }
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  int looked = getaddrinfo(host, nullptr, &hints, &found);
  if (looked == 0 && found) {
    address = reinterpret_cast<const sockaddr_in*>(found->ai_addr)->sin_addr.s_addr;
    freeaddrinfo(found);
    return true;
  }
  if (found) freeaddrinfo(found);
  resolverError = looked != 0 ? looked : EAI_NONAME;
  address = inet_addr(host);
  return true;
}

bool Socket::ResolveAddresses(const char* host, std::vector<sockaddr_storage>& addresses, int& resolverError) {
  addresses.clear();
  resolverError = 0;
  if (!host || strnlen(host, 128) >= 128) return false;
  in_addr_t dotted = 0;
  switch (ReadDotted(host, dotted)) {
    case Dotted::Address:
      addresses.push_back(socket_address::IPv4(dotted, 0));
      return true;
    case Dotted::NoHost:
      resolverError = EAI_NONAME;
      return true;
    case Dotted::Name:
      break;
  }
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;  // both families, in the resolver's order
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const int looked = getaddrinfo(host, nullptr, &hints, &found);
  const int lookError = errno;
  for (const addrinfo* entry = found; looked == 0 && entry; entry = entry->ai_next) {
    if ((entry->ai_family != AF_INET && entry->ai_family != AF_INET6) || entry->ai_addrlen > sizeof(sockaddr_storage))
      continue;
    sockaddr_storage address{};
    std::memcpy(&address, entry->ai_addr, entry->ai_addrlen);
    addresses.push_back(address);
  }
  if (found) freeaddrinfo(found);
  if (!addresses.empty()) return true;
  // A name that does not resolve may still read as an address (inet_addr's
  // forms); one that does not is no address at all, never 255.255.255.255.
  const in_addr_t converted = inet_addr(host);
  if (converted != INADDR_NONE) {
    addresses.push_back(socket_address::IPv4(converted, 0));
    return true;
  }
  resolverError = looked != 0 ? looked : EAI_NONAME;
  errno = lookError;  // for EAI_SYSTEM
  return true;
}

bool Socket::ResolvePort(const char* port, uint16_t& result) {
  if (!port || !*port) return false;
  // Decimal digits only, 1 to 65535: a sign, trailing letters or a number
  // past 65535 would otherwise name some other port without a word.
  if (*port >= '0' && *port <= '9') {
    long number = 0;
    for (const char* c = port; *c; ++c) {
      if (*c < '0' || *c > '9') return false;
      number = number * 10 + (*c - '0');
      if (number > 65535) return false;
    }
    if (number == 0) return false;
    result = static_cast<uint16_t>(number);
    return true;
  }
  servent entry{};
  servent* found = nullptr;
  char scratch[1024];
  if (getservbyname_r(port, nullptr, &entry, scratch, sizeof scratch, &found) != 0 ||
      !found)
    return false;
  result = ntohs(static_cast<uint16_t>(found->s_port));
  return true;
}

int Socket::Open(const char* host, const char* port) {
  EndTls();
  if (DataSocket) {
    close(DataSocket);
    DataSocket = 0;  // a stale number here would be closed again later
  }
  Connected = 0;
  Fail(Failure::None, 0);
  PeerAddress = sockaddr_storage{};
  AddressesTried = 0;
  std::vector<sockaddr_storage> addresses;
  uint16_t number = 0;
  int resolverError = 0;
  if (!ResolveAddresses(host, addresses, resolverError)) {
    Fail(Failure::Resolve, ENAMETOOLONG);
    return 0;
  }
  if (addresses.empty()) {  // the resolver's answer is the cause
    const int lookError = errno;
    ResolverError = resolverError;
    Fail(Failure::Resolve, resolverError == EAI_SYSTEM ? lookError : 0);
    return 0;
  }
  if (!ResolvePort(port, number)) {
    Fail(Failure::Port, 0);
    return 0;
  }
  const int within = ConnectTimeOut.load();
  // The failure kept is the last address's; PeerAddress names it.
  for (sockaddr_storage& address : addresses) {
    socket_address::SetPort(address, number);
    PeerAddress = address;
    ++AddressesTried;
    int fd = NewStreamSocket(address.ss_family);
    if (fd < 0) {
      Fail(Failure::Create, errno);
      continue;
    }
    LingerOff(fd);
    int result = within > 0 ? ConnectWithin(fd, address, within) : ConnectBlocking(fd, address);
    if (result != 0) {
      Fail(result == -2 ? Failure::ConnectTimeOut : Failure::Connect, errno);
      LastError = -1;
      close(fd);
      continue;
    }
    Fail(Failure::None, 0);
    NoDelay(fd);
    DataSocket = fd;
    Connected = 1;
    SendFailed = 0;
    SpinFirst = SpinningHelps();
    SendTimeOutSocket = 0;  // a new handle may reuse the old number
    return 1;
  }
  return 0;
}

int Socket::Listen(const char* port) {
  EndTls();
  Connected = 0;
  Listening = 0;
  if (DataSocket) {
    close(DataSocket);
    DataSocket = 0;
  }
  Fail(Failure::None, 0);
  uint16_t number = 0;
  if (!ResolvePort(port, number)) {
    Fail(Failure::Port, 0);
    return 0;
  }
  // One socket on :: takes IPv6 peers and IPv4 ones (as mapped addresses);
  // a machine without IPv6 gets one on 0.0.0.0. A port busy on either family
  // fails the bind of the dual-stack socket, as it should.
  int fd = -1;
  for (const int family : {AF_INET6, AF_INET}) {
    fd = NewStreamSocket(family);
    if (fd < 0) {
      Fail(Failure::Create, errno);
      continue;
    }
    int off = 0;
    if (family == AF_INET6 && setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off) != 0) {
      close(fd);
      fd = -1;
      continue;
    }
    LingerOff(fd);
    // Lets a looping server bind again while old connections sit in TIME_WAIT;
    // a second live listener on the port is still refused.
    int on = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (family == AF_INET6) {
      sockaddr_in6 any{};
      any.sin6_family = AF_INET6;
      any.sin6_port = htons(number);
      any.sin6_addr = in6addr_any;
      PeerAddress = sockaddr_storage{};
      std::memcpy(&PeerAddress, &any, sizeof any);
    } else {
      PeerAddress = socket_address::IPv4(htonl(INADDR_ANY), number);
    }
    if (bind(fd, socket_address::AsSockaddr(PeerAddress), socket_address::Length(PeerAddress)) == 0) break;
    const int error = errno;
    close(fd);
    fd = -1;
    if (family == AF_INET6 && (error == EAFNOSUPPORT || error == EADDRNOTAVAIL)) continue;
    LastError = error;
    Fail(Failure::Bind, error);
    return 0;
  }
  if (fd < 0) return 0;
  Fail(Failure::None, 0);
  // The system's largest backlog, as 5 was on the first platform: a burst of
  // peers waits in the queue instead of having its SYNs dropped and retried.
  if (listen(fd, SOMAXCONN) != 0) {
    Fail(Failure::ListenCall, errno);
    close(fd);
    return 0;
  }
  ListenSocket = fd;
  DataSocket = 0;
  Listening = 1;
  return 1;
}

int Socket::Accept() {
  if (!Listening || !ListenSocket) return 0;
  int fd;
  for (;;) {
    socklen_t size = sizeof PeerAddress;
    fd = accept4(ListenSocket, reinterpret_cast<sockaddr*>(&PeerAddress), &size,
                 SOCK_CLOEXEC);
    if (fd >= 0) break;
    if (RetryAcceptAtOnce(errno)) continue;
    if (!RetryAcceptLater(errno)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (fd >= 0) fd = AvoidZero(fd);
  if (fd < 0) {
    Fail(Failure::Accept, errno);
    close(ListenSocket);
    ListenSocket = Listening = DataSocket = Connected = 0;
    return 0;
  }
  NoDelay(fd);
  DataSocket = fd;
  Connected = 1;
  SendFailed = 0;
  SpinFirst = SpinningHelps();
  SendTimeOutSocket = 0;  // a new handle may reuse the old number
  socket_address::Unmap(PeerAddress);
  ReportAccepted(PeerAddress);
  return 1;
}

// While a message streams in, its next bytes are microseconds away: waiting
// for them on the processor for a moment spares a sleep and a wake-up per
// packet, and the wake-up is what the sender pays for (on loopback and on
// virtual machines, more than for the bytes). A peer whose bytes did not
// follow within the window is slow or idle: it is waited for asleep, at no
// processor cost, until its bytes follow closely again.
ssize_t Socket::SpinForBytes(char* buffer, int capacity) {
  const auto until = SpinClock::now() + kSpinWindow;
  // poll takes no lock on the socket, so spinning does not hold up the
  // sender's packets on their way in
  for (;;) {
    pollfd p{DataSocket, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 || SpinClock::now() >= until) break;
  }
  ssize_t n;
  do {
    n = recv(DataSocket, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && NothingWaiting(errno)) SpinFirst = false;
  return n;
}

int Socket::Receive(char* buffer, int capacity) {
  if (!Connected) return -1;
  // A zero-byte receive would look like the peer's close; a negative one
  // would write past the buffer.
  if (capacity <= 0 || !buffer) return -1;
  if (TimeOut < 0) return -1;
  if (Tls) return ReceiveTls(buffer, capacity);
  // While a transfer streams in, bytes are nearly always waiting: take them
  // at once, and only wait (bounded by the time-out) when none are there.
  ssize_t n;
  do {
    n = recv(DataSocket, buffer, static_cast<size_t>(capacity), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n < 0 && NothingWaiting(errno) && SpinFirst && TimeOut > 0) n = SpinForBytes(buffer, capacity);
  if (n < 0 && NothingWaiting(errno)) {
    const int limit = INT_MAX / 1000;
    int wait_ms = (TimeOut > limit ? limit : TimeOut) * 1000;
    const auto began = SpinClock::now();
    if (!WaitReadable(DataSocket, wait_ms)) {
      if (TimeOut == 0) return 0;
      Fail(Failure::TimeOut, 0);
      return -1;
    }
    SpinFirst = SpinningHelps() && SpinClock::now() - began < kSpinWindow;
    do {
      n = recv(DataSocket, buffer, static_cast<size_t>(capacity), 0);
    } while (n < 0 && errno == EINTR);
  }
  if (n > 0) return static_cast<int>(n);
  if (n < 0) {
    Fail(Failure::ReceiveError, errno);
    return -1;
  }
  Fail(Failure::Closed, 0);
  Close();
  return -1;
}

int Socket::Send(const char* bytes, int length) {
  if (!Connected) return 0;
  // Once a send failed the stream is out of step: nothing more goes out, and
  // a peer that never reads costs one time-out, not one per PDU.
  if (SendFailed) return 1;
  if (Tls) return SendTls(bytes, length);
  if (SendTimeOutSocket != DataSocket || SendTimeOutSet != TimeOut) {
    timeval wait{TimeOut > 0 ? TimeOut : 0, 0};
    setsockopt(DataSocket, SOL_SOCKET, SO_SNDTIMEO, &wait, sizeof wait);
    SendTimeOutSocket = DataSocket;
    SendTimeOutSet = TimeOut;
  }
  // A gone peer shows at the next Receive; never as SIGPIPE.
  size_t left = length > 0 && bytes ? static_cast<size_t>(length) : 0;
  using Clock = std::chrono::steady_clock;
  const auto whole = std::chrono::milliseconds(TimeOut > 0 ? TimeOut * 1000LL - 100 : 0);
  while (left > 0) {
    const auto start = Clock::now();
    ssize_t n = send(DataSocket, bytes, left, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      const bool stalled = n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
      Fail(stalled ? Failure::SendTimeOut : Failure::SendError, n < 0 ? errno : 0);
      SendFailed = 1;
      break;
    }
    bytes += n;
    left -= static_cast<size_t>(n);
    // A short send after the whole time-out: the peer stopped reading, and
    // asking again would only wait once more.
    if (left > 0 && TimeOut > 0 && Clock::now() - start >= whole) {
      Fail(Failure::SendTimeOut, 0);
      SendFailed = 1;
      break;
    }
  }
  return 1;
}

void Socket::Fail(Failure failure, int systemError) {
  LastFailure = failure;
  SystemError = systemError;
  if (failure != Failure::Resolve) ResolverError = 0;
  TlsReason.clear();
}

int Socket::Poll() {
  if (!Connected) return 0;
  if (Tls && Tls->Pending()) return 1;
  return WaitReadable(DataSocket, 0) ? 1 : 0;
}

void Socket::FinishSending() {
  if (!Connected || !DataSocket) return;
  if (Tls) Tls->SendCloseNotify();
  shutdown(DataSocket, SHUT_WR);
  char scrap[4096];
  // bounded: a peer still streaming gets its reset all the same
  for (int taken = 0; taken < (1 << 20);) {
    ssize_t n = recv(DataSocket, scrap, sizeof scrap, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    taken += static_cast<int>(n);
  }
}

int Socket::Close() {
  EndTls();
  if (ListenSocket) close(ListenSocket);
  if (DataSocket) close(DataSocket);
  ListenSocket = DataSocket = Listening = Connected = 0;
  SendFailed = 0;
  SendTimeOutSocket = 0;  // a new handle may reuse the old number
  return 1;
}
