/*
 * Runs one C-MOVE from the query words to the final status. The keys are checked first, then the
 * association is opened, the command and its identifier are sent, and responses are read until one
 * ends the move. The command elements point into a local block of values, which must stay alive
 * while the request holds them. Sub-operation counts are gathered from response to response and
 * printed with the outcome; the result is 1 for a final status of 0x0000 and 0 otherwise.
 */
#include "app/MoveClient.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "app/CauseLines.h"
#include "app/ClientSupport.h"
#include "app/QueryClient.h"
#include "app/Settings.h"
#include "app/TlsSetting.h"
#include "ul/DicomCodes.h"
#include "ul/PDU_Service.h"

namespace {

const char* const StudyRootMoveUID = "1.2.840.10008.5.1.4.1.2.2.2";
const char* const StudyRootFindUID = "1.2.840.10008.5.1.4.1.2.2.1";

// The request command's values; the elements refer to them.
struct MoveRequestValues {
  // One byte more than the 27 characters of the UID, so a NUL follows them.
  char SOPClass[28] = {};
  unsigned char CommandField[2];
  unsigned char MessageID[2];
  char Destination[16];
  unsigned char Priority[2];
  unsigned char DataSetType[2];
};

// The sub-operation counts of the final response, or of the last pending
// one when the final carries none.
class SubOperationCounts {
 public:
  // A response with none of the three counts leaves the earlier ones standing; one that has at
  // least one of them replaces all three.
  void Take(DICOMCommandObject& response) {
    if (!response.FindVR(0x0000, 0x1021) && !response.FindVR(0x0000, 0x1022) && !response.FindVR(0x0000, 0x1023))
      return;
    Completed = response.GetUInt16(0x0000, 0x1021);
    Failed = response.GetUInt16(0x0000, 0x1022);
    Warning = response.GetUInt16(0x0000, 0x1023);
  }
  // Status 0x0000 gives, for example, "C-MOVE complete: 12 completed, 0 failed, 0 warning". Other
  // codes take StatusLine's text, or the fallback below when that is empty, followed by the same
  // counts.
  std::string Line(DICOMCommandObject& final) const {
    std::string counts = std::to_string(Completed) + " completed, " + std::to_string(Failed) + " failed, " +
                         std::to_string(Warning) + " warning";
    const uint16_t code = final.GetUInt16(0x0000, 0x0900);
    if (code == 0x0000) return "C-MOVE complete: " + counts;
    std::string status = StatusLine(final);
    if (status.empty()) {
      // a pending status other than 0xFF00 ends the move as well
      char number[8];
      // Six characters and the NUL at most, since code has 16 bits; the buffer of 8 holds them.
      std::snprintf(number, sizeof number, "0x%04x", code);
      status = std::string("C-MOVE ended: status ") + number + " (" + StatusMeaning(0x8021, code) + ")";
    }
    return status + "; " + counts;
  }

 private:
  unsigned Completed = 0, Failed = 0, Warning = 0;
};

}  // namespace

int MoveClient(const char* host, const char* port, int count, char** words) {
  PDU_Service service;
  service.SetTls(ModeTls());
  DICOMCommandObject request;
  DICOMCommandObject response;
  DICOMDataObject identifier;
  DICOMDataObject data;
  UID uid;

  std::vector<QueryKey> keys;
  // Checked before connecting, so a bad key costs the peer no association.
  if (!TakeQueryKeys(count, words, keys)) return 0;
  ProposeAssociation(service, {StudyRootMoveUID, StudyRootFindUID});

  if (!service.Connect(host, port)) {
    ReportRejection(service);
    SayFailure(service);
    return 0;
  }

  // Declared after request and so destroyed before it: the request must be emptied while these
  // values still exist.
  MoveRequestValues values;
  std::memcpy(values.SOPClass, StudyRootMoveUID, 27);
  PutUInt16(values.CommandField, 0x0021);
  PutUInt16(values.MessageID, 5);
  // The title fills 16 bytes with trailing blanks and no NUL: a title of 5 characters leaves 11
  // blanks, and one of 16 leaves none. strnlen keeps the copy inside the field.
  std::memset(values.Destination, ' ', sizeof values.Destination);
  const char* destination = MoveDestinationTitle[0] ? MoveDestinationTitle : LocalAETitle;
  std::memcpy(values.Destination, destination, strnlen(destination, sizeof values.Destination));
  PutUInt16(values.Priority, 0);
  // A value other than 0x0101 announces that a data set follows, here the identifier.
  PutUInt16(values.DataSetType, 0x0102);

  request.Reset();
  identifier.Reset();
  request.Push(Refer(0x0000, 0x0002, values.SOPClass, 27));
  request.Push(Refer(0x0000, 0x0100, values.CommandField, 2));
  request.Push(Refer(0x0000, 0x0110, values.MessageID, 2));
  request.Push(Refer(0x0000, 0x0600, values.Destination, 16));
  request.Push(Refer(0x0000, 0x0700, values.Priority, 2));
  request.Push(Refer(0x0000, 0x0800, values.DataSetType, 2));
  PushQueryIdentifier(identifier, count, words, "STUDY", keys);

  uid = StudyRootMoveUID;
  // A failed write is reported but does not return; the read loop below settles the result.
  if (!service.Write(&request, uid)) SayFailure(service);
  if (!service.Write(&identifier, uid)) SayFailure(service);
  // What a failed write left behind refers to the values above; drop it now.
  request.Reset();
  identifier.Reset();

  SubOperationCounts counts;
  for (;;) {
    service.ExpectNext("C-MOVE-RSP");
    if (!service.Read(&response)) {
      Progress("Remote modality dropped Association\n");
      SayFailure(service);
      return 0;
    }
    uint16_t command = response.GetUInt16(0x0000, 0x0100);
    if (command != 0x8021) {
      Progress("not a C-Move-RSP: %4.4x\n", command);
      CloseAndSay(service);
      return 0;
    }
    // The identifier has to be taken off the association although its content is not used, or the
    // next read for a command would meet it.
    if (response.GetUInt16(0x0000, 0x0800) != 0x0101) {
      service.ExpectNext("C-MOVE-RSP identifier");
      if (!service.Read(&data)) SayFailure(service);
      data.Reset();
    }
    // Taken before the status is judged and before the response is emptied, so the closing line
    // has the latest counts.
    counts.Take(response);
    if (!HasUsableStatus(response)) {
      SayStatus(response);  // read as 0 it would pass for a completed move
      CloseAndSay(service);
      return 0;
    }
    uint16_t status = response.GetUInt16(0x0000, 0x0900);
    if (status == 0x0000) {
      Progress("C-Move %d Complete\n", 1);
      SayWhy(counts.Line(response));
      response.Reset();
      CloseAndSay(service);
      return 1;
    }
    // Only 0xFF00 keeps the loop going; another pending code such as 0xFF01 ends the move below as
    // a failure.
    if (status == 0xFF00) {
      Progress("C-Move-Rsp: (%d) Images sent/ (%d) Image to go\n", response.GetUInt16(0x0000, 0x1021),
               response.GetUInt16(0x0000, 0x1020));
      response.Reset();
      continue;
    }
    // The bare code is printed only when the response has no Error Comment (0000,0902).
    if (!response.FindVR(0x0000, 0x0902)) Progress("Remote DICOM Error code %x (%d)\n", status, status);
    SayFailed(counts.Line(response));
    CloseAndSay(service);
    return 0;
  }
}
