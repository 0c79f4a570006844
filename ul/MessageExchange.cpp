// Write and Read of PDU_Service: one command set or data set per call.
#include <cstdio>
#include <string>

#include "model/ReportError.h"
#include "ul/PDU_Service.h"
#include "ul/PixelDataContext.h"

namespace {

// The file meta group belongs to files: a loaded file keeps it and a
// received object records its transfer syntax in it, but a peer takes group
// 0002 inside a data set as malformed. The encoders see the object through
// this view, which drops those elements as they are popped.
class WithoutFileMeta : public DICOMObject {
 public:
  explicit WithoutFileMeta(DICOMObject* object) : Object(object) {}
  VR* Pop() override {
    while (VR* vr = Object->Pop()) {
      if (vr->Group != 0x0002) return vr;
      delete vr;
    }
    return nullptr;
  }

 private:
  DICOMObject* Object;
};

}  // namespace

bool PDU_Service::Write(DICOMCommandObject* command, const UID& abstractSyntax) {
  return WriteObject(command, abstractSyntax, false);
}

bool PDU_Service::Write(DICOMDataObject* dataSet, const UID& abstractSyntax) {
  return WriteObject(dataSet, abstractSyntax, true);
}

bool PDU_Service::WriteObject(DICOMObject* object, const UID& abstractSyntax, bool isData) {
  const std::string syntax(abstractSyntax.GetBuffer(), abstractSyntax.GetSize());
  if (!FindProposedContext(abstractSyntax)) {
    RecordFailure(FailureKind::NoContext, "").Detail = syntax + " (not proposed)";
    return false;
  }
  if (!object) {
    RecordFailure(FailureKind::Encode, "").Detail = syntax + " (no object)";
    return false;
  }
  if (isData && !PixelDataFitsContext(*this, object, abstractSyntax)) {
    RecordFailure(FailureKind::Encode, "").Detail = syntax + " (encapsulated pixel data on a context that cannot carry it)";
    return false;
  }
  // Native pixel data on a compressed context, or fragments in another compression.
  if (const char* chosen = isData ? ChosenTransferSyntax(*this, abstractSyntax) : nullptr) {
    std::string mismatch = PixelDataMismatch(object, TextOf(object->FindVR(0x0002, 0x0010)), chosen);
    if (!mismatch.empty()) {
      RecordFailure(FailureKind::Encode, "").Detail = syntax + " (" + mismatch + ")";
      return false;
    }
  }
  WithoutFileMeta view(object);
  uint8_t id = EncodeForAbstractSyntax(&view, Payload, abstractSyntax, isData);
  if (id == 0) {
    DiscardOutput(Payload);
    bool accepted = false;
    for (int row = 0; TransferSyntaxTable[row].UID && !accepted; ++row)
      accepted = FindAcceptedContext(abstractSyntax, UID(TransferSyntaxTable[row].UID)) != 0;
    RecordFailure(accepted ? FailureKind::Encode : FailureKind::NoContext, "").Detail = syntax;
    return false;
  }
  return SendPayload(id, isData);
}

bool PDU_Service::SendPayload(uint8_t id, bool isData) {
  MessageContextID = id;
  MessageControl = isData ? 0 : 1;
  const bool failedBefore = Connection.SendFailed != 0;
  bool sent = PDataTF::EncodeTo(*this);
  // The write itself reports success; the record says when the bytes did not go.
  if (!failedBefore && Connection.SendFailed) RecordSocketFailure("");
  return sent;
}

bool PDU_Service::WriteOnContext(DICOMCommandObject* command, uint8_t id) {
  return WriteObjectOnContext(command, id, false);
}

bool PDU_Service::WriteOnContext(DICOMDataObject* dataSet, uint8_t id) {
  return WriteObjectOnContext(dataSet, id, true);
}

bool PDU_Service::WriteObjectOnContext(DICOMObject* object, uint8_t id, bool isData) {
  UID accepted;
  if (id == 0 || !GetContextTransferSyntax(id, accepted)) {
    RecordFailure(FailureKind::NoContext, "").Detail = "context " + std::to_string(id) + " (not accepted)";
    return false;
  }
  const std::string syntax = WithoutPad(accepted).GetBuffer();
  if (!object) {
    RecordFailure(FailureKind::Encode, "").Detail = "context " + std::to_string(id) + " (no object)";
    return false;
  }
  if (isData) {
    std::string mismatch = PixelDataMismatch(object, TextOf(object->FindVR(0x0002, 0x0010)), syntax.c_str());
    if (!mismatch.empty()) {
      RecordFailure(FailureKind::Encode, "").Detail = "context " + std::to_string(id) + ": " + mismatch;
      return false;
    }
  }
  WithoutFileMeta view(object);
  if (!EncodeOnContext(&view, Payload, id, isData)) {
    DiscardOutput(Payload);
    RecordFailure(FailureKind::Encode, "").Detail = "context " + std::to_string(id) + " in " + syntax;
    return false;
  }
  return SendPayload(id, isData);
}

bool PDU_Service::EncodeOnContext(DICOMObject* object, Buffer& payload, uint8_t id, bool isData) {
  UID accepted;
  if (!object || !GetContextTransferSyntax(id, accepted)) return false;
  if (!isData) return ImplicitLittleEndian_Encode(object, payload);  // commands always go implicit little
  int row = FindTransferSyntaxRow(WithoutPad(accepted).GetBuffer());
  if (row < 0) return false;
  switch (TransferSyntaxTable[row].Mode) {
    case ImplicitLittle:
      return ImplicitLittleEndian_Encode(object, payload);
    case ExplicitLittle:
      return ExplicitLittleEndian_Encode(object, payload);
    case ExplicitBig:
      return ExplicitBigEndian_Encode(object, payload);
    default:
      return false;
  }
}

uint8_t PDU_Service::EncodeForAbstractSyntax(DICOMObject* object, Buffer& payload, const UID& abstractSyntax,
                                             bool isData) {
  if (!object) return 0;
  int row = 0;
  uint8_t id = 0;
  for (; TransferSyntaxTable[row].UID; ++row) {
    id = FindAcceptedContext(abstractSyntax, UID(TransferSyntaxTable[row].UID));
    if (id) break;
  }
  if (!id) return 0;
  bool encoded = false;
  if (!isData) {
    encoded = ImplicitLittleEndian_Encode(object, payload);  // commands always go implicit little
  } else {
    switch (TransferSyntaxTable[row].Mode) {
      case ImplicitLittle:
        encoded = ImplicitLittleEndian_Encode(object, payload);
        break;
      case ExplicitLittle:
        encoded = ExplicitLittleEndian_Encode(object, payload);
        break;
      case ExplicitBig:
        encoded = ExplicitBigEndian_Encode(object, payload);
        break;
      default:
        return 0;
    }
  }
  return encoded ? id : 0;
}

bool PDU_Service::Read(DICOMObject* object) {
  bool read = ReadMessage(object);
  NextAwaited.clear();
  // whatever the decoder left (the rest of a message that failed) belongs
  // to no later message
  DiscardInput(Payload);
  return read;
}

bool PDU_Service::TakeOtherPDU(uint8_t type, const char* awaited) {
  switch (type) {
    case 0x01:
      // association PDUs have no place inside an association
      AbortMalformed(2, awaited, "A-ASSOCIATE-RQ during the association");
      return false;
    case 0x02:
      AbortMalformed(2, awaited, "A-ASSOCIATE-AC during the association");
      return false;
    case 0x03:
      AbortMalformed(2, awaited, "A-ASSOCIATE-RJ during the association");
      return false;
    case 0x05:
      AReleaseRQ::DecodeFrom(*this);
      // half a release request gets no reply; a whole one ends the
      // association from the peer's side (a message in progress is lost)
      if (ReceiveFailed) {
        RecordSocketFailure(awaited);
        return false;
      }
      AReleaseRP::EncodeTo(*this);
      Finished = true;
      RecordFailure(FailureKind::Released, awaited);
      return false;
    case 0x06:
      MarkMalformed(awaited, "A-RELEASE-RP without a release request");
      CloseConnection();
      return false;
    case 0x07:
      RecordAbort(awaited);
      CloseConnection();
      return false;
    default: {  // a PDU type that is not defined
      char detail[48];
      std::snprintf(detail, sizeof detail, "PDU type 0x%02x during the association", type);
      AbortMalformed(1, awaited, detail);
      return false;
    }
  }
}

bool PDU_Service::ReadMessage(DICOMObject* object) {
  const char* awaited = ReadAwaited();
  if (!IsConnected() || IsFinished()) {
    // a connection that ended earlier keeps the record of how it ended
    if (!LastFailure) RecordFailure(Finished ? FailureKind::Released : FailureKind::NotConnected, awaited);
    return false;
  }
  // A P-DATA-TF that failed: the connection failed under it, or an item was malformed.
  auto dataFailed = [&]() {
    if (ReceiveFailed)
      RecordSocketFailure(awaited);
    else if (Fault != PDVFault::None)
      AbortMalformed(PDVFaultAbortReason(Fault), awaited, PDVFaultText(Fault));
    else
      MarkMalformed(awaited, "P-DATA-TF that cannot be taken");
    return false;
  };
  bool complete = false;
  if (PDataTF::Length != 0) {
    // the previous P-DATA-TF still holds PDVs
    if (!PDataTF::DecodeFrom(*this)) return dataFailed();
    complete = MessageComplete != 0;
  }
  while (!complete) {
    uint8_t type = 0;
    if (!ReadBytes(&type, 1)) {
      RecordSocketFailure(awaited);
      return false;
    }
    if (type != 0x04) return TakeOtherPDU(type, awaited);
    if (!PDataTF::DecodeFrom(*this)) return dataFailed();
    complete = MessageComplete != 0;
  }
  // bytes left after a delimiter of the top level belong to no element: the
  // message is refused rather than taken cut short
  if (ParseRawVRIntoDCM(MessageContextID, Payload, object) && Payload.InSize == 0) return true;
  MarkMalformed(awaited, "message that does not decode");
  SendAbort();
  CloseConnection();
  return false;
}
