/*
 * Sets up, answers and ends one DICOM association over a TCP or TLS socket. A requester's Connect
 * builds the proposed contexts, opens the socket, sends the request and sorts out the answer; an
 * acceptor's Listen or AdoptConnection takes a connection, reads the request within a time limit
 * and has InterogateAAssociateRQ judge it through the virtual hooks. Both sides leave the usable
 * contexts in AcceptedContexts, which the look-ups search, and the peer's PDU limit in
 * PeerMaximumLength. The PDU records encode to and decode from this object as a Buffer, which
 * reaches the socket through ReadRaw and WriteRaw. ReceiveFailed and Finished stop both until
 * StartConnection clears them.
 */
#include "ul/PDU_Service.h"

#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "model/ReportError.h"

namespace {

// Announced to the peer in the request and in the acceptance. It bounds what the peer may send;
// what goes out is bounded by PeerMaximumLength instead.
constexpr uint32_t OurMaximumLength = 16384;
// Seconds an accepted connection has to send its A-ASSOCIATE-RQ.
constexpr int ArtimSeconds = 30;
// 17 characters, the length CheckTransferSyntax tests for and one more than the 16 that
// negotiation passes over.
const char ImplicitLittleEndianUID[] = "1.2.840.10008.1.2";

// 16 blanks, then at most 16 characters of text over them.
void CopyTitle(char target[17], const char* text) {
  std::memset(target, ' ', 16);
  target[16] = 0;
  // A null text leaves a title of 16 blanks.
  if (!text) return;
  // Stops at 16, so a text of 16 or more characters is cut and needs no terminator within them.
  // "STORE" gives 5 letters followed by 11 blanks.
  std::size_t n = strnlen(text, 16);
  std::memcpy(target, text, n);
}

}  // namespace

PDU_Service::PDU_Service() {
  InEndian = BigEndian;
  OutEndian = BigEndian;
  FillLimit = 65536;  // a socket read takes whatever has arrived, up to this
  // the one application context DICOM defines; SetApplicationContext replaces it
  AAssociateRQ::AppContext.UIDValue = UID(uid::ApplicationContext);
}

// An association that still stands is released by Close, so destruction can wait for the peer's
// reply as long as the socket's time-out allows.
PDU_Service::~PDU_Service() {
  if (IsConnected()) Close();
  AbstractSyntaxes.Clear();
  AcceptedContexts.Clear();
}

// The first failed receive ends every read of the connection: whatever
// decoder was running sees the failure at once instead of waiting again for
// each field it still wants.
int PDU_Service::ReadRaw(char* data, uint32_t max) {
  if (ReceiveFailed || Finished || Connection.SendFailed) return -1;
  int n = Connection.Receive(data, static_cast<int>(max));
  if (n < 0) ReceiveFailed = true;
  return n;
}

int PDU_Service::WriteRaw(const char* data, uint32_t count) {
  // Output after a stop is dropped, not sent: the result is 1 while the socket still counts as
  // connected and 0 once it does not.
  if (ReceiveFailed || Finished) return IsConnected() ? 1 : 0;
  return Connection.Send(data, static_cast<int>(count));
}

// Counts the chunks that hold bytes. With one or none a plain Flush already makes at most one
// write; otherwise the chunks are joined in list order.
void PDU_Service::SendOutput() {
  unsigned filled = 0;
  for (unsigned i = 0; i < Outgoing.GetSize(); ++i)
    if (Outgoing.Get(i)->Index) ++filled;
  if (filled <= 1) {
    Flush();
    return;
  }
  // several chunks wait: hand them to the medium as one write
  std::vector<char> all;
  all.reserve(OutSize);
  for (unsigned i = 0; i < Outgoing.GetSize(); ++i) {
    BufferSpace* chunk = Outgoing.Get(i);
    all.insert(all.end(), chunk->Data, chunk->Data + chunk->Index);
    // Each chunk is freed once its bytes are copied, and the list and OutSize are reset before the
    // write, so a failed send leaves nothing queued to go out a second time.
    delete chunk;
  }
  Outgoing.Clear();
  OutSize = 0;
  WriteRaw(all.data(), static_cast<uint32_t>(all.size()));
}

// In InterogateAAssociateRQ, false from either title check or from CheckApplicationContext rejects
// the whole association, while false from CheckAbstractSyntax refuses just the one context.
bool PDU_Service::CheckCallingTitle(const char*) { return true; }
bool PDU_Service::CheckCalledTitle(const char*) { return true; }
bool PDU_Service::CheckApplicationContext(ApplicationContextItem&) { return true; }
bool PDU_Service::CheckReserved(uint32_t, uint32_t) { return true; }
bool PDU_Service::CheckAbstractSyntax(AbstractSyntax&) { return true; }

// Connect calls this for each entry of AbstractSyntaxes. Contexts made from ContextProposals bring
// their own list and do not pass through here.
bool PDU_Service::AddTransferSyntaxes(PresentationContext& context) {
  context.TrnSyntax.Add(TransferSyntax(UID(ImplicitLittleEndianUID)));
  return true;
}

bool PDU_Service::GetImplementationClassUID(ImplementationClassItem& item) {
  item.UIDValue.Set(ImplementationClassUID);
  return true;
}

bool PDU_Service::GetImplementationVersionName(ImplementationVersionItem& item) {
  item.UIDValue.Set(ImplementationVersionName);
  return true;
}

// The exact length is part of the test, so a UID held with length 18 because a pad byte was
// counted is refused. An override that takes more syntaxes is still not asked about those of 16
// characters or fewer.
bool PDU_Service::CheckTransferSyntax(TransferSyntax& syntax) {
  return syntax.UIDValue.Length == 17 && syntax.UIDValue == ImplicitLittleEndianUID;
}

bool PDU_Service::AddAbstractSyntax(const UID& uid) {
  for (unsigned i = 0; i < AbstractSyntaxes.GetSize(); ++i)
    if (AbstractSyntaxes.Get(i).UIDValue == uid) return true;
  AbstractSyntaxes.Add(AbstractSyntax(uid));
  return true;
}

bool PDU_Service::ClearAbstractSyntaxes() {
  AbstractSyntaxes.Clear();
  return true;
}

// Works on the request record's list, which Connect empties and rebuilds. True as well when added
// already has a context; false when existing has none. The copy keeps the ID of the context it was
// made from, so the look-ups give that same ID for both classes.
bool PDU_Service::AddContextLike(const UID& existing, const UID& added) {
  if (FindProposedContext(added)) return true;
  for (unsigned i = 0; i < AAssociateRQ::ProposedContexts.GetSize(); ++i) {
    if (!(AAssociateRQ::ProposedContexts.Get(i).AbsSyntax.UIDValue == existing)) continue;
    PresentationContext copy = AAssociateRQ::ProposedContexts.Get(i);
    copy.TrnSyntax.Detach();  // a list of its own
    copy.AbsSyntax.UIDValue = added;
    AAssociateRQ::ProposedContexts.Add(copy);
    return true;
  }
  return false;
}

bool PDU_Service::SetApplicationContext(const UID& uid) {
  AAssociateRQ::AppContext.UIDValue = uid;
  return true;
}

bool PDU_Service::SetLocalTitle(const char* title) {
  CopyTitle(AAssociateRQ::CallingTitle, title);
  return true;
}

bool PDU_Service::SetRemoteTitle(const char* title) {
  CopyTitle(AAssociateRQ::CalledTitle, title);
  return true;
}

// Reads the acceptance record, which Connect fills by decoding the answer and an acceptor fills
// from the request, so the title belongs to this association only after one of these has happened.
bool PDU_Service::GetCallingTitle(char out[17]) {
  std::memcpy(out, AAssociateAC::CallingTitle, 16);
  out[16] = 0;
  return true;
}

bool PDU_Service::GetCalledTitle(char out[17]) {
  std::memcpy(out, AAssociateAC::CalledTitle, 16);
  out[16] = 0;
  return true;
}

void PDU_Service::CloseConnection() { Connection.Close(); }

void PDU_Service::DropConnection() {
  // Set before the socket is looked at, so that later reads and writes stop and Close skips the
  // release even when there was no socket to close.
  Finished = true;
  if (!Connection.DataSocket) return;
  Connection.FinishSending();  // the rejection, if one was sent, is read before the close
  Connection.Close();
}

// Connect, both Listen forms and AdoptConnection run this before the first byte of a new
// connection. LastFailure is not touched here, which is why each of them calls ClearFailure as
// well.
void PDU_Service::StartConnection() {
  // bytes left from an earlier connection belong to no PDU of this one
  DiscardInput(*this);
  DiscardOutput(*this);
  PDataTF::Length = 0;
  MessageComplete = 0;
  DiscardInput(Payload);
  ResetMessage();
  // While either flag is set, ReadRaw and WriteRaw move no bytes, so a flag left from the last
  // connection would block the new handshake.
  ReceiveFailed = false;
  Finished = false;
  PeerMaximumLength = 0;
}

uint32_t PDU_Service::OutgoingPDVLimit() const {
  // The PDU length counts the PDV item's length field, context and control: 6 bytes.
  if (PeerMaximumLength == 0 || PeerMaximumLength >= MaxPDVData + 6) return MaxPDVData;
  // A peer limit of 1024 gives 1018 value bytes. Limits of 1 to 6 leave no room after the 6 bytes
  // of overhead; they give 1, which keeps the unsigned subtraction from wrapping and the result
  // from being 0.
  return PeerMaximumLength > 6 ? PeerMaximumLength - 6 : 1;
}

void PDU_Service::CheckAssociateLength(uint32_t length) {
  if (IsOversizedAssociate(length)) Finished = true;
}

void PDU_Service::SendAbort() { AAbortRQ::EncodeTo(*this); }

void PDU_Service::AbortMalformed(uint8_t reason, const char* awaiting, const std::string& detail) {
  MarkMalformed(awaiting, detail);
  AbortAssociation(*this, 2, reason);
  ResetMessage();
  // Set after the A-ABORT has been encoded, because WriteRaw drops output once Finished is true.
  Finished = true;
}

void AbortAssociation(PDU_Service& service, uint8_t source, uint8_t reason) {
  AAbortRQ& abort = service.Abort();
  // The service has a single A-ABORT record, borrowed here for sending, so what it held is saved
  // and put back after encoding.
  const uint8_t savedSource = abort.Source, savedReason = abort.Reason;
  abort.Source = source;
  abort.Reason = reason;
  abort.EncodeTo(service);
  abort.Source = savedSource;
  abort.Reason = savedReason;
  // the close must not reset the connection under the A-ABORT
  service.GetSocket().FinishSending();
  service.GetSocket().Close();
}

bool PDU_Service::Connect(const char* host, const char* port) {
  StartConnection();
  ClearFailure();
  PeerHost = host ? host : "";
  PeerPort = 0;
  if (port) Socket::ResolvePort(port, PeerPort);
  // With nothing to propose the call fails before any socket is opened.
  if (AbstractSyntaxes.GetSize() == 0 && ContextProposals.empty()) {
    RecordFailure(FailureKind::NoContext, "").Detail = "no abstract syntax to propose";
    return false;
  }
  // The list is rebuilt on each Connect from AbstractSyntaxes and ContextProposals, which keep the
  // configuration from one connection to the next.
  AAssociateRQ::ProposedContexts.Clear();
  for (unsigned i = 0; i < AbstractSyntaxes.GetSize(); ++i) {
    PresentationContext context;
    context.AbsSyntax.UIDValue = AbstractSyntaxes.Get(i).UIDValue;
    AddTransferSyntaxes(context);
    // Cutting an odd number to 8 bits leaves it odd, 257 becoming 1, so the ID cannot turn into 0,
    // which the look-ups return for "none".
    context.PresentationContextID = static_cast<uint8_t>(DrawOddIdentifier());
    AAssociateRQ::ProposedContexts.Add(context);
  }
  for (const ContextProposal& proposal : ContextProposals) {
    PresentationContext context;
    context.AbsSyntax.UIDValue = proposal.AbstractSyntax;
    for (const std::string& syntax : proposal.TransferSyntaxes) context.TrnSyntax.Add(TransferSyntax(UID(syntax.c_str())));
    context.PresentationContextID = static_cast<uint8_t>(DrawOddIdentifier());
    AAssociateRQ::ProposedContexts.Add(context);
  }
  UserInformation& info = AAssociateRQ::UserInfo;
  // Starts from a fresh record so that no sub-item of an earlier association is sent again.
  info = UserInformation();
  info.MaxLength.MaximumLength = OurMaximumLength;
  GetImplementationClassUID(info.ImpClass);
  GetImplementationVersionName(info.ImpVersion);

  if (!Connection.Open(host, port)) {
    RecordSocketFailure("TCP connection");
    return false;
  }
  // TLS has to stand before the first PDU. On failure the helper has already recorded the reason
  // and closed the connection.
  if (!StartTlsIfSet(true, host)) return false;
  AAssociateRQ::EncodeTo(*this);

  const char* awaited = "A-ASSOCIATE-AC";
  uint8_t type = 0;
  // The type byte is read alone because it selects the decoder for the rest of the answer.
  if (!ReadBytes(&type, 1)) {
    RecordSocketFailure(awaited);
    CloseConnection();
    return false;
  }
  if (type == 0x02) {
    AAssociateAC::UserInfo.MaxLength.MaximumLength = 0;  // an acceptance without one sets no limit
    if (!AAssociateAC::DecodeFrom(*this)) {
      // A decoder also fails when the bytes stop coming, so ReceiveFailed separates a lost or
      // silent peer from one that sent a malformed acceptance.
      if (ReceiveFailed)
        RecordSocketFailure(awaited);
      else
        MarkMalformed(awaited, "A-ASSOCIATE-AC that does not decode");
      CheckAssociateLength(Acceptance().Length);
      return false;  // left open until Close
    }
    // An acceptance may still refuse every context. Nothing could be sent on such an association,
    // so it counts as a failure and the connection is closed.
    if (CollectAcceptedContexts()) {
      PeerMaximumLength = AAssociateAC::UserInfo.MaxLength.MaximumLength;
      return true;
    }
    RecordRefusedContexts(false);
    CloseConnection();
    return false;
  }
  if (type == 0x03) {
    AAssociateRJ::DecodeFrom(*this);
    if (ReceiveFailed) {
      RecordSocketFailure(awaited);
    } else {
      ServiceFailure& f = RecordFailure(FailureKind::Rejected, "");
      f.RejectResult = AAssociateRJ::Result;
      f.RejectSource = AAssociateRJ::Source;
      f.RejectReason = AAssociateRJ::Reason;
    }
  } else if (type == 0x07) {
    RecordAbort(awaited);
  } else {
    char detail[48];
    std::snprintf(detail, sizeof detail, "PDU type 0x%02x in place of an answer", type);
    MarkMalformed(awaited, detail);
  }
  // A rejection, an abort, and a PDU of another type all end here; no association stands, so there
  // is nothing to release.
  CloseConnection();
  return false;
}

bool PDU_Service::Listen(const char* port) {
  StartConnection();
  ClearFailure();
  if (IsConnected()) CloseConnection();
  // Cleared before the port is tried and set again in AcceptorHandshake, which is how
  // ListenAccepted tells a port failure from a handshake failure.
  Accepted = false;
  PeerHost.clear();
  PeerPort = 0;
  if (port) Socket::ResolvePort(port, PeerPort);
  if (!Connection.Listen(port) || !Connection.Accept()) {
    RecordSocketFailure(nullptr);
    return false;
  }
  return AcceptorHandshake();
}

bool PDU_Service::Listen(Socket& listener) {
  StartConnection();
  ClearFailure();
  if (IsConnected()) CloseConnection();
  Accepted = false;
  PeerHost.clear();
  PeerPort = 0;
  sockaddr_storage bound{};
  socklen_t size = sizeof bound;
  if (listener.ListenSocket && getsockname(listener.ListenSocket, reinterpret_cast<sockaddr*>(&bound), &size) == 0)
    PeerPort = Socket::AddressPort(bound);  // named by a failed accept
  if (!listener.Accept()) {
    // The failure lies in the listener's socket, not in Connection, so it is taken from there and
    // the port is filled in by hand.
    LastFailure = FailureOfSocket(listener, nullptr);
    LastFailure.PeerPort = PeerPort;
    return false;
  }
  // The connection is the service's now; the listener keeps only its port.
  Connection.DataSocket = listener.DataSocket;
  Connection.Connected = 1;
  // A send failure left from an earlier connection would make ReadRaw refuse the new one.
  Connection.SendFailed = 0;
  Connection.PeerAddress = listener.PeerAddress;
  // The handle must have one owner: zeroed here, it cannot be closed through the listener as well,
  // and the listener is free for its next accept.
  listener.DataSocket = 0;
  listener.Connected = 0;
  return AcceptorHandshake();
}

bool PDU_Service::StartTlsIfSet(bool client, const char* host) {
  if (!TlsSettingsInUse) return true;
  // an acceptor's handshake is part of the wait for the request: a silent
  // TLS peer is let go within the ARTIM time as a silent TCP peer is
  const int kept = Connection.TimeOut;
  // A time-out of 300 seconds becomes 30 for the handshake, while one of 10 stays 10. The
  // requester's side keeps its own.
  if (!client && kept > ArtimSeconds) Connection.TimeOut = ArtimSeconds;
  const bool up = client ? Connection.StartTls(TlsSettingsInUse, host) : Connection.AcceptTls(TlsSettingsInUse);
  if (!up) RecordSocketFailure(TlsHandshakeAwaited);  // names the time it waited
  Connection.TimeOut = kept;
  if (up) return true;
  // a connection closed before its first byte is a port probe, as over TCP
  if (!client && LastFailure.Kind == FailureKind::Closed && LastFailure.SystemText.empty())
    LastFailure.NothingReceived = true;
  // Makes IsFinished true, so a later Close sends no release request over a connection whose TLS
  // never came up.
  ReceiveFailed = true;
  CloseConnection();
  return false;
}

bool PDU_Service::AcceptorHandshake() {
  Accepted = true;
  // Taken before TLS and the request, so that a failure in either can be recorded with the peer's
  // address.
  TakePeerAddress();
  if (!StartTlsIfSet(false, nullptr)) return false;
  if (!ReadRequest()) return false;  // left open until Close; a finished one is closed silently
  if (InterogateAAssociateRQ()) return true;
  CloseConnection();
  return false;
}

// Takes over handle: it is closed here when the handshake fails, and otherwise by the service
// later. Unlike Listen, which leaves the connection open after a request that could not be read,
// each failure here closes it.
bool PDU_Service::AdoptConnection(int handle) {
  if (IsConnected()) {
    ReportError(3, "link is not connected", 0);
    CloseConnection();
  }
  StartConnection();
  ClearFailure();
  Connection.Connected = 1;
  Connection.DataSocket = handle;
  PeerHost.clear();
  PeerPort = 0;
  TakePeerAddress();
  if (StartTlsIfSet(false, nullptr)) {
    ReadRequest();
    // a request that never arrived whole gets no answer: nothing stood yet
    if (!IsFinished() && InterogateAAssociateRQ()) return true;
  }
  ReportError(3, "InterogateAAssociateRQ failed", 0);
  CloseConnection();
  return false;
}

bool PDU_Service::ReadRequest() {
  // A connection that sends no request within the ARTIM time is let go, so
  // that a silent peer (a port scanner) cannot hold a server; waits inside
  // the association keep the socket's own time-out.
  const int kept = Connection.TimeOut;
  if (kept > ArtimSeconds) Connection.TimeOut = ArtimSeconds;
  // If this read fails, ReceiveFailed makes the decoder below fail at once without a second wait.
  // typeRead then tells a connection that sent nothing from one cut off inside its request.
  const bool typeRead = ReadBytes(&Request().PDUType, 1);
  const bool decoded = AAssociateRQ::DecodeFrom(*this);
  if (!decoded) {
    // Recorded before the time-out is restored, as in StartTlsIfSet, so that the record can name
    // the time really waited.
    RecordRequestFailure(typeRead);
    CheckAssociateLength(Request().Length);
  }
  Connection.TimeOut = kept;
  return decoded;
}

void PDU_Service::RecordRequestFailure(bool typeRead) {
  const char* awaited = "A-ASSOCIATE-RQ";
  // Tested first because the PDU type in the record means nothing when no byte arrived to fill it.
  if (ReceiveFailed) {
    RecordSocketFailure(awaited);
    LastFailure.NothingReceived = !typeRead;
  }
  else if (Request().PDUType != 0x01)
    MarkMalformed(awaited, "PDU type " + std::to_string(Request().PDUType) + " in place of a request");
  else
    MarkMalformed(awaited, "A-ASSOCIATE-RQ that does not decode");
}

// Runs in three steps: checks that can reject the association, a choice of transfer syntax for
// each proposed context, then the answer. False means that no association stands; closing the
// connection is left to the caller.
bool PDU_Service::InterogateAAssociateRQ() {
  AAssociateRQ& rq = Request();
  AAssociateAC& ac = Acceptance();
  // Sends the A-ASSOCIATE-RJ and records it as this side's own decision. It returns false so that
  // each check can return its result directly.
  auto reject = [this](uint8_t result, uint8_t source, uint8_t reason, const char* message) {
    AAssociateRJ::Result = result;
    AAssociateRJ::Source = source;
    AAssociateRJ::Reason = reason;
    AAssociateRJ::EncodeTo(*this);
    ServiceFailure& f = RecordFailure(FailureKind::Rejected, "");
    f.OwnDecision = true;
    f.RejectResult = result;
    f.RejectSource = source;
    f.RejectReason = reason;
    ReportError(4, message, 0);
    return false;
  };
  // Result 1 with source 1 is DICOM's permanent rejection by the service user, and the reason code
  // matches the message. The first check that fails decides which reason the peer sees.
  if (!CheckCallingTitle(rq.CallingTitle)) return reject(1, 1, 3, "Calling party not accepted");
  if (!CheckCalledTitle(rq.CalledTitle)) return reject(1, 1, 7, "Called party not accepted");
  if (!CheckApplicationContext(rq.AppContext)) return reject(1, 1, 2, "AppContext Not-Supported");

  CopyTitle(ac.CalledTitle, rq.CalledTitle);
  CopyTitle(ac.CallingTitle, rq.CallingTitle);
  ac.AppContext = rq.AppContext;
  ac.UserInfo = rq.UserInfo;

  AcceptedContexts.Clear();
  PresentationContextAccept work;
  int candidates = 0;
  for (unsigned i = 0; i < rq.ProposedContexts.GetSize(); ++i) {
    PresentationContext& context = rq.ProposedContexts.Get(i);
    candidates += static_cast<int>(context.TrnSyntax.GetSize());
    work.PresentationContextID = context.PresentationContextID;
    // Starts as refused for its transfer syntaxes and becomes 0 at the first one accepted, so the
    // requester's order decides: if the second and third of three would do, the second is taken.
    work.Result = 4;
    for (unsigned t = 0; t < context.TrnSyntax.GetSize(); ++t) {
      TransferSyntax& syntax = context.TrnSyntax.Get(t);
      // syntaxes of 16 characters or fewer are passed over without asking
      if (syntax.UIDValue.Length <= 16 || !CheckTransferSyntax(syntax)) continue;
      work.TrnSyntax.UIDValue = syntax.UIDValue;
      work.Result = 0;
      break;
    }
    // Asked after the transfer syntaxes so that an unsupported abstract syntax overrides both 0
    // and 4.
    if (!CheckAbstractSyntax(context.AbsSyntax)) work.Result = 3;
    if (work.Result == 0) AcceptedContexts.Add(work);
    // Each proposed context is answered with its result, accepted or not, while AcceptedContexts
    // holds just those with result 0.
    ac.AcceptItems.Add(work);
  }

  // When nothing was accepted the peer still gets an A-ASSOCIATE-AC, not a rejection, so that it
  // can read the result for each context. The counts gathered here serve the reports alone.
  if (AcceptedContexts.GetSize() == 0) {
    int possible = 0;  // the known syntaxes this acceptor would take
    for (int row = 0; TransferSyntaxTable[row].UID; ++row) {
      TransferSyntax syntax{UID(TransferSyntaxTable[row].UID)};
      if (syntax.UIDValue.Length > 16 && CheckTransferSyntax(syntax)) ++possible;
    }
    ReportError(4, "No valid presentation contexts/transfer syntax found in %d candidates", candidates);
    ReportError(4, "In %d presentation contexts", static_cast<int>(rq.ProposedContexts.GetSize()));
    ReportError(4, "#Possible transfer syntaxes: %d", possible);
    AAssociateAC::EncodeTo(*this);
    RecordRefusedContexts(true);
    return false;
  }
  // Taken from the request record, since the acceptance's user information is about to be replaced
  // with this side's own limit and names.
  PeerMaximumLength = rq.UserInfo.MaxLength.MaximumLength;
  ac.UserInfo = UserInformation();
  ac.UserInfo.MaxLength.MaximumLength = OurMaximumLength;
  GetImplementationClassUID(ac.UserInfo.ImpClass);
  GetImplementationVersionName(ac.UserInfo.ImpVersion);
  AAssociateAC::EncodeTo(*this);
  return true;
}

bool PDU_Service::Close() {
  PDataTF::Length = 0;
  if (!IsFinished()) {
    // Cleared just when a release is really tried, so the failure that finished a connection can
    // still be read after Close.
    ClearFailure();
    AReleaseRQ::EncodeTo(*this);
    // whatever comes back is taken; stop at the first read that fails
    AReleaseRP& rp = ReleaseReply();
    const char* awaited = "A-RELEASE-RP";
    if (!ReadBytes(&rp.PDUType, 1)) {
      RecordSocketFailure(awaited);
    } else if (rp.PDUType == 0x07) {
      RecordAbort(awaited);
    } else if (ReadBytes(&rp.Reserved1, 1)) {
      ReadUInt32(rp.Length);
      ReadUInt32(rp.Reserved2);
    }
  }
  CloseConnection();
  return true;
}

uint8_t PDU_Service::FindProposedContext(const UID& abstractSyntax) {
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContexts;
  for (unsigned i = 0; i < proposed.GetSize(); ++i)
    if (SameUID(proposed.Get(i).AbsSyntax.UIDValue, abstractSyntax)) return proposed.Get(i).PresentationContextID;
  return 0;
}

// One class may be proposed in several contexts with different transfer syntaxes, so the search
// goes on past the first match. If context 1 was accepted with another syntax and context 3 with
// the wanted one, the result is 3. The transfer syntax is compared with plain equality.
uint8_t PDU_Service::FindAcceptedContext(const UID& abstractSyntax, const UID& transferSyntax) {
  Array<PresentationContext>& proposed = AAssociateRQ::ProposedContexts;
  for (unsigned i = 0; i < proposed.GetSize(); ++i) {
    if (!SameUID(proposed.Get(i).AbsSyntax.UIDValue, abstractSyntax)) continue;
    uint8_t id = proposed.Get(i).PresentationContextID;
    for (unsigned a = 0; a < AcceptedContexts.GetSize(); ++a) {
      PresentationContextAccept& accepted = AcceptedContexts.Get(a);
      if (accepted.PresentationContextID == id && accepted.TrnSyntax.UIDValue == transferSyntax) return id;
    }
  }
  return 0;
}

bool PDU_Service::CollectAcceptedContexts() {
  AcceptedContexts.Clear();
  Array<PresentationContextAccept>& items = AAssociateAC::AcceptItems;
  for (unsigned i = 0; i < items.GetSize(); ++i)
    if (items.Get(i).Result == 0) AcceptedContexts.Add(items.Get(i));
  return AcceptedContexts.GetSize() != 0;
}

// An ID that was not accepted gives false and leaves out unchanged.
bool PDU_Service::GetContextTransferSyntax(uint8_t id, UID& out) {
  for (unsigned i = 0; i < AcceptedContexts.GetSize(); ++i) {
    if (AcceptedContexts.Get(i).PresentationContextID != id) continue;
    out = AcceptedContexts.Get(i).TrnSyntax.UIDValue;
    return true;
  }
  return false;
}

// Gives the first accepted context with this syntax, whatever its abstract syntax, or 0.
uint8_t PDU_Service::FindContextByTransferSyntax(const UID& syntax) {
  for (unsigned i = 0; i < AcceptedContexts.GetSize(); ++i)
    if (AcceptedContexts.Get(i).TrnSyntax.UIDValue == syntax) return AcceptedContexts.Get(i).PresentationContextID;
  return 0;
}

// Asks the virtual hook, so the text matches what an override puts into the request and the
// acceptance.
bool PDU_Service::GetImplementationClassUIDText(UID& out) {
  ImplementationClassItem item;
  GetImplementationClassUID(item);
  out = item.UIDValue;
  return true;
}

bool PDU_Service::GetImplementationVersionNameText(UID& out) {
  ImplementationVersionItem item;
  GetImplementationVersionName(item);
  out = item.UIDValue;
  return true;
}
