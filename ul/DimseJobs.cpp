/*
 * Runs single DIMSE requests over a connected PDU_Service: it fills a command set, writes it with
 * any identifier, then reads responses until one has a status that is not pending. Echo, Find and
 * Move share the helpers that build the request and check each response. Store instead hands
 * building, sending and reading to RunTimeClassStorage. An empty result passes straight up from
 * the first step that failed, and the service's failure record holds the reason.
 */
#include "ul/DimseJobs.h"

#include <cstdio>
#include <memory>

#include "net/Socket.h"
#include "ul/NextIdentifier.h"
#include "ul/PDU_Service.h"
#include "ul/Storage.h"

namespace {

// The cast keeps the low 16 bits, which stay odd when the counter outgrows them: 0x10001 becomes
// 1.
uint16_t NextMessageID() { return static_cast<uint16_t>(DrawOddIdentifier()); }

// A request command of the fields every request has.
void Request(DICOMCommandObject& command, const char* sopClass, uint16_t field, bool withDataSet) {
  command.Push(NewUIDVR(0x0000, 0x0002, sopClass));
  command.Push(NewUInt16VR(0x0000, 0x0100, field));
  command.Push(NewUInt16VR(0x0000, 0x0110, NextMessageID()));
  if (field != CommandCEchoRQ) command.Push(NewUInt16VR(0x0000, 0x0700, PriorityMedium));
  // This must agree with what the caller writes next, because the peer waits for a data set
  // exactly when one is announced.
  command.Push(NewUInt16VR(0x0000, 0x0800, withDataSet ? DataSetPresent : NoDataSet));
}

const char* ResponseName(uint16_t field) {
  switch (field) {
    case CommandCEchoRSP: return "C-ECHO-RSP";
    case CommandCFindRSP: return "C-FIND-RSP";
    case CommandCMoveRSP: return "C-MOVE-RSP";
    default: return "C-STORE-RSP";
  }
}

// Reads a response of the expected command with a usable status; nothing
// (recorded) otherwise.
std::optional<uint16_t> ReadResponse(PDU_Service& service, DICOMCommandObject& response, uint16_t field) {
  // Names the awaited message for one read only; Read clears the name, so it is set again before
  // each response.
  service.ExpectNext(ResponseName(field));
  if (!service.Read(&response)) return std::nullopt;
  if (uint16_t got = response.GetUInt16(0x0000, 0x0100); got != field) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "command field 0x%04x in place of %s", got, ResponseName(field));
    service.RecordRefusal(FailureKind::BadResponse, detail);
    return std::nullopt;
  }
  // FindUInt16 keeps an absent status apart from 0x0000, which would read as success.
  std::optional<uint16_t> status = response.FindUInt16(tag::Status);
  if (!status)
    service.RecordRefusal(FailureKind::BadResponse,
                          std::string(ResponseName(field)) + " without a usable status (0000,0900)");
  return status;
}

bool IsPending(uint16_t status) { return status == StatusPending || status == StatusPendingWarning; }

// The data set a response announces, read and handed on (or dropped).
bool ReadAnnounced(PDU_Service& service, DICOMCommandObject& response, DICOMDataObject& into, const char* what) {
  // An announced data set has to be read even when nobody wants it, or the next read would take it
  // for a response.
  if (response.GetUInt16(0x0000, 0x0800) == NoDataSet) return true;
  service.ExpectNext(what);
  return service.Read(&into);
}

}  // namespace

std::optional<uint16_t> Echo(PDU_Service& service) {
  DICOMCommandObject command, response;
  Request(command, uid::Verification, CommandCEchoRQ, false);
  if (!service.Write(&command, UID(uid::Verification))) return std::nullopt;
  return ReadResponse(service, response, CommandCEchoRSP);
}

std::optional<uint16_t> Find(PDU_Service& service, const char* sopClass, DICOMDataObject& identifier,
                             const std::function<void(DICOMDataObject&)>& onMatch) {
  DICOMCommandObject command;
  Request(command, sopClass, CommandCFindRQ, true);
  // The identifier goes out only after its command was written, on the same SOP class.
  if (!service.Write(&command, UID(sopClass)) || !service.Write(&identifier, UID(sopClass))) return std::nullopt;
  for (;;) {
    DICOMCommandObject response;
    std::optional<uint16_t> status = ReadResponse(service, response, CommandCFindRSP);
    if (!status) return std::nullopt;
    DICOMDataObject match;
    // Read before the status is judged, so that a data set on a final response is taken off the
    // association too. Responses 0xFF00, 0xFF00, 0x0000 give two onMatch calls and the result
    // 0x0000.
    if (!ReadAnnounced(service, response, match, "C-FIND-RSP identifier")) return std::nullopt;
    if (!IsPending(*status)) return status;
    if (onMatch) onMatch(match);
  }
}

std::optional<uint16_t> Move(PDU_Service& service, const char* sopClass, const char* destination,
                             DICOMDataObject& identifier, const std::function<void(DICOMCommandObject&)>& onPending) {
  DICOMCommandObject command;
  Request(command, sopClass, CommandCMoveRQ, true);
  command.Push(NewTextVR(0x0000, 0x0600, destination, "AE"));
  if (!service.Write(&command, UID(sopClass)) || !service.Write(&identifier, UID(sopClass))) return std::nullopt;
  for (;;) {
    DICOMCommandObject response;
    std::optional<uint16_t> status = ReadResponse(service, response, CommandCMoveRSP);
    if (!status) return std::nullopt;
    DICOMDataObject dropped;  // a failed identifier list, when one comes
    if (!ReadAnnounced(service, response, dropped, "C-MOVE-RSP identifier")) return std::nullopt;
    if (!IsPending(*status)) return status;
    // Runs between two reads, so a slow callback delays taking the next response.
    if (onPending) onPending(response);
  }
}

std::optional<uint16_t> Store(PDU_Service& service, DICOMDataObject& data) {
  RunTimeClassStorage storage;
  // The SOP class is copied out of the data set first, since storing consumes the object.
  storage.SetUID(UID(TextOf(data.FindVR(tag::SOPClassUID)).c_str()));
  uint16_t status = 0;
  // Set ahead of the call because the response is read inside StoreWithStatus.
  service.ExpectNext("C-STORE-RSP");
  if (!storage.StoreWithStatus(&service, &data, status)) return std::nullopt;
  return status;
}
