/*
 * Runs one verification exchange as a client: it connects with a single proposed context, writes a
 * C-ECHO request, reads the response, prints its elements and closes the association. The
 * request's elements point into a local struct of values, so that struct has to stay alive until
 * the request is emptied. Failures are reported as they occur, and the return value tells only
 * whether a response was read, not whether its status was good.
 */
#include "app/EchoClient.h"

#include <cstring>
#include <string>

#include "app/AssociationDump.h"
#include "app/CauseLines.h"
#include "app/ClientSupport.h"
#include "app/ExitStatus.h"
#include "app/Printer.h"
#include "app/TlsSetting.h"
#include "ul/PDU_Service.h"

namespace {

const char* const VerificationUID = "1.2.840.10008.1.1";

// The request's values; the elements refer to them and do not own them.
struct EchoRequestValues {
  char SOPClass[18] = {};
  unsigned char CommandField[2];
  unsigned char MessageID[2];
  unsigned char DataSetType[2];
  std::string Text1;
  std::string Text2;
};

}  // namespace

int EchoClient(const char* host, const char* port, const char* text1, const char* text2) {
  PDU_Service service;
  service.SetTls(ModeTls());
  DICOMCommandObject request;
  DICOMCommandObject response;
  UID uid;

  ProposeAssociation(service, {VerificationUID});

  if (!service.Connect(host, port)) {
    DumpAssociateRQ(service);
    ReportRejection(service);
    SayFailure(service);
    return 0;
  }
  DumpAssociateRQ(service);
  DumpAssociateAC(service);

  // Declared after request, so it is destroyed first; request must hold no references into it by
  // then.
  EchoRequestValues values;
  std::memcpy(values.SOPClass, VerificationUID, 17);
  PutUInt16(values.CommandField, 0x0030);
  PutUInt16(values.MessageID, 1);
  // 0x0101 declares that no data set follows the command.
  PutUInt16(values.DataSetType, 0x0101);
  values.Text1 = text1 ? text1 : "";
  values.Text2 = text2 ? text2 : "";

  request.Push(Refer(0x0000, 0x0002, values.SOPClass, 17));
  // A null or empty text adds no element at all, rather than one of zero length.
  if (!values.Text1.empty())
    request.Push(Refer(0x9999, 0x0300, values.Text1.data(), static_cast<uint32_t>(values.Text1.size())));
  if (!values.Text2.empty())
    request.Push(Refer(0x9999, 0x0400, values.Text2.data(), static_cast<uint32_t>(values.Text2.size())));
  request.Push(Refer(0x0000, 0x0100, values.CommandField, 2));
  request.Push(Refer(0x0000, 0x0800, values.DataSetType, 2));
  request.Push(Refer(0x0000, 0x0110, values.MessageID, 2));

  uid = VerificationUID;
  int sent = service.Write(&request, uid) ? 1 : 0;
  Progress("Sending CEcho-RQ %d\n", sent);
  Progress("Waiting for CEcho-RSP\n");
  if (!sent) SayFailure(service);
  // A request that did not go out leaves its elements here; they must not outlive the values.
  request.Reset();

  service.ExpectNext("C-ECHO-RSP");
  if (!service.Read(&response)) {
    SayFailure(service);
    return 0;
  }
  // Both status checks come before the loop, because Pop takes the elements out of response.
  const std::string statusLine = StatusLine(response);
  const bool failed = IsFailureStatus(response);
  while (VR* vr = response.Pop()) {
    Progress("Object: (%4.4x, %4.4x), %d Length\n", vr->Group, vr->Element, vr->Length);
    Progress("%8.8x   ", ElementIdentity(vr));
    PrintVR(vr);
    delete vr;
  }
  // A failure status still returns 1; this note is what turns a conventional exit status into 1.
  if (failed) NoteFailure();
  if (!statusLine.empty()) SayWhy(statusLine);
  CloseAndSay(service);
  return 1;
}
