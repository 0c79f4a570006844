#pragma once
#include <memory>
#include <string>

class TlsContext;

/// One TLS session over a connected stream socket: the handshake, then the
/// records that carry the bytes. Every wait is bounded by the seconds given,
/// as the plain socket's waits are. The descriptor stays the caller's.
class TlsSession {
 public:
  /// How the last call ended when it did not succeed.
  enum class Outcome {
    Done,
    TimeOut,   ///< nothing arrived (or the peer took nothing) within the time-out
    Closed,    ///< the peer closed: with close_notify when CleanClose, else Reason says
    Failed,    ///< a TLS fault (handshake, alert, bad record); Reason says which
    System,    ///< the socket failed; SystemError holds errno
    WouldWait, ///< a read with time-out 0 found nothing
  };

  TlsSession(std::shared_ptr<const TlsContext> context, int descriptor);
  ~TlsSession();
  TlsSession(const TlsSession&) = delete;
  TlsSession& operator=(const TlsSession&) = delete;

  /// Client handshake; host is checked against the server's certificate
  /// as the context's verification asks (a DNS name or an IP address).
  Outcome Connect(const char* host, int seconds);
  /// Server handshake.
  Outcome Accept(int seconds);
  /// Bytes read (>0), or -1 with LastOutcome set.
  int Read(char* buffer, int capacity, int seconds);
  /// Writes every byte; false with LastOutcome set.
  bool Write(const char* bytes, int length, int seconds);
  /// Decrypted bytes (or an end already met) wait in the session, so a read returns at once.
  bool Pending() const;
  /// Sends close_notify once (without waiting for the peer's).
  void SendCloseNotify();

  Outcome LastOutcome = Outcome::Done;
  std::string Reason;   ///< words for Failed and an unclean Closed
  int SystemError = 0;  ///< errno for System
  bool CleanClose = false;

  /// Set by the reading side: the first bytes the peer sent, for telling a
  /// plain DICOM peer from a TLS one.
  void SawFirstBytes(const unsigned char* bytes, int count);

 private:
  Outcome Handshake(bool client, int seconds);
  Outcome Wait(int error, int seconds);
  Outcome Fault(int error, bool handshake);
  int ReadMore(char* buffer, int capacity);
  void TakeAlertUnderReset();
  bool Deferred = false;  ///< a read that returned bytes met an end, told next
  Outcome DeferredOutcome = Outcome::Done;
  std::shared_ptr<const TlsContext> Context;
  void* Handle = nullptr;  ///< the OpenSSL SSL
  int Descriptor = -1;
  bool Client = false;
  std::string HostName;  ///< the host a client was given, for a certificate that does not name it
  bool FirstBytesSeen = false;
  bool PlainPeer = false;  ///< the peer's first bytes were a DICOM PDU
  unsigned char FirstByte = 0;
  bool Established = false;
  bool CloseNotifySent = false;
  int AlertReceived = -1;  ///< the description of a fatal alert the peer sent
  friend struct TlsSessionAccess;
};
