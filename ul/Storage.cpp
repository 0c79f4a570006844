#include "ul/Storage.h"

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <new>

#include "model/ReportError.h"
#include "ul/DimseConstants.h"
#include "ul/NextIdentifier.h"
#include "ul/PDU_Service.h"
#include "ul/PixelDataContext.h"

namespace {

// An owned copy of bytes, rounded up to even with the given pad byte.
VR* CopyVR(uint16_t element, const void* bytes, uint32_t length, unsigned char pad) {
  VR* vr = new (std::nothrow) VR(0x0000, element, length, true);
  if (!vr) return nullptr;
  if (vr->Data) {
    if (length) std::memcpy(vr->Data, bytes, length);
    if (length & 1) static_cast<unsigned char*>(vr->Data)[length] = pad;
  }
  return vr;
}

}  // namespace

bool CStoreRQ::StoreCommand(PDU_Service* service, DICOMDataObject* data, VR* moveMessageID,
                            const char* moveOriginator) {
  if (!service) return false;
  UID uid;
  if (!GetUID(uid)) return false;
  // Where nothing could be sent anyway, say why; an empty class is most
  // likely a RunTimeClassStorage whose SetUID was never called.
  if (!service->FindProposedContext(uid)) {
    const bool unset = uid.Length == 0;
    ReportError(4,
                unset ? "C-STORE: no SOP class is set for the storage service (SetUID)\n"
                      : "C-STORE: the SOP class is not proposed on this association\n",
                0);
    service->RecordRefusal(FailureKind::NoContext, unset ? std::string("C-STORE (no SOP class set with SetUID)")
                                                         : std::string(uid.GetBuffer()) + " (not proposed)");
    return false;
  }
  // The command and the data set go on the one context that can carry the
  // data set as it is; refused before the command goes out, so the peer
  // never waits for a data set.
  uint8_t context = 0;
  if (data && !(context = service->ChooseContext(data, uid))) {
    PixelDataFitsContext(*service, data, uid);  // its report, for encapsulated data on an uncompressed context
    return false;
  }

  DICOMCommandObject command;
  // The UID's characters stay in uid until the command is sent; the encoder pads odd lengths.
  command.Push(new VR(0x0000, 0x0002, uid.Length, uid.Value, false));
  command.Push(NewUInt16VR(0x0000, 0x0100, CommandCStoreRQ));
  command.Push(NewUInt16VR(0x0000, 0x0110, static_cast<uint16_t>(DrawOddIdentifier())));
  command.Push(NewUInt16VR(0x0000, 0x0700, PriorityMedium));
  command.Push(NewUInt16VR(0x0000, 0x0800, DataSetPresent));
  if (data) {
    if (VR* instance = data->FindVR(0x0008, 0x0018))
      command.Push(CopyVR(0x1000, instance->Data, instance->Data ? instance->Length : 0, 0));
  }
  if (moveOriginator) {
    uint32_t length = static_cast<uint32_t>(std::strlen(moveOriginator));
    command.Push(CopyVR(0x1030, moveOriginator, length, ' '));
  }
  if (moveMessageID)
    command.Push(CopyVR(0x1031, moveMessageID->Data, moveMessageID->Data ? moveMessageID->Length : 0, 0));

  bool sent = context ? service->WriteOnContext(&command, context) : service->Write(&command, uid);
  command.Reset();  // an unsent command must not outlive uid
  if (!sent) return false;
  if (!data) return true;
  return service->WriteOnContext(data, context);
}

bool StandardStorage::Store(PDU_Service* service, DICOMDataObject* data, VR* moveMessageID,
                            const char* moveOriginator) {
  // The answered message ID is not compared; any status but success is a failure.
  uint16_t status = 0;
  return StoreWithStatus(service, data, status, nullptr, moveMessageID, moveOriginator) &&
         status == StatusSuccess;
}

bool StandardStorage::StoreWithStatus(PDU_Service* service, DICOMDataObject* data, uint16_t& status,
                                      DICOMCommandObject* response, VR* moveMessageID,
                                      const char* moveOriginator) {
  if (!service || !StoreCommand(service, data, moveMessageID, moveOriginator)) return false;
  DICOMCommandObject local;
  DICOMCommandObject* answer = response ? response : &local;
  if (!service->Read(answer)) return false;
  if (uint16_t command = answer->GetUInt16(0x0000, 0x0100); command != CommandCStoreRSP) {
    char detail[64];
    std::snprintf(detail, sizeof detail, "command field 0x%04x in place of C-STORE-RSP", command);
    service->RecordRefusal(FailureKind::BadResponse, detail);
    return false;
  }
  // A missing or empty status is no answer: read as 0 it would pass for success.
  std::optional<uint16_t> answered = answer->FindUInt16(0x0000, 0x0900);
  if (!answered) {
    service->RecordRefusal(FailureKind::BadResponse, "C-STORE-RSP without a usable status (0000,0900)");
    return false;
  }
  status = *answered;
  return true;
}

bool RunTimeClassStorage::GetUID(UID& out) {
  out = SOPClass;
  return true;
}

bool RunTimeClassStorage::SetUID(const UID& uid) {
  SOPClass = uid;
  return true;
}
