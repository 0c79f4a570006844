#pragma once
#include <cstdint>
#include <string>
#include <vector>

/// What ended the last failed Connect, Listen, AdoptConnection, Read, Write
/// or Close of a PDU_Service, kept so that a caller can say why.
enum class FailureKind {
  None,               ///< nothing failed
  Resolver,           ///< the host name did not resolve
  Connect,            ///< the TCP connection could not be made (or not in time)
  TimeOut,            ///< nothing arrived within the socket's time-out
  Rejected,           ///< the peer sent an A-ASSOCIATE-RJ
  NoAcceptedContext,  ///< the peer accepted none of the proposed contexts
  Aborted,            ///< the peer sent an A-ABORT
  Closed,             ///< the peer closed the connection
  Released,           ///< the peer released the association
  MalformedPDU,       ///< the peer's bytes were no PDU, or not the PDU due
  Listen,             ///< the port could not be bound or listened on
  Accept,             ///< no connection could be accepted
  Send,               ///< bytes could not be sent (or the peer took none in time)
  NoContext,          ///< no accepted context for the abstract syntax written
  Encode,             ///< the object could not be encoded
  NotConnected,       ///< the service holds no connection
  BadResponse,        ///< a response that cannot be taken: no usable status, another command
  Tls,                ///< the TLS handshake or a TLS record failed; SystemText has the reason
};

/// What a failure of the TLS handshake awaited ("the TLS handshake").
extern const char* const TlsHandshakeAwaited;

/// One refused presentation context: its abstract syntax and the result.
struct RefusedContext {
  std::string AbstractSyntax;
  uint8_t Result = 0;  ///< 1 to 4 as the acceptance carried it, 0xFF when not answered
};

/// The cause of a failure, with everything the peer and the system said.
struct ServiceFailure {
  FailureKind Kind = FailureKind::None;
  int SystemError = 0;     ///< errno, 0 when the system gave none
  int ResolverError = 0;   ///< getaddrinfo's code for Resolver
  std::string SystemText;  ///< strerror or gai_strerror of the above, else empty
  uint8_t RejectResult = 0, RejectSource = 0, RejectReason = 0;  ///< of Rejected
  uint8_t AbortSource = 0, AbortReason = 0;                      ///< of Aborted
  std::vector<RefusedContext> RefusedContexts;                   ///< of NoAcceptedContext
  std::string Awaiting;    ///< what was awaited when a wait ended ("A-ASSOCIATE-AC", ...)
  std::string Detail;      ///< what was wrong with a malformed PDU, the syntax of NoContext
  std::string PeerHost;    ///< as given to Connect, or the address accepted from
  uint16_t PeerPort = 0;   ///< the peer's port, or the port listened on
  /// Connect: the address last tried, where PeerHost alone does not say it
  /// (a name with several addresses, or an IPv6 one); else empty.
  std::string TriedAddress;
  int TimeOutSeconds = 0;  ///< the wait that ended, for TimeOut
  /// Rejected or NoAcceptedContext: this side refused the peer's request.
  bool OwnDecision = false;
  /// The connection ended before the peer sent its first byte (a port probe).
  bool NothingReceived = false;

  explicit operator bool() const { return Kind != FailureKind::None; }
  /// One line, without line end: "cannot connect to 127.0.0.1 port 4243:
  /// Connection refused", "cannot connect to db.example port 104
  /// (2001:db8::5): Connection refused". Without the peer, for a line that
  /// names it already.
  std::string Describe(bool namePeer = true) const;
};

/// The text with every control character shown as a backslash, x and two
/// hexadecimal digits (a line break as `\x0a`), so that text from a peer or
/// a file cannot begin a line of its own.
std::string Printable(const std::string& text);

class Socket;
/// The failure the socket last met; awaiting names what a receive waited
/// for, null for a socket that was to listen. Peer host and port are left empty.
ServiceFailure FailureOfSocket(const Socket& socket, const char* awaiting);

/// "resolver", "connect", "time-out", ...: the kind as one word.
const char* FailureKindName(FailureKind kind);
