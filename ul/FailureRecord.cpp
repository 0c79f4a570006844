// The failure record of PDU_Service: what ended a failed call, from the
// socket's own account and from the PDUs the peer sent.
#include <netdb.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "ul/PDU_Service.h"

namespace {

// strerror_r here is the variant returning a pointer, which may or may not point into scratch.
// Returning a std::string copies the text before scratch goes out of scope.
std::string SystemErrorText(int error) {
  char scratch[128];
  return strerror_r(error, scratch, sizeof scratch);
}

}  // namespace

// An empty record also matters to ReadMessage, which writes its own reason for a dead connection
// only when none is held.
void PDU_Service::ClearFailure() { LastFailure = ServiceFailure(); }

// Starts from an empty record so that no detail of an earlier failure survives. The reference
// returned is to LastFailure itself: callers add their fields through it at once, and the next
// record overwrites them.
ServiceFailure& PDU_Service::RecordFailure(FailureKind kind, const char* awaiting) {
  LastFailure = ServiceFailure();
  LastFailure.Kind = kind;
  LastFailure.PeerHost = PeerHost;
  LastFailure.PeerPort = PeerPort;
  LastFailure.Awaiting = awaiting ? awaiting : "";
  LastFailure.TimeOutSeconds = Connection.TimeOut;
  return LastFailure;
}

// Translates a socket's state into a record without needing a service, so the peer's host and port
// are left to the caller. A null awaiting means that a listener was being set up.
ServiceFailure FailureOfSocket(const Socket& s, const char* awaiting) {
  ServiceFailure f;
  f.Awaiting = awaiting ? awaiting : "";
  f.TimeOutSeconds = s.TimeOut;
  f.SystemError = s.SystemError;
  // Only a first choice of text: the cases below replace it where they know a better one.
  if (s.SystemError) f.SystemText = SystemErrorText(s.SystemError);
  // Failures of setting up a connection or a listener wait for nothing.
  auto setUp = [&](FailureKind kind) {
    f.Kind = kind;
    f.Awaiting.clear();
  };
  // Port and Create failures can arise both when connecting and when listening, so awaiting
  // decides between them.
  const FailureKind makeOrListen = awaiting == nullptr ? FailureKind::Listen : FailureKind::Connect;
  switch (s.LastFailure) {
    case Socket::Failure::Resolve:
      setUp(FailureKind::Resolver);
      f.ResolverError = s.ResolverError;
      // EAI_SYSTEM means the reason is in the system error, whose text was set above and is kept.
      // Other resolver errors have their own text, and 0 marks a name refused before any lookup.
      if (s.ResolverError && s.ResolverError != EAI_SYSTEM)
        f.SystemText = gai_strerror(s.ResolverError);
      else if (!s.ResolverError)
        f.SystemText = "host name of 128 characters or more";
      break;
    case Socket::Failure::Port:
      setUp(makeOrListen);
      f.SystemText = "port is neither a number nor a known service";
      break;
    case Socket::Failure::Create:
      setUp(makeOrListen);
      break;
    case Socket::Failure::Connect:
      setUp(FailureKind::Connect);
      break;
    case Socket::Failure::ConnectTimeOut:
      setUp(FailureKind::Connect);
      // The limit is read now, when the record is made; a limit of 5 gives "no connection within 5
      // s".
      f.SystemText = "no connection within " + std::to_string(Socket::ConnectTimeOut.load()) + " s";
      break;
    case Socket::Failure::Bind:
    case Socket::Failure::ListenCall:
      setUp(FailureKind::Listen);
      break;
    case Socket::Failure::Accept:
      setUp(FailureKind::Accept);
      break;
    case Socket::Failure::TimeOut:
      f.Kind = FailureKind::TimeOut;
      break;
    case Socket::Failure::Closed:
    // Both count as a closed connection; a system error, if there was one, still tells them apart
    // in the record.
    case Socket::Failure::ReceiveError:
      f.Kind = FailureKind::Closed;
      break;
    case Socket::Failure::SendError:
    case Socket::Failure::SendTimeOut:
      f.Kind = FailureKind::Send;
      break;
    case Socket::Failure::None:
      // The socket saw no fault, so its connected state alone decides the kind.
      f.Kind = s.Connected ? FailureKind::Closed : FailureKind::NotConnected;
      break;
    case Socket::Failure::Tls:
      f.Kind = FailureKind::Tls;
      break;
  }
  // a TLS fault's reason, or a TLS stream that ended without close_notify
  if (!s.TlsReason.empty()) f.SystemText = s.TlsReason;
  return f;
}

void PDU_Service::RecordSocketFailure(const char* awaiting) {
  // This replaces the whole record, so the peer fields have to be filled in afterwards.
  LastFailure = FailureOfSocket(Connection, awaiting);
  LastFailure.PeerHost = PeerHost;
  LastFailure.PeerPort = PeerPort;
  // A name's address is named when it is not the only IPv4 one the name had:
  // a host given as an address, or a name with one IPv4 address, reads as before.
  const std::string tried = Connection.PeerAddressText();
  // One IPv4 address tried for a name leaves TriedAddress empty; a second address tried, or an
  // IPv6 one, fills it in.
  if (LastFailure.Kind == FailureKind::Connect && !tried.empty() && tried != PeerHost &&
      (Connection.AddressesTried > 1 || Connection.PeerAddress.ss_family == AF_INET6))
    LastFailure.TriedAddress = tried;
}

// Only records; sending an abort and closing the connection are left to the caller.
void PDU_Service::MarkMalformed(const char* awaiting, const std::string& detail) {
  RecordFailure(FailureKind::MalformedPDU, awaiting).Detail = detail;
}

// Expects the PDU type byte to have been read already, as ReadMessage does before it dispatches
// here.
void PDU_Service::RecordAbort(const char* awaiting) {
  AAbortRQ received;
  received.Source = received.Reason = 0;
  received.DecodeFrom(*this);  // a short abort leaves the fields 0
  ServiceFailure& f = RecordFailure(FailureKind::Aborted, awaiting);
  f.AbortSource = received.Source;
  f.AbortReason = received.Reason;
}

// Matches the proposed contexts with the answers by ID and lists those not accepted. With 1, 3 and
// 5 proposed and answers of 0 for 1 and 4 for 3, the list holds 3 with result 4 and 5 with 0xFF.
void PDU_Service::RecordRefusedContexts(bool ownDecision) {
  ServiceFailure& f = RecordFailure(FailureKind::NoAcceptedContext, ownDecision ? "" : "A-ASSOCIATE-AC");
  f.Awaiting.clear();
  f.OwnDecision = ownDecision;
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContexts;
  Array<PresentationContextAccept>& answers = AAssociateAC::AcceptItems;
  for (unsigned i = 0; i < proposed.GetSize(); ++i) {
    PresentationContext& context = proposed.Get(i);
    RefusedContext refused;
    // The size is passed along, so the copy does not rely on a terminator.
    refused.AbstractSyntax = std::string(context.AbsSyntax.UIDValue.GetBuffer(), context.AbsSyntax.UIDValue.GetSize());
    // Marks a context that got no answer; being nonzero, it puts the context on the list.
    refused.Result = 0xFF;
    for (unsigned a = 0; a < answers.GetSize(); ++a)
      if (answers.Get(a).PresentationContextID == context.PresentationContextID) refused.Result = answers.Get(a).Result;
    if (refused.Result != 0) f.RefusedContexts.push_back(refused);
  }
}

void PDU_Service::TakePeerAddress() {
  sockaddr_storage address{};
  // When the socket gives no peer address, the host and port keep their earlier values.
  if (Socket::PeerOf(Connection.DataSocket, address)) {
    PeerHost = Socket::AddressText(address);
    PeerPort = Socket::AddressPort(address);
  }
}

// The pointer may refer to NextAwaited's own storage, so it holds only until that string changes;
// Read therefore clears it after ReadMessage has finished.
const char* PDU_Service::ReadAwaited() const { return NextAwaited.empty() ? "P-DATA-TF" : NextAwaited.c_str(); }
