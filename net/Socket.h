#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class TlsContext;
class TlsSession;

/// One blocking TCP connection over IPv4 or IPv6, and optionally one listening
/// socket (one dual-stack socket that takes both families where the machine
/// has IPv6), with a receive time-out. Moves bytes only; handles are
/// descriptors, 0 for none.
/// A socket belongs to one thread at a time; the count of users is the only
/// state shared between sockets. A PDU_Service's own socket is reached with
/// GetSocket(): setting its TimeOut bounds each receive and send of that
/// association (for instance 30 seconds for a quick client).
class Socket {
 public:
  int LastError = 0;  ///< a failed connect's result or a failed bind's errno
  int DataSocket = 0;
  int ListenSocket = 0;
  int Connected = 0;
  int Listening = 0;
  int TimeOut = DefaultTimeOut;  ///< seconds Receive and each send wait
  /// Set when a send failed or timed out on this connection; later sends on
  /// it return at once. Cleared when a connection is opened or accepted.
  int SendFailed = 0;
  /// The address connected to (the last one tried when Open failed), bound to
  /// or accepted from, of either family. An IPv4 peer of the dual-stack
  /// listener is kept as the plain IPv4 address it is, not in its mapped form.
  sockaddr_storage PeerAddress{};
  /// How many addresses the last Open tried: a name may have several.
  int AddressesTried = 0;

  /// What the last failed Open, Listen, Accept, Receive or Send met.
  enum class Failure {
    None,
    Resolve,         ///< the host neither resolved nor read as an address
    Port,            ///< the port text is neither a number nor a service
    Create,          ///< no socket could be made
    Connect,         ///< connect(2) failed
    ConnectTimeOut,  ///< no connection within ConnectTimeOut
    Bind,            ///< bind(2) failed
    ListenCall,      ///< listen(2) failed
    Accept,          ///< accept(2) failed for good
    TimeOut,         ///< nothing arrived within TimeOut
    Closed,          ///< the peer closed the connection
    ReceiveError,    ///< recv(2) failed
    SendError,       ///< send(2) failed
    SendTimeOut,     ///< the peer took no bytes within TimeOut
    Tls,             ///< the TLS handshake or a TLS record failed; TlsReason says why
  };
  Failure LastFailure = Failure::None;
  /// errno of the last failure, 0 when the system gave none.
  int SystemError = 0;
  /// getaddrinfo's code for a host that did not resolve, else 0.
  int ResolverError = 0;
  /// Words for a Tls failure, or for a TLS stream the peer closed without
  /// close_notify (a Closed failure); empty otherwise.
  std::string TlsReason;

  /// Count of live counted sockets, updated under one process-wide lock.
  static uint16_t SocketUsers;
  /// The time-out new sockets start with: 300 s. Only tests lower it, before
  /// they create the sockets and services they drive.
  static std::atomic<int> DefaultTimeOut;
  /// Seconds Open waits for a connection; 0 leaves it to the system.
  static std::atomic<int> ConnectTimeOut;

  Socket();
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  /// Sends every byte, each send waiting at most TimeOut (SO_SNDTIMEO); 1 when
  /// connected whatever the system says (a failure sets SendFailed), else 0.
  virtual int Send(const char* bytes, int length);
  /// Bytes received (>0); -1 when not connected, on time-out, error or the
  /// peer's close (which closes this socket); 0 only when TimeOut is 0.
  virtual int Receive(char* buffer, int capacity);
  /// 1 when data or the peer's close is waiting on DataSocket now.
  virtual int Poll();
  virtual ~Socket();
  /// Resolves host and port and connects; 1 when connected. A name's addresses
  /// (both families) are tried in the resolver's order until one connects,
  /// each attempt bounded by ConnectTimeOut.
  virtual int Open(const char* host, const char* port);

  /// Binds the port on every local address of both families (IPv4 alone where
  /// the machine has no IPv6) and listens; 1 on success.
  int Listen(const char* port);
  /// Waits for one connection into DataSocket; 1 on success. Transient errors
  /// (a peer gone before it was taken, network hiccups, a moment without
  /// descriptors or memory) keep the listener and try again.
  int Accept();
  /// The TLS handshake as client on the connection Open made, checking host
  /// against the server's certificate as the context asks; 1 when it stands.
  /// From then on Send, Receive and Poll carry their bytes in TLS records.
  int StartTls(std::shared_ptr<const TlsContext> context, const char* host);
  /// The TLS handshake as server on the connection Accept took; 1 when it stands.
  int AcceptTls(std::shared_ptr<const TlsContext> context);
  /// The connection carries TLS.
  bool UsesTls() const { return Tls != nullptr; }

  /// Closes both handles without shutdown (a TLS stream gets its
  /// close_notify first); always 1.
  int Close();
  /// Ends the sending side (after close_notify on TLS) after the last bytes sent and drops what the peer
  /// sent that is waiting unread (without waiting for more), so that the
  /// close that follows does not reset the connection under those bytes.
  void FinishSending();

  /// PeerAddress as text: "127.0.0.1", "::1", "fe80::1\%lo"; empty for none.
  std::string PeerAddressText() const { return AddressText(PeerAddress); }
  /// An address of either family as text, with an IPv6 zone when it has one.
  static std::string AddressText(const sockaddr_storage& address);
  /// The port of an address of either family, in host order.
  static uint16_t AddressPort(const sockaddr_storage& address);
  /// The peer of a connected handle, an IPv4-mapped address as plain IPv4;
  /// false when the handle has no peer.
  static bool PeerOf(int handle, sockaddr_storage& address);

  /// Host text to every address Open tries, in order, port 0: a dotted IPv4
  /// text as it converts, an IPv6 text (a zone allowed: fe80::1\%eth0) or a
  /// name's addresses of both families. Empty, with resolverError set, when
  /// the name did not resolve or the text is dotted digits that are no IPv4
  /// address (192.168.1.300); false for a text of 128 chars or more.
  static bool ResolveAddresses(const char* host, std::vector<sockaddr_storage>& addresses, int& resolverError);
  /// The IPv4-only form, for callers that need one IPv4 address: host text to
  /// an IPv4 address in network order (the first of a name's IPv4 addresses;
  /// 255.255.255.255, with a resolver error, when it neither resolves nor
  /// converts, an IPv6 address included; only the text "255.255.255.255"
  /// itself gives it without one); false for a text of 128 chars or more.
  static bool ResolveHost(const char* host, in_addr_t& address);
  /// The same; resolverError gets getaddrinfo's code when the name did not resolve.
  static bool ResolveHost(const char* host, in_addr_t& address, int& resolverError);
  /// Port text to a port in host order: decimal digits 1 to 65535, or a
  /// service name the system knows; false for anything else.
  static bool ResolvePort(const char* port, uint16_t& result);

 private:
  void Fail(Failure failure, int systemError);
  int Handshake(bool client, std::shared_ptr<const TlsContext> context, const char* host);
  int ReceiveTls(char* buffer, int capacity);
  int SendTls(const char* bytes, int length);
  /// Records how the TLS session's last call ended.
  void FailTls();
  void EndTls();
  /// Receive first spins for bytes, up to the window, while the peer's last
  /// bytes followed closely (see SpinForBytes).
  using SpinClock = std::chrono::steady_clock;
  static constexpr std::chrono::microseconds kSpinWindow{200};
  bool SpinFirst = false;

  ssize_t SpinForBytes(char* buffer, int capacity);
  std::unique_ptr<TlsSession> Tls;
  bool Counted = false;
  int SendTimeOutSocket = 0;  ///< the handle SO_SNDTIMEO was last set on
  int SendTimeOutSet = -1;    ///< and the seconds it was set to
};
