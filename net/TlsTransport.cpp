/*
 * Runs a TLS session over a connected descriptor and gives Socket its handshake, receive and send
 * on top of it. OpenSSL moves bytes through a custom BIO that does not block; when it wants the
 * socket, the session polls in Wait up to a time-out and tries again. Other errors go to Fault,
 * which turns them into an Outcome with a Reason or a SystemError, and FailTls maps that to the
 * socket's Failure. Read and Write work only after Connect or Accept has succeeded. Without
 * DICOM_HAS_TLS the session is a stub that fails all four.
 */
#include "net/TlsTransport.h"

#include "net/Socket.h"
#include "net/TlsSettings.h"

#ifdef DICOM_HAS_TLS

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdio>
#include <cstring>

using Clock = std::chrono::steady_clock;

// The socket BIO of OpenSSL writes with write(2), which raises SIGPIPE on a
// gone peer; this one sends with MSG_NOSIGNAL, and sees the first bytes.
struct TlsSessionAccess {
  static int Descriptor(const TlsSession& s) { return s.Descriptor; }
  static bool PlainPeer(const TlsSession& s) { return s.PlainPeer; }
  static void Alert(TlsSession& s, int description) { s.AlertReceived = description; }
};

namespace {

SSL* Ssl(void* handle) { return static_cast<SSL*>(handle); }

int BioWrite(BIO* bio, const char* data, int length) {
  auto* session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  ssize_t n;
  do {
    // MSG_DONTWAIT makes the call return at once even on a blocking descriptor, which leaves the
    // waiting, and so the time-out, to Wait.
    n = send(TlsSessionAccess::Descriptor(*session), data, static_cast<size_t>(length), MSG_NOSIGNAL | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  // The retry flag is what makes SSL_get_error answer SSL_ERROR_WANT_WRITE; without it a full send
  // buffer would count as a failed connection.
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_write(bio);
  return static_cast<int>(n);
}

int BioRead(BIO* bio, char* data, int length) {
  auto* session = static_cast<TlsSession*>(BIO_get_data(bio));
  BIO_clear_retry_flags(bio);
  // Once the peer is known to speak plain DICOM nothing more is read from it, and the missing
  // retry flag makes this a final error.
  if (TlsSessionAccess::PlainPeer(*session)) return -1;
  ssize_t n;
  do {
    n = recv(TlsSessionAccess::Descriptor(*session), data, static_cast<size_t>(length), MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  if (n > 0) {
    // The bytes are judged before OpenSSL sees them. For a plain peer they are withheld, so that
    // Fault can name the PDU type instead of a record OpenSSL could not parse.
    session->SawFirstBytes(reinterpret_cast<const unsigned char*>(data), static_cast<int>(n));
    if (TlsSessionAccess::PlainPeer(*session)) {
      errno = 0;
      return -1;
    }
  }
  if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) BIO_set_retry_read(bio);
  // A 0 from recv, the peer's end of stream, is passed on without a retry flag, so OpenSSL takes
  // it as the end and does not wait.
  return static_cast<int>(n);
}

// The handshake flushes its BIO and fails unless that succeeds; nothing is buffered here, so 1 is
// the whole answer. Other controls get 0, not supported.
long BioControl(BIO*, int command, long, void*) { return command == BIO_CTRL_FLUSH ? 1 : 0; }

int BioCreate(BIO* bio) {
  // OpenSSL refuses to read or write through a BIO that is not marked as initialised.
  BIO_set_init(bio, 1);
  return 1;
}

BIO_METHOD* SocketMethod() {
  // Built once, on the first session, and shared by the later ones; the initialisation of a local
  // static is thread-safe, so sessions may start on several threads.
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "dicom socket");
    BIO_meth_set_write(m, BioWrite);
    BIO_meth_set_read(m, BioRead);
    BIO_meth_set_ctrl(m, BioControl);
    BIO_meth_set_create(m, BioCreate);
    return m;
  }();
  return method;
}

// OpenSSL packs an alert as level * 256 + description: 0x0228 is level 2, fatal, with description
// 40, and 40 is stored. The peer's close_notify comes as a warning, 0x0100, and is left to
// SSL_ERROR_ZERO_RETURN. The whole mask is compared because read and write alerts share a bit.
void NoteAlert(const SSL* ssl, int where, int value) {
  // alerts this side sends pass here too; only the peer's count
  if ((where & SSL_CB_READ_ALERT) != SSL_CB_READ_ALERT || (value >> 8) != SSL3_AL_FATAL) return;
  auto* session = static_cast<TlsSession*>(SSL_get_app_data(ssl));
  if (session) TlsSessionAccess::Alert(*session, value & 0xFF);
}

int MillisecondsLeft(Clock::time_point deadline) {
  // A deadline already past gives 0, with which poll looks once and returns; a negative number
  // would make it wait without end.
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? (left > INT_MAX ? INT_MAX : static_cast<int>(left)) : 0;
}

Clock::time_point DeadlineIn(int seconds) {
  // The cap is 2147483 seconds, which is 2147483000 milliseconds and still fits the int that poll
  // takes.
  const int limit = INT_MAX / 1000;
  return Clock::now() + std::chrono::seconds(seconds > limit ? limit : seconds);
}

bool IsAddress(const char* host) {
  unsigned char scratch[16];
  return inet_pton(AF_INET, host, scratch) == 1 || inet_pton(AF_INET6, host, scratch) == 1;
}

std::string SystemText(int error) {
  char scratch[128];
  return strerror_r(error, scratch, sizeof scratch);
}

// A fatal alert the peer sent, in words: what it says about this link.
std::string AlertWords(int alert, bool client) {
  // OpenSSL 3.0 has no words for TLS 1.3's certificate_required
  const char* words = alert == SSL_AD_CERTIFICATE_REQUIRED ? "certificate required" : SSL_alert_desc_string_long(alert);
  const std::string named = std::string("the peer's alert: ") + words;
  switch (alert) {
    case SSL_AD_PROTOCOL_VERSION:
      return "no common protocol version (this side takes TLS 1.2 and 1.3; " + named + ")";
    case SSL_AD_HANDSHAKE_FAILURE:
    case SSL_AD_INSUFFICIENT_SECURITY:
      return "no common cipher suite or parameters (" + named + ")";
    case SSL_AD_CERTIFICATE_REQUIRED:
      return "the server asks for a client certificate and none was sent (" + named + ")";
    case SSL_AD_BAD_CERTIFICATE:
    case SSL_AD_UNSUPPORTED_CERTIFICATE:
    case SSL_AD_CERTIFICATE_REVOKED:
    case SSL_AD_CERTIFICATE_EXPIRED:
    case SSL_AD_CERTIFICATE_UNKNOWN:
    case SSL_AD_UNKNOWN_CA:
    case SSL_AD_ACCESS_DENIED:
      return std::string(client ? "the server refused this side's certificate" : "the client refused this side's certificate") +
             " (" + named + ")";
    default:
      return named;
  }
}

}  // namespace

// Handle is set last, so a null Handle tells Connect and Accept that the setup failed. SSL_set_bio
// hands the BIO to the SSL object, and SSL_free then releases both; the descriptor is not closed
// here. The BIO and the SSL object keep a raw pointer to this session, so it must stay at its
// address while they live.
TlsSession::TlsSession(std::shared_ptr<const TlsContext> context, int descriptor)
    : Context(std::move(context)), Descriptor(descriptor) {
  SSL* ssl = SSL_new(static_cast<SSL_CTX*>(Context->Native()));
  if (!ssl) return;
  BIO* bio = BIO_new(SocketMethod());
  if (!bio) {
    SSL_free(ssl);
    return;
  }
  BIO_set_data(bio, this);
  SSL_set_bio(ssl, bio, bio);
  SSL_set_app_data(ssl, this);
  SSL_set_info_callback(ssl, NoteAlert);
  Handle = ssl;
}

TlsSession::~TlsSession() { SSL_free(Ssl(Handle)); }

// Only the first byte of the connection is judged, once: 0x01 marks a plain peer, while 0x16 (22,
// a TLS handshake record) does not. Later calls return early, because a chunk of a running stream
// may begin with any value.
void TlsSession::SawFirstBytes(const unsigned char* bytes, int count) {
  if (FirstBytesSeen || count <= 0) return;
  FirstBytesSeen = true;
  FirstByte = bytes[0];
  // TLS records begin with content type 20 to 24 (an old hello with 0x80);
  // DICOM PDUs are types 1 to 7.
  PlainPeer = FirstByte >= 0x01 && FirstByte <= 0x07;
}

TlsSession::Outcome TlsSession::Connect(const char* host, int seconds) {
  if (!Handle) return LastOutcome = Outcome::Failed, Reason = "cannot set up a TLS session", Outcome::Failed;
  Client = true;
  HostName = host ? host : "";
  SSL* ssl = Ssl(Handle);
  SSL_set_connect_state(ssl);
  const TlsSettings& settings = Context->Settings();
  if (settings.Verify == TlsSettings::Verification::None) {
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  } else {
    SSL_set_verify(ssl, SSL_VERIFY_PEER, nullptr);
    if (settings.Verify == TlsSettings::Verification::Full && host && *host) {
      if (IsAddress(host))
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host);
      else
        SSL_set1_host(ssl, host);
    }
  }
  // Server name indication carries host names only, so an address is not sent. The name goes out
  // whatever the Verify setting, as a server may choose its certificate by it.
  if (host && *host && !IsAddress(host)) SSL_set_tlsext_host_name(ssl, host);
  return Handshake(true, seconds);
}

TlsSession::Outcome TlsSession::Accept(int seconds) {
  if (!Handle) return LastOutcome = Outcome::Failed, Reason = "cannot set up a TLS session", Outcome::Failed;
  SSL* ssl = Ssl(Handle);
  SSL_set_accept_state(ssl);
  // Given trust anchors, a server asks for a client certificate and needs one.
  if (!Context->Settings().TrustAnchors.empty())
    SSL_set_verify(ssl, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
  else
    SSL_set_verify(ssl, SSL_VERIFY_NONE, nullptr);
  return Handshake(false, seconds);
}

TlsSession::Outcome TlsSession::Handshake(bool, int seconds) {
  SSL* ssl = Ssl(Handle);
  // One deadline covers all rounds of the handshake: each Wait gets only what is left, so a peer
  // that sends a few bytes at a time cannot stretch it.
  const auto deadline = DeadlineIn(seconds);
  for (;;) {
    // SSL_get_error looks at the thread's error queue as well as the result, so a stale entry
    // would turn a plain wait into a failure.
    ERR_clear_error();
    int result = SSL_do_handshake(ssl);
    if (result == 1) {
      Established = true;
      return LastOutcome = Outcome::Done;
    }
    int error = SSL_get_error(ssl, result);
    if ((error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) && !PlainPeer) {
      Outcome waited = Wait(error, MillisecondsLeft(deadline));
      if (waited != Outcome::Done) return LastOutcome = waited;
      continue;
    }
    return LastOutcome = Fault(error, true);
  }
}

// Waits until the socket can go on as the session wants: Done, TimeOut or System.
TlsSession::Outcome TlsSession::Wait(int error, int milliseconds) {
  // Fixed once, so that a poll interrupted by a signal goes on with the remaining time and not the
  // full one.
  const auto deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
  for (;;) {
    pollfd p{Descriptor, static_cast<short>(error == SSL_ERROR_WANT_WRITE ? POLLOUT : POLLIN), 0};
    int n = poll(&p, 1, MillisecondsLeft(deadline));
    // This includes an error or hang-up on the descriptor; the OpenSSL call that the caller
    // repeats then meets it and reports it.
    if (n > 0) return Outcome::Done;
    if (n == 0) return Outcome::TimeOut;
    if (errno != EINTR) {
      SystemError = errno;
      return Outcome::System;
    }
  }
}

// Sets Reason, SystemError or CleanClose for an error that ends the session. The order matters,
// because the first match is told: a plain peer, a clean close, a certificate this side refused,
// an alert from the peer, a lost connection, and last OpenSSL's own reason.
TlsSession::Outcome TlsSession::Fault(int error, bool handshake) {
  // Taken first, since the calls below may change errno.
  const int savedErrno = errno;
  // Only the peer's close_notify leaves the session established, so that SendCloseNotify can still
  // answer it. After another error Read and Write stop at their first check, and no close_notify
  // is sent, which OpenSSL forbids after a fatal error.
  Established = Established && error == SSL_ERROR_ZERO_RETURN;
  const unsigned long code = ERR_peek_last_error();
  ERR_clear_error();
  if (PlainPeer) {
    char type[8];
    std::snprintf(type, sizeof type, "0x%02x", FirstByte);
    if (Client)
      Reason = std::string("the peer does not speak TLS on this port: it answered in plain DICOM (PDU type ") + type + ")";
    else if (FirstByte == 0x01)
      Reason = "the client does not speak TLS: its first bytes are an A-ASSOCIATE-RQ in plain DICOM";
    else
      Reason = std::string("the client does not speak TLS: its first bytes are a plain DICOM PDU (type ") + type + ")";
    return Outcome::Failed;
  }
  if (error == SSL_ERROR_ZERO_RETURN) {
    CleanClose = true;
    Reason.clear();
    return Outcome::Closed;
  }
  const long verified = SSL_get_verify_result(Ssl(Handle));
  if (handshake && verified != X509_V_OK) {
    const char* who = Client ? "the server's" : "the client's";
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH || verified == X509_V_ERR_IP_ADDRESS_MISMATCH)
      Reason = std::string(who) + " certificate does not name the host " + HostName + " (" +
               X509_verify_cert_error_string(verified) + ")";
    else
      Reason = std::string(who) + " certificate does not verify: " + X509_verify_cert_error_string(verified);
    return Outcome::Failed;
  }
  if (AlertReceived >= 0) {
    Reason = AlertWords(AlertReceived, Client);
    return Outcome::Failed;
  }
  const int reason = code ? ERR_GET_REASON(code) : 0;
  // OpenSSL reports an end without close_notify either as SSL_ERROR_SYSCALL or as the unexpected
  // EOF reason; both are handled here.
  if (error == SSL_ERROR_SYSCALL || reason == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
    if (savedErrno != 0 && reason != SSL_R_UNEXPECTED_EOF_WHILE_READING) {
      SystemError = savedErrno;
      // On a running session the caller gets the errno itself; during the handshake it becomes
      // text in Reason and the outcome is Failed.
      if (!handshake) return Outcome::System;
      Reason = "the connection failed during the TLS handshake: " + SystemText(savedErrno);
      return Outcome::Failed;
    }
    // a client gone before its first byte closed a connection, not a handshake
    if (handshake && !Client && !FirstBytesSeen) {
      Reason.clear();
      return Outcome::Closed;
    }
    if (handshake) {
      Reason = "the peer closed the connection during the TLS handshake";
      return Outcome::Failed;
    }
    Reason = "the peer closed the TLS stream without close_notify";
    return Outcome::Closed;
  }
  switch (reason) {
    case SSL_R_PEER_DID_NOT_RETURN_A_CERTIFICATE:
      Reason = "the client sent no certificate (this server asks every client for one)";
      break;
    case SSL_R_UNSUPPORTED_PROTOCOL:
    case SSL_R_NO_PROTOCOLS_AVAILABLE:
    case SSL_R_VERSION_TOO_LOW:
      Reason = std::string("no common protocol version (this side takes TLS 1.2 and 1.3; ") +
               ERR_reason_error_string(code) + ")";
      break;
    case SSL_R_NO_SHARED_CIPHER:
    case SSL_R_NO_CIPHERS_AVAILABLE:
      Reason = std::string("no common cipher suite (") + ERR_reason_error_string(code) + ")";
      break;
    default: {
      const char* text = code ? ERR_reason_error_string(code) : nullptr;
      Reason = text ? text : "TLS failure";
    }
  }
  return Outcome::Failed;
}

int TlsSession::Read(char* buffer, int capacity, int seconds) {
  SSL* ssl = Ssl(Handle);
  if (!ssl || !Established) {
    LastOutcome = Outcome::Closed;
    return -1;
  }
  if (Deferred) {  // the end a read met after it had bytes to give
    Deferred = false;
    LastOutcome = DeferredOutcome;
    return -1;
  }
  const auto deadline = DeadlineIn(seconds);
  for (;;) {
    ERR_clear_error();
    int n = SSL_read(ssl, buffer, capacity);
    // With room for 65536 bytes and a first record of 16384, ReadMore gets the 49152 bytes left;
    // if two more full records are already here it adds 32768 and the call returns 49152.
    if (n > 0) return n + ReadMore(buffer + n, capacity - n);
    int error = SSL_get_error(ssl, n);
    // A read may need the socket writable and a write may need it readable, because TLS sends and
    // receives messages of its own; Wait polls for what the error names.
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // A time-out of 0 asks only for what is already here: WouldWait is not a failure, and
      // ReceiveTls turns it into 0.
      if (seconds == 0) {
        LastOutcome = Outcome::WouldWait;
        return -1;
      }
      Outcome waited = Wait(error, MillisecondsLeft(deadline));
      if (waited != Outcome::Done) {
        LastOutcome = waited;
        return -1;
      }
      continue;
    }
    LastOutcome = Fault(error, false);
    return -1;
  }
}

// A record holds at most 16 KB: while a transfer streams in, the records
// already here fill the rest of the buffer in the same call. An end met on
// the way is told by the next Read, after these bytes.
int TlsSession::ReadMore(char* buffer, int capacity) {
  SSL* ssl = Ssl(Handle);
  int taken = 0;
  while (taken < capacity) {
    ERR_clear_error();
    int n = SSL_read(ssl, buffer + taken, capacity - taken);
    if (n > 0) {
      taken += n;
      continue;
    }
    int error = SSL_get_error(ssl, n);
    // Wanting the socket just ends the filling: waiting here would hold back bytes the caller can
    // already use.
    if (error != SSL_ERROR_WANT_READ && error != SSL_ERROR_WANT_WRITE) {
      Deferred = true;
      DeferredOutcome = Fault(error, false);
    }
    break;
  }
  return taken;
}

bool TlsSession::Write(const char* bytes, int length, int seconds) {
  SSL* ssl = Ssl(Handle);
  if (!ssl || !Established) {
    LastOutcome = Outcome::Closed;
    return false;
  }
  while (length > 0) {
    ERR_clear_error();
    // After a wait the loop comes back with the same bytes and length, as OpenSSL requires of a
    // repeated write. A length of 0 or less never gets here and counts as written.
    int n = SSL_write(ssl, bytes, length);
    if (n > 0) {
      bytes += n;
      length -= n;
      continue;
    }
    int error = SSL_get_error(ssl, n);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
      // Each wait gets the full time-out, unlike Read, where one deadline spans the call: a long
      // transfer may take longer as long as no single stall does. Seconds too large for an int of
      // milliseconds become INT_MAX.
      Outcome waited = Wait(error, seconds > INT_MAX / 1000 ? INT_MAX : seconds * 1000);
      if (waited != Outcome::Done) {
        LastOutcome = waited;
        return false;
      }
      continue;
    }
    LastOutcome = Fault(error, false);
    if (LastOutcome == Outcome::System) TakeAlertUnderReset();
    return false;
  }
  return true;
}

// A TLS 1.3 server that refuses this client's certificate sends its alert
// and closes at once, so the client's next write meets the reset; the alert
// may still wait unread before it, and is the cause to tell.
void TlsSession::TakeAlertUnderReset() {
  // Only a client without an alert looks for one.
  if (!Client || AlertReceived >= 0) return;
  char scrap[512];
  ERR_clear_error();
  // The read is made for its side effect: on meeting the alert OpenSSL calls NoteAlert, which sets
  // AlertReceived. What lands in scrap is dropped, as the session is over.
  SSL_read(Ssl(Handle), scrap, sizeof scrap);
  ERR_clear_error();
  if (AlertReceived < 0) return;
  Reason = AlertWords(AlertReceived, Client);
  // Failed in place of System makes FailTls report a TLS failure with this Reason and not a socket
  // error.
  LastOutcome = Outcome::Failed;
}

// Bytes OpenSSL has already decrypted no longer show on the descriptor, so polling that alone
// would miss them; an end held back for the next Read counts too.
bool TlsSession::Pending() const { return Handle && (Deferred || SSL_pending(Ssl(Handle)) > 0); }

void TlsSession::SendCloseNotify() {
  if (!Handle || !Established || CloseNotifySent) return;
  // Set before sending, so that close_notify is tried once at most, even if it fails.
  CloseNotifySent = true;
  ERR_clear_error();
  SSL_shutdown(Ssl(Handle));  // sends close_notify; the peer's is not awaited
  ERR_clear_error();
}

#else

TlsSession::TlsSession(std::shared_ptr<const TlsContext> context, int descriptor)
    : Context(std::move(context)), Descriptor(descriptor) {}
TlsSession::~TlsSession() = default;
void TlsSession::SawFirstBytes(const unsigned char*, int) {}
TlsSession::Outcome TlsSession::Connect(const char*, int) {
  Reason = "this build has no TLS";
  return LastOutcome = Outcome::Failed;
}
TlsSession::Outcome TlsSession::Accept(int) { return Connect(nullptr, 0); }
int TlsSession::Read(char*, int, int) {
  LastOutcome = Outcome::Closed;
  return -1;
}
bool TlsSession::Write(const char*, int, int) {
  LastOutcome = Outcome::Closed;
  return false;
}
bool TlsSession::Pending() const { return false; }
void TlsSession::SendCloseNotify() {}

#endif

// The socket's TLS step and its byte path over the session.
void Socket::EndTls() {
  if (!Tls) return;
  // The notice travels over the descriptor, so this has to run while the socket is still open.
  if (Connected) Tls->SendCloseNotify();
  Tls.reset();
}

int Socket::StartTls(std::shared_ptr<const TlsContext> context, const char* host) {
  return Handshake(true, std::move(context), host);
}

int Socket::AcceptTls(std::shared_ptr<const TlsContext> context) { return Handshake(false, std::move(context), nullptr); }

// The handshake is bounded by the time-out as one receive is.
int Socket::Handshake(bool client, std::shared_ptr<const TlsContext> context, const char* host) {
  Tls.reset();
  // A DataSocket of 0 counts as no socket.
  if (!Connected || !DataSocket || !context) {
    Fail(Failure::Tls, 0);
    TlsReason = Connected ? "no TLS settings" : "not connected";
    return 0;
  }
  Tls = std::make_unique<TlsSession>(std::move(context), DataSocket);
  // A TimeOut of 0 means "do not wait" for a receive, but a handshake needs several round trips,
  // so the default applies instead.
  const int seconds = TimeOut > 0 ? TimeOut : DefaultTimeOut.load();
  TlsSession::Outcome outcome = client ? Tls->Connect(host, seconds) : Tls->Accept(seconds);
  if (outcome == TlsSession::Outcome::Done) return 1;
  // Reads the outcome and the reason out of Tls, so it must come before the reset.
  FailTls();
  Tls.reset();  // a failed session sends nothing more, not even close_notify
  return 0;
}

// Translates the session's last outcome into the socket's failure. It names system errors and
// time-outs as a receive would; SendTls renames them afterwards.
void Socket::FailTls() {
  switch (Tls->LastOutcome) {
    case TlsSession::Outcome::Done:
    case TlsSession::Outcome::WouldWait:
      Fail(Failure::None, 0);
      break;
    case TlsSession::Outcome::TimeOut:
      Fail(Failure::TimeOut, 0);
      break;
    case TlsSession::Outcome::Closed:
      Fail(Failure::Closed, 0);
      TlsReason = Tls->Reason;
      break;
    case TlsSession::Outcome::System:
      Fail(Failure::ReceiveError, Tls->SystemError);
      break;
    case TlsSession::Outcome::Failed:
      Fail(Failure::Tls, 0);
      TlsReason = Tls->Reason;
      break;
  }
}

// Returns the bytes read, 0 when a call that does not wait finds nothing yet, or -1 on failure.
// Only a close by the peer also closes the socket; a time-out leaves it open.
int Socket::ReceiveTls(char* buffer, int capacity) {
  int n = Tls->Read(buffer, capacity, TimeOut);
  if (n > 0) return n;
  if (Tls->LastOutcome == TlsSession::Outcome::WouldWait) return 0;
  FailTls();
  if (Tls->LastOutcome == TlsSession::Outcome::Closed) Close();
  return -1;
}

int Socket::SendTls(const char* bytes, int length) {
  if (length <= 0 || !bytes) return 1;
  if (Tls->Write(bytes, length, TimeOut)) return 1;
  FailTls();
  // FailTls speaks of receiving, so its time-out and system error are changed to their sending
  // counterparts. The return value is 1 either way: a caller learns of a failure from SendFailed
  // and LastFailure.
  if (LastFailure == Failure::TimeOut) LastFailure = Failure::SendTimeOut;
  if (LastFailure == Failure::ReceiveError) LastFailure = Failure::SendError;
  SendFailed = 1;
  return 1;
}
