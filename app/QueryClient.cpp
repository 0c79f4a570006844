/*
 * Runs one Study Root query over a single association and builds the identifier such a query
 * sends. The key words are parsed before connecting, so a bad key ends the run without an
 * association. The command and the identifier are then written as two objects, and responses are
 * read in a loop until one announces no data set or carries status zero. Elements of a match are
 * popped, printed and destroyed one at a time. The command elements only refer to a local struct,
 * so the request has to be emptied before that struct goes out of scope.
 */
#include "app/QueryClient.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/CauseLines.h"
#include "app/ClientSupport.h"
#include "app/Printer.h"
#include "app/Settings.h"
#include "app/TlsSetting.h"
#include "ul/PDU_Service.h"

namespace {

const char* const StudyRootFindUID = "1.2.840.10008.5.1.4.1.2.2.1";

VR* Empty(uint16_t group, uint16_t element) { return new VR(group, element, 0, nullptr, false); }

// The request command's values; the elements refer to them.
struct FindRequestValues {
  // The UID has 27 characters; the zero initializer leaves the 28th byte as its terminator.
  char SOPClass[28] = {};
  unsigned char CommandField[2];
  unsigned char MessageID[2];
  unsigned char Priority[2];
  unsigned char DataSetType[2];
};

void PrintAndDestroy(VR* vr) {
  PrintVR(vr);
  delete vr;
}

}  // namespace

// An even length is not copied, so text must outlive the returned element; a null text counts as
// empty.
VR* MakeTextVR(uint16_t group, uint16_t element, const char* text) {
  if (!text) text = "";
  size_t length = std::strlen(text);
  if (length % 2 == 0) return Refer(group, element, text, static_cast<uint32_t>(length));
  // One more byte beyond the blank keeps the copy NUL-terminated.
  char* copy = static_cast<char*>(std::malloc(length + 2));
  if (!copy) return Empty(group, element);
  // Five characters take seven bytes here: the text, one blank and a NUL. The element reports
  // length 6, so the NUL is not part of the value.
  std::memcpy(copy, text, length);
  copy[length] = ' ';
  copy[length + 1] = 0;
  return new VR(group, element, static_cast<uint32_t>(length + 1), copy, true);
}

void PushQueryIdentifier(DICOMDataObject& identifier, int count, char** words, const char* defaultLevel,
                         const std::vector<QueryKey>& keys) {
  // A positional word counts only when count reaches past its index; otherwise the default stands
  // in, as it does for null words.
  auto word = [&](int k, const char* otherwise) { return count > k && words ? words[k] : otherwise; };
  // The array owns these elements until the last loop pushes them. Those made without a value ask
  // the peer to return the attribute.
  VR* fixed[] = {Empty(0x0008, 0x0018),
                 MakeTextVR(0x0008, 0x0020, word(6, "")),
                 MakeTextVR(0x0008, 0x0052, word(4, defaultLevel)),
                 Empty(0x0008, 0x0060),
                 Empty(0x0010, 0x0010),
                 MakeTextVR(0x0010, 0x0020, word(5, "")),
                 MakeTextVR(0x0020, 0x0011, word(7, "")),
                 Empty(0x0020, 0x0013)};
  // A key of the same tag takes the fixed element's place; any other is added.
  for (const QueryKey& key : keys) {
    VR* vr = MakeQueryKeyVR(key);
    // Without an element for the key, the fixed one of that tag stays in its slot.
    if (!vr) continue;
    bool replaced = false;
    for (VR*& slot : fixed)
      if (slot && slot->Group == key.Group && slot->Element == key.Element) {
        // The slot is the only pointer to the fixed element, so it is deleted before being
        // overwritten. The eight tags differ, so vr lands in at most one slot.
        delete slot;
        slot = vr;
        replaced = true;
      }
    if (!replaced) identifier.Push(vr);
  }
  for (VR* vr : fixed) identifier.Push(vr);
}

bool TakeQueryKeys(int count, char** words, std::vector<QueryKey>& keys) {
  std::string error;
  if (ParseQueryKeys(count, words, GlobalDictionary, keys, error)) return true;
  SayWhy(error);
  return false;
}

// Returns 0 when a key, the connection, a read or a wrong command field stops the query, and also
// when the last response has no usable status.
int QueryClient(const char* host, const char* port, int count, char** words) {
  PDU_Service service;
  service.SetTls(ModeTls());
  DICOMCommandObject request;
  DICOMCommandObject response;
  DICOMDataObject identifier;
  DICOMDataObject match;
  UID uid;

  std::vector<QueryKey> keys;
  if (!TakeQueryKeys(count, words, keys)) return 0;
  ProposeAssociation(service, {StudyRootFindUID});

  if (!service.Connect(host, port)) {
    ReportRejection(service);
    SayFailure(service);
    return 0;
  }

  // Declared after request and therefore destroyed before it, which is why request must not still
  // hold these elements when the function returns.
  FindRequestValues values;
  std::memcpy(values.SOPClass, StudyRootFindUID, 27);
  PutUInt16(values.CommandField, 0x0020);
  PutUInt16(values.MessageID, 3);
  PutUInt16(values.Priority, 0);
  // A value other than 0x0101 announces that a data set, here the identifier, follows the command.
  PutUInt16(values.DataSetType, 0x0102);
  request.Push(Refer(0x0000, 0x0002, values.SOPClass, 27));
  request.Push(Refer(0x0000, 0x0100, values.CommandField, 2));
  request.Push(Refer(0x0000, 0x0110, values.MessageID, 2));
  request.Push(Refer(0x0000, 0x0700, values.Priority, 2));
  request.Push(Refer(0x0000, 0x0800, values.DataSetType, 2));
  // The trailing blank makes the default level six characters long, so MakeTextVR refers to the
  // literal and copies nothing.
  PushQueryIdentifier(identifier, count, words, "STUDY ", keys);

  uid = StudyRootFindUID;
  if (!service.Write(&request, uid)) SayFailure(service);
  if (!service.Write(&identifier, uid)) SayFailure(service);
  // What a failed write left behind refers to the values above; drop it now.
  request.Reset();
  identifier.Reset();

  for (;;) {
    service.ExpectNext("C-FIND-RSP");
    if (!service.Read(&response)) {
      SayFailure(service);
      return 0;
    }
    if (uint16_t command = response.GetUInt16(0x0000, 0x0100); command != 0x8020) {
      char line[80];
      std::snprintf(line, sizeof line, "C-FIND: command field 0x%04x in place of C-FIND-RSP", command);
      SayFailed(line);
      CloseAndSay(service);
      return 0;
    }
    // Either sign ends the loop: no data set follows, or the status is success. A pending response
    // with status 0xFF00 and a data set goes on to the read below.
    if (response.GetUInt16(0x0000, 0x0800) == 0x0101 || response.GetUInt16(0x0000, 0x0900) == 0x0000) {
      SayStatus(response);
      CloseAndSay(service);
      // without a status the query did not end as the peer meant it to
      return HasUsableStatus(response) ? 1 : 0;
    }
    service.ExpectNext("C-FIND-RSP identifier");
    if (!service.Read(&match)) {
      SayFailure(service);
      service.Close();
      return 0;
    }
    while (VR* vr = match.Pop()) {
      if (vr->Group == 0x0000) {
        // The peer sent a command where the identifier belongs: show both as they came.
        Progress("Data Object:\n");
        PrintAndDestroy(vr);
        while (VR* rest = match.Pop()) PrintAndDestroy(rest);
        Progress("Command Object:\n");
        while (VR* rest = response.Pop()) PrintAndDestroy(rest);
        service.Close();
        return 1;
      }
      // Element 0 is a group length; it is destroyed like the others but not shown.
      if (vr->Element != 0) PrintVR(vr);
      delete vr;
    }
    SayStatus(response);  // a warning that came with its match
    // Both objects serve every round, so they are emptied before the next response is read.
    response.Reset();
    match.Reset();
  }
}
