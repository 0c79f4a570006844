// Write and Read of PDU_Service: one command set or data set per call.
#include "model/ReportError.h"
#include "ul/PDU_Service.h"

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
  if (!FindProposedContext(abstractSyntax)) return false;
  if (!object) return false;
  WithoutFileMeta view(object);
  uint8_t id = EncodeForAbstractSyntax(&view, Payload, abstractSyntax, isData);
  if (id == 0) {
    DiscardOutput(Payload);
    return false;
  }
  MessageContextID = id;
  MessageControl = isData ? 0 : 1;
  return PDataTF::EncodeTo(*this);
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
  // whatever the decoder left (bytes after a top-level sequence delimiter,
  // the rest of a message that failed) belongs to no later message
  DiscardInput(Payload);
  return read;
}

namespace {

// The A-ABORT reason for a P-DATA-TF that cannot be taken.
uint8_t AbortReasonOf(PDVFault fault) {
  return fault == PDVFault::MessageTooLarge ? 0 : 6;  // not specified; invalid PDU parameter value
}

}  // namespace

bool PDU_Service::ReadMessage(DICOMObject* object) {
  if (!IsConnected() || IsFinished()) return false;
  bool complete = false;
  if (PDataTF::Length != 0) {
    // the previous P-DATA-TF still holds PDVs
    if (!PDataTF::DecodeFrom(*this)) {
      if (Fault != PDVFault::None) AbortMalformed(AbortReasonOf(Fault));
      return false;
    }
    complete = MessageComplete != 0;
  }
  while (!complete) {
    uint8_t type = 0;
    if (!ReadBytes(&type, 1)) return false;
    switch (type) {
      case 0x04:
        if (!PDataTF::DecodeFrom(*this)) {
          if (Fault != PDVFault::None) AbortMalformed(AbortReasonOf(Fault));
          return false;
        }
        complete = MessageComplete != 0;
        break;
      case 0x01:
      case 0x02:
      case 0x03:
        // association PDUs have no place inside an association
        AbortMalformed(2);
        return false;
      case 0x05:
        AReleaseRQ::DecodeFrom(*this);
        // half a release request gets no reply; a whole one ends the
        // association from the peer's side
        if (ReceiveFailed) return false;
        AReleaseRP::EncodeTo(*this);
        Finished = true;
        return false;
      case 0x06:
      case 0x07:
        CloseConnection();
        return false;
      default:  // a PDU type that is not defined
        AbortMalformed(1);
        return false;
    }
  }
  if (ParseRawVRIntoDCM(MessageContextID, Payload, object)) return true;
  SendAbort();
  CloseConnection();
  return false;
}
