#include "app/ForwardGateway.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "app/AssociationDump.h"
#include "app/CauseLines.h"
#include "app/ClientSupport.h"
#include "app/DataSetRelay.h"
#include "app/DetachedThread.h"
#include "app/Drivers.h"
#include "app/FixPatientID.h"
#include "app/HeapPolicy.h"
#include "app/Printer.h"
#include "app/ReturnRelay.h"
#include "app/Settings.h"
#include "app/TlsSetting.h"
#include "net/Socket.h"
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

void* RunRelay(void* argument) {
  std::unique_ptr<ForwardParameters> parameters(static_cast<ForwardParameters*>(argument));
  ActiveAssociation active;
  ForwardAssociation(*parameters);
  return nullptr;
}

// Everything one relay thread owns for its incoming association.
class Relay {
 public:
  explicit Relay(const ForwardParameters& parameters) : P(parameters) {
    // The return relay accepts from the remote and connects to the move destination.
    Incoming->SetTls(P.ReturnSide ? GatewayRemoteTls() : GatewayLocalTls());
    Outgoing->SetTls(P.ReturnSide ? GatewayLocalTls() : GatewayRemoteTls());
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
  bool SendCommand();
  Outcome AwaitResponses(uint16_t command);
  Outcome RelayResponses(uint16_t command);
  void Drop();
  /// One line when the association ended abnormally, on either side.
  void TellEnd();

  const ForwardParameters& P;
  std::unique_ptr<PDU_Service> Incoming = std::make_unique<PDU_Service>();
  std::unique_ptr<PDU_Service> Outgoing = std::make_unique<PDU_Service>();
  DICOMCommandObject Request, Forward, Response;
  DICOMDataObject RequestData, ResponseData;
  UID U1;
  char SOPClass[65] = {};
  char MoveDestination[17] = {};
  char Service[8] = {};
  bool First = true;
};

void Relay::ForwardCommand(DICOMCommandObject& request, DICOMCommandObject& forward) {
  while (VR* vr = request.Pop()) {
    if (vr->Element == 0x0000) {
      delete vr;  // group lengths are rebuilt when written
      continue;
    }
    if (vr->Group == 0x0000 && vr->Element == 0x0002) {
      CopyValue(SOPClass, vr);
    } else if (vr->Group == 0x0000 && vr->Element == 0x0600) {
      CopyValue(MoveDestination, vr);
      if (IsLetter(P.Letter, 'b') && GatewayMoveTitle[0]) {
        delete vr;
        vr = new VR(0x0000, 0x0600, 8, GatewayMoveTitle, false);
      }
    }
    if (!forward.Push(vr)) delete vr;
  }
}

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
}

Relay::Outcome Relay::RelayRequest() {
  const int v = P.Verbosity;
  if (v > 0) DumpWithHeading("--------------- command for request (1) -----------------\n", &Request);
  uint16_t command = Request.GetUInt16(0x0000, 0x0100);
  uint16_t dataSetType = Request.GetUInt16(0x0000, 0x0800);
  Forward.Reset();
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
  if (!OpenOutgoing() || !SendCommand()) return Outcome::End;
  if (dataSetType != 0x0101) Outgoing->Write(&RequestData, U1);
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
  if (!OpenOutgoing() || !SendCommand()) return Outcome::End;
  uint8_t context = Outgoing->FindAcceptedContext(U1, UID("1.2.840.10008.1.2"));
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
  return true;
}

bool Relay::SendCommand() {
  int sent = Outgoing->Write(&Forward, U1) ? 1 : 0;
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
    if (!Outgoing->Read(&Response)) return Outcome::End;
    if (v > 1) DumpWithHeading("--------------- response (command) (1) -----------------\n", &Response);
    if (v > 0) Progress("Forwarding %s-RSP\n", Service);
    if (Response.GetUInt16(0x0000, 0x0100) != static_cast<uint16_t>(command + 0x8000)) return Outcome::ReleaseBoth;
    uint16_t dataSetType = Response.GetUInt16(0x0000, 0x0800);
    uint16_t status = Response.GetUInt16(0x0000, 0x0900);
    Incoming->Write(&Response, U1);
    // The failure response has been passed on first.
    if (status != 0x0000 && status != 0xFF00) return Outcome::ReleaseBoth;
    if (dataSetType != 0x0101) {
      ResponseData.Reset();
      Outgoing->ExpectNext("the response's data set");
      if (!Outgoing->Read(&ResponseData)) {
        TellEnd();
        return Outcome::ReleaseBoth;
      }
      if (v > 2) DumpWithHeading("--------------- response (data) (1) -----------------\n", &ResponseData);
      if (v > 0) Progress("Forwarding %s-RSP data field\n", Service);
      Incoming->Write(&ResponseData, U1);
    }
    // DIMSE-N services answer once; a DIMSE-C service until its final status.
    if (command >= 0x0100 || status == 0x0000) return Outcome::Next;
  }
}

void Relay::TellEnd() {
  if (Outgoing->Failure())
    SayAssociationEnd(*Incoming, &Outgoing->Failure());
  else
    SayAssociationEnd(*Incoming);
}

// Ends both associations without a release: the connections just close. A
// remote association that stands when the peer did not release is aborted,
// so the remote neither waits on the relay nor keeps half of a message.
void Relay::Drop() {
  TellEnd();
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
    Request.Reset();
    Incoming->ExpectNext("a request");
    if (!Incoming->Read(&Request)) return Drop();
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
