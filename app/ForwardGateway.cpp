#include "app/ForwardGateway.h"

#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "app/AssociationDump.h"
#include "app/CauseLines.h"
#include "app/ClientSupport.h"
#include "app/DataSetRelay.h"
#include "app/DetachedThread.h"
#include "app/Drivers.h"
#include "app/FixPatientID.h"
#include "app/HeapPolicy.h"
#include "app/Printer.h"
#include "app/RelayAnswers.h"
#include "app/ReturnRelay.h"
#include "app/Settings.h"
#include "app/TlsSetting.h"
#include "net/Socket.h"
#include "ul/DicomCodes.h"
#include "ul/PDU_Service.h"

namespace {

const char* const PrintClasses[] = {
    "1.2.840.10008.5.1.1.9",   "1.2.840.10008.1.1",       "1.2.840.10008.5.1.1.18", "1.2.840.10008.5.1.1.1",
    "1.2.840.10008.5.1.1.2",   "1.2.840.10008.5.1.1.4",   "1.2.840.10008.5.1.1.4.1", "1.2.840.10008.5.1.1.16"};

struct ServiceName {
  uint16_t CommandField;
  const char* Name;
};
const ServiceName ServiceNames[] = {{0x0001, "CSTORE"}, {0x0010, "CGET"},    {0x0020, "CFIND"},   {0x0021, "CMOVE"},
                                    {0x0030, "CECHO"},  {0x0100, "NREPORT"}, {0x0110, "NGET"},    {0x0120, "NSET"},
                                    {0x0130, "NACTION"}, {0x0140, "NCREATE"}, {0x0150, "NDELETE"}, {0x0FFF, "CCANCEL"}};

// A request of another Command Field keeps the previous name.
void SetServiceName(char (&name)[8], uint16_t command) {
  for (const ServiceName& entry : ServiceNames)
    if (entry.CommandField == command) {
      std::strcpy(name, entry.Name);
      return;
    }
}

bool IsLetter(int letter, char lower) { return letter == lower || letter == lower - 'a' + 'A'; }

// A dump is many printf calls; holding the stream keeps its lines whole
// beside the other relay threads' output.
class HoldStdout {
 public:
  HoldStdout() { flockfile(stdout); }
  ~HoldStdout() { funlockfile(stdout); }
  HoldStdout(const HoldStdout&) = delete;
  HoldStdout& operator=(const HoldStdout&) = delete;
};

void DumpWithHeading(const char* heading, DICOMObject* object) {
  HoldStdout hold;
  std::fputs(heading, stdout);
  DumpObject(object);
}

// Value text of at most size characters, NUL-terminated in field.
template <size_t N>
void CopyValue(char (&field)[N], const VR* vr) {
  std::memset(field, 0, N);
  if (vr->Data) std::memcpy(field, vr->Data, vr->Length < N - 1 ? vr->Length : N - 1);
}

constexpr const char* ImplicitLittleEndianUID = "1.2.840.10008.1.2";
/// Presentation context identifiers are the odd numbers 1 to 255.
constexpr unsigned MaxProposedContexts = 128;

uint16_t ValueUInt16(const VR* vr) {
  if (!vr->Data || vr->Length < 2) return 0;
  auto* p = static_cast<const unsigned char*>(vr->Data);
  return static_cast<uint16_t>(p[0] | p[1] << 8);
}

bool IsAccepted(PDU_Service& service, uint8_t id) {
  for (unsigned i = 0; i < service.AcceptedContexts.GetSize(); ++i)
    if (service.AcceptedContexts.Get(i).PresentationContextID == id) return true;
  return false;
}

/// The abstract syntaxes of the contexts an acceptor accepted, in the order the peer proposed them.
std::vector<UID> AcceptedSyntaxes(PDU_Service& service) {
  std::vector<UID> syntaxes;
  Array<PresentationContext>& proposed = service.Request().ProposedContexts;
  for (unsigned i = 0; i < proposed.GetSize(); ++i)
    if (IsAccepted(service, proposed.Get(i).PresentationContextID))
      syntaxes.push_back(WithoutPad(proposed.Get(i).AbsSyntax.UIDValue));
  return syntaxes;
}

/// The abstract syntax of context id; empty when none was proposed with it.
UID ContextSyntax(PDU_Service& service, uint8_t id) {
  Array<PresentationContext>& proposed = service.Request().ProposedContexts;
  for (unsigned i = 0; i < proposed.GetSize(); ++i)
    if (proposed.Get(i).PresentationContextID == id) return WithoutPad(proposed.Get(i).AbsSyntax.UIDValue);
  return UID();
}

/// What the requester's acceptance said of the context proposed for syntax: its result, 0xFF when not proposed.
uint8_t ContextResult(PDU_Service& service, const UID& syntax) {
  uint8_t id = service.FindProposedContext(syntax);
  if (!id) return 0xFF;
  Array<PresentationContextAccept>& items = service.Acceptance().AcceptItems;
  for (unsigned i = 0; i < items.GetSize(); ++i)
    if (items.Get(i).PresentationContextID == id) return items.Get(i).Result;
  return 0xFF;
}

void* RunRelay(void* argument) {
  std::unique_ptr<ForwardParameters> parameters(static_cast<ForwardParameters*>(argument));
  ActiveAssociation active;
  ForwardAssociation(*parameters);
  return nullptr;
}

// Everything one relay thread owns for its incoming association.
class Relay {
 public:
  explicit Relay(const ForwardParameters& parameters)
      : P(parameters), RemoteName(std::string(parameters.RemoteHost) + ":" + parameters.RemotePort) {
    // The return relay accepts from the remote and connects to the move destination.
    Incoming->SetTls(P.ReturnSide ? GatewayRemoteTls() : GatewayLocalTls());
    SetOutgoingTls();
  }
  void Run();

 private:
  enum class Outcome { Next, End, ReleaseBoth };
  void ForwardCommand(DICOMCommandObject& request, DICOMCommandObject& forward);
  void PrepareOutgoing();
  Outcome RelayRequest();
  bool Streams(uint16_t command) const;
  Outcome StreamRequest(uint16_t command);
  bool OpenOutgoing();
  bool ChooseRemoteContext();
  bool SendCommand();
  Outcome AwaitResponses(uint16_t command);
  Outcome RelayResponses(uint16_t command);
  /// The remote failed under a request whose data set was read whole. An
  /// A-ABORT after the request went out and before the association's first
  /// response is answered to the sender; anything else ends both sides.
  Outcome RemoteFailed(bool requestSent);
  Outcome AnswerRemoteFailure();
  Outcome AnswerUnsupported();
  void Answer(uint16_t status, const std::string& comment);
  /// Waits for the next request, watching the remote meanwhile; false when
  /// the association ended (both sides are then ended to match).
  bool NextRequest();
  bool RemoteEndedFirst();
  /// Reads what the remote sent while no request was relayed and ends the
  /// incoming association to match; true.
  bool TakeRemoteEnd();
  void Drop();
  void SetOutgoingTls() { Outgoing->SetTls(P.ReturnSide ? GatewayLocalTls() : GatewayRemoteTls()); }
  /// One line when the association ended abnormally, on either side.
  void TellEnd();

  const ForwardParameters& P;
  const std::string RemoteName;  ///< "host:port" as the command line gave them
  std::unique_ptr<PDU_Service> Incoming = std::make_unique<PDU_Service>();
  std::unique_ptr<PDU_Service> Outgoing = std::make_unique<PDU_Service>();
  DICOMCommandObject Request, Forward, Response;
  DICOMDataObject RequestData, ResponseData;
  UID U1;
  RequestKey Key;       ///< of the request being relayed
  UID IncomingSyntax;   ///< abstract syntax of the incoming context the request came on
  UID RemoteSyntax;     ///< and of the remote context it goes on
  char SOPClass[65] = {};
  char MoveDestination[17] = {};
  char Service[8] = {};
  bool First = true;
  bool Answered = false;  ///< the remote association gave a response
};

void Relay::ForwardCommand(DICOMCommandObject& request, DICOMCommandObject& forward) {
  while (VR* vr = request.Pop()) {
    if (vr->Element == 0x0000) {
      delete vr;  // group lengths are rebuilt when written
      continue;
    }
    if (vr->Group == 0x0000) {
      switch (vr->Element) {
        case 0x0002:
          CopyValue(SOPClass, vr);
          Key.SOPClass = TextOf(vr);
          break;
        case 0x0003:
          if (Key.SOPClass.empty()) Key.SOPClass = TextOf(vr);
          break;
        case 0x0110:
          Key.MessageID = ValueUInt16(vr);
          break;
        case 0x1000:
        case 0x1001:
          if (Key.SOPInstance.empty()) Key.SOPInstance = TextOf(vr);
          break;
        case 0x0600:
          CopyValue(MoveDestination, vr);
          if (IsLetter(P.Letter, 'b') && GatewayMoveTitle[0]) {
            delete vr;
            vr = new VR(0x0000, 0x0600, 8, GatewayMoveTitle, false);
          }
          break;
      }
    }
    if (!forward.Push(vr)) delete vr;
  }
}

// The remote is offered, besides the first request's class (or the print
// classes), every class the sender's association accepted, in its order, so
// that each later request finds a context of its own class.
void Relay::PrepareOutgoing() {
  Outgoing->ClearAbstractSyntaxes();
  char title[17];
  Incoming->GetCallingTitle(title);
  Outgoing->SetLocalTitle(title);
  Incoming->GetCalledTitle(title);
  Outgoing->SetRemoteTitle(title);
  Outgoing->SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  if (IsLetter(P.Letter, 'p')) {
    for (const char* syntax : PrintClasses) Outgoing->AddAbstractSyntax(UID(syntax));
    U1 = PrintClasses[0];
  } else {
    U1 = WithoutPad(SOPClass);  // proposed as a UID; the command goes on as received
    Outgoing->AddAbstractSyntax(U1);
  }
  for (const UID& syntax : AcceptedSyntaxes(*Incoming)) {
    if (Outgoing->AbstractSyntaxes.GetSize() >= MaxProposedContexts) break;
    Outgoing->AddAbstractSyntax(syntax);
  }
}

Relay::Outcome Relay::RelayRequest() {
  const int v = P.Verbosity;
  if (v > 0) DumpWithHeading("--------------- command for request (1) -----------------\n", &Request);
  uint16_t command = Request.GetUInt16(0x0000, 0x0100);
  uint16_t dataSetType = Request.GetUInt16(0x0000, 0x0800);
  IncomingSyntax = ContextSyntax(*Incoming, Incoming->PData().MessageContextID);
  Forward.Reset();
  Key = RequestKey();
  Key.Command = command;
  ForwardCommand(Request, Forward);
  if (First) PrepareOutgoing();
  SetServiceName(Service, command);
  if (command == 0x0021 && IsLetter(P.Letter, 'b')) StartReturnRelay(MoveDestination);
  if (dataSetType != 0x0101 && Streams(command)) return StreamRequest(command);

  RequestData.Reset();
  if (dataSetType != 0x0101) {
    // A data set that never came whole is not forwarded as if it had.
    Incoming->ExpectNext("the request's data set");
    if (!Incoming->Read(&RequestData)) return Outcome::End;
    if ((command == 0x0001 && v > 3) || (command != 0x0001 && v > 1)) {
      char heading[96];
      std::snprintf(heading, sizeof heading, "--------------- data for %s request (%d) -----------------\n",
                    Service, 1);
      DumpWithHeading(heading, &RequestData);
    }
    if (IsLetter(P.Letter, 'f') && command == 0x0001) FixPatientID(&RequestData);
  }
  if (!OpenOutgoing()) return AnswerRemoteFailure();
  if (!ChooseRemoteContext()) return AnswerUnsupported();
  if (!SendCommand()) return Outcome::End;
  if (dataSetType != 0x0101 && !Outgoing->Write(&RequestData, RemoteSyntax)) return Outcome::End;
  return AwaitResponses(command);
}

// A data set that is printed or repaired is read whole first; any other goes
// on as its bytes arrive.
bool Relay::Streams(uint16_t command) const {
  const int v = P.Verbosity;
  if (command == 0x0001) return v <= 3 && !IsLetter(P.Letter, 'f');
  return v <= 1;
}

Relay::Outcome Relay::StreamRequest(uint16_t command) {
  DataSetRelay data(*Incoming);
  Incoming->ExpectNext("the request's data set");
  // nothing is forwarded of a request whose data set never began
  if (!data.Begin()) return Outcome::End;
  // a request the gateway answers itself is read to its end first
  if (!OpenOutgoing()) return data.Drain() ? AnswerRemoteFailure() : Outcome::End;
  if (!ChooseRemoteContext()) return data.Drain() ? AnswerUnsupported() : Outcome::End;
  if (!SendCommand()) return Outcome::End;
  uint8_t context = Outgoing->FindAcceptedContext(RemoteSyntax, UID(ImplicitLittleEndianUID));
  // a data set cut off on either side ends both associations
  if (!context || !data.Forward(*Outgoing, context)) return Outcome::End;
  return AwaitResponses(command);
}

// The first request opens the remote association.
bool Relay::OpenOutgoing() {
  if (!First) return true;
  if (!Outgoing->Connect(P.RemoteHost, P.RemotePort)) {
    {
      HoldStdout hold;
      DumpAssociateRQ(*Outgoing);
    }
    ReportRejection(*Outgoing);
    return false;
  }
  First = false;
  Answered = false;
  return true;
}

// A request goes on the remote context of its own SOP class. One that names
// no class (C-CANCEL), or whose class the remote did not accept but which
// came on a context of another abstract syntax (a meta SOP class), goes on
// the remote context of the abstract syntax it came on.
bool Relay::ChooseRemoteContext() {
  const UID implicit(ImplicitLittleEndianUID);
  for (const UID& syntax : {UID(Key.SOPClass.c_str()), IncomingSyntax}) {
    if (syntax.GetSize() == 0 || !Outgoing->FindAcceptedContext(syntax, implicit)) continue;
    RemoteSyntax = WithoutPad(syntax);
    return true;
  }
  return false;
}

bool Relay::SendCommand() {
  int sent = Outgoing->Write(&Forward, RemoteSyntax) ? 1 : 0;
  Progress("Forwarding %s-RQ %d\n", Service, sent);
  // Nothing went out: no response can come, so waiting for one would hang both sides.
  return sent != 0;
}

Relay::Outcome Relay::AwaitResponses(uint16_t command) {
  if (P.Verbosity > 0) Progress("Waiting for %s-RSP\n", Service);
  // DICOM answers no C-CANCEL: the next incoming PDU is taken at once.
  if (command == 0x0FFF) return Outcome::Next;
  return RelayResponses(command);
}

Relay::Outcome Relay::RelayResponses(uint16_t command) {
  const int v = P.Verbosity;
  for (;;) {
    Response.Reset();
    Outgoing->ExpectNext("a response");
    if (!Outgoing->Read(&Response)) return RemoteFailed(true);
    Answered = true;
    if (v > 1) DumpWithHeading("--------------- response (command) (1) -----------------\n", &Response);
    if (v > 0) Progress("Forwarding %s-RSP\n", Service);
    if (Response.GetUInt16(0x0000, 0x0100) != static_cast<uint16_t>(command + 0x8000)) return Outcome::ReleaseBoth;
    uint16_t dataSetType = Response.GetUInt16(0x0000, 0x0800);
    const StatusClass status = ClassifyStatus(Response.GetUInt16(0x0000, 0x0900));
    Incoming->Write(&Response, IncomingSyntax);
    // The failure response has been passed on first; a warning ends the
    // request as a success does.
    if (status == StatusClass::Failure || status == StatusClass::Cancel) return Outcome::ReleaseBoth;
    if (dataSetType != 0x0101) {
      ResponseData.Reset();
      Outgoing->ExpectNext("the response's data set");
      if (!Outgoing->Read(&ResponseData)) return Outcome::End;
      if (v > 2) DumpWithHeading("--------------- response (data) (1) -----------------\n", &ResponseData);
      if (v > 0) Progress("Forwarding %s-RSP data field\n", Service);
      Incoming->Write(&ResponseData, IncomingSyntax);
    }
    // DIMSE-N services answer once; a DIMSE-C service until its final status.
    if (command >= 0x0100 || status != StatusClass::Pending) return Outcome::Next;
  }
}

Relay::Outcome Relay::RemoteFailed(bool requestSent) {
  if (Answered || !requestSent || Outgoing->Failure().Kind != FailureKind::Aborted) return Outcome::End;
  return AnswerRemoteFailure();
}

// The sender learns why from the response; its association stands, and its
// next request tries the remote again.
Relay::Outcome Relay::AnswerRemoteFailure() {
  TellEnd();
  const ServiceFailure failure = Outgoing->Failure();
  if (!Outgoing->IsFinished()) AbortAssociation(*Outgoing);
  Outgoing = std::make_unique<PDU_Service>();
  SetOutgoingTls();
  First = true;
  if (Key.Command == 0x0FFF) return Outcome::Next;  // a C-CANCEL has no response
  Answer(RemoteFailureStatus(Key.Command), RemoteFailureComment(RemoteName, failure));
  return Outcome::Next;
}

Relay::Outcome Relay::AnswerUnsupported() {
  Answer(0x0122, RemoteContextComment(RemoteName, ContextResult(*Outgoing, UID(Key.SOPClass.c_str()))));
  return Outcome::Next;
}

void Relay::Answer(uint16_t status, const std::string& comment) {
  Response.Reset();
  BuildOwnAnswer(Key, status, comment, Response);
  Incoming->Write(&Response, IncomingSyntax);
}

void Relay::TellEnd() {
  if (Outgoing->Failure())
    SayAssociationEnd(*Incoming, &Outgoing->Failure());
  else
    SayAssociationEnd(*Incoming);
}

// The remote's release or abort while no request is relayed; true when it
// came (the incoming association then ended to match).
bool Relay::RemoteEndedFirst() {
  // bytes already taken in (by the buffer, or decrypted by TLS) are the next request's
  if (First || !Outgoing->IsConnected() || Incoming->InSize > 0 || Incoming->GetSocket().Poll()) return false;
  if (Outgoing->InSize > 0 || Outgoing->GetSocket().Poll()) return TakeRemoteEnd();
  pollfd watch[2] = {{Incoming->GetSocket().DataSocket, POLLIN, 0}, {Outgoing->GetSocket().DataSocket, POLLIN, 0}};
  const int timeOut = Incoming->GetSocket().TimeOut;
  int ready;
  do {
    ready = ::poll(watch, 2, timeOut > INT32_MAX / 1000 ? -1 : timeOut * 1000);
  } while (ready < 0 && errno == EINTR);
  // the incoming side's bytes (or its silence) are for Read to take
  if (ready <= 0 || watch[0].revents || !watch[1].revents) return false;
  return TakeRemoteEnd();
}

bool Relay::TakeRemoteEnd() {
  Outgoing->ExpectNext("the next request");
  ResponseData.Reset();
  if (Outgoing->Read(&ResponseData)) {
    SayWhy("association from " + Incoming->PeerHostName() + " port " + std::to_string(Incoming->PeerPortNumber()) +
           ": remote " + RemoteName + " sent a message no request asked for");
    Drop();
  } else if (Outgoing->PeerReleased()) {
    Incoming->Close();
  } else {
    Drop();
  }
  return true;
}

bool Relay::NextRequest() {
  if (RemoteEndedFirst()) return false;
  Request.Reset();
  Incoming->ExpectNext("a request");
  if (Incoming->Read(&Request)) return true;
  if (Incoming->PeerReleased()) {
    // answered by Read; the remote sees a release too
    if (Outgoing->IsConnected() && !Outgoing->IsFinished()) CloseAndSay(*Outgoing);
    Incoming->GetSocket().Close();
  } else {
    Drop();
  }
  return false;
}

// Ends both associations on a failure. The side that did not fail gets an
// A-ABORT, so neither peer waits on the relay nor keeps half of a message;
// a peer that released was answered and needs nothing more.
void Relay::Drop() {
  TellEnd();
  if (!Incoming->IsFinished()) AbortAssociation(*Incoming, 2, 0);
  if (!Incoming->PeerReleased() && !Outgoing->IsFinished()) AbortAssociation(*Outgoing);
  Incoming->GetSocket().Close();
  Outgoing->GetSocket().Close();
}

void Relay::Run() {
  if (!Incoming->AdoptConnection(P.Handle)) return Drop();
  Incoming->ExpectNext("a request");
  if (P.Verbosity > 0) {
    HoldStdout hold;
    std::fputs("\n\n********************************************************\n", stdout);
    DumpAssociateRQBrief(*Incoming);
  }
  Request.Reset();
  if (!Incoming->Read(&Request)) return Drop();
  for (;;) {
    Outcome outcome = RelayRequest();
    if (outcome == Outcome::End) return Drop();
    if (outcome == Outcome::ReleaseBoth) {
      Outgoing->Close();
      Incoming->Close();
      return;
    }
    if (!NextRequest()) return;
  }
}

}  // namespace

void ForwardAssociation(const ForwardParameters& parameters) {
  // Destroying the relay closes both connections: no descriptor outlives it.
  Relay relay(parameters);
  relay.Run();
}

int ForwardListener(const char* listenPort, const char* host, const char* port, int verbosity, char letter) {
  for (const char* word : {listenPort, host, port}) {
    if (strnlen(word, 64) > 63) {
      std::fprintf(stderr, "forwarding word longer than 63 characters: %s\n", word);
      return 0;
    }
  }
  ForwardParameters parameters;
  std::memcpy(parameters.ListenPort, listenPort, std::strlen(listenPort));
  std::memcpy(parameters.RemoteHost, host, std::strlen(host));
  std::memcpy(parameters.RemotePort, port, std::strlen(port));
  parameters.Verbosity = verbosity;
  parameters.Letter = static_cast<unsigned char>(letter);
  return ForwardListenerFor(parameters);
}

int ForwardListenerFor(const ForwardParameters& parameters) {
  const char* listenPort = parameters.ListenPort;
  Socket listener;
  if (!listener.Listen(listenPort)) {
    std::printf("failed to listen\n");
    SayListenFailure(listener, listenPort);
    return 0;
  }
  while (listener.Accept()) {
    auto* copy = new ForwardParameters(parameters);
    copy->Handle = listener.DataSocket;
    // The handle belongs to the relay thread now.
    listener.DataSocket = 0;
    listener.Connected = 0;
    if (!StartDetachedThread(RunRelay, copy, RelayStackSize)) {
      // no thread to serve it: the peer sees the connection close instead of a hang
      ::close(copy->Handle);
      delete copy;
    }
  }
  SayListenFailure(listener, listenPort);
  return 0;
}
