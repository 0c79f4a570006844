// Read on an association whose peer sends any bytes: P-DATA-TF reassembly
// across PDUs, every other PDU type in between, and the decoding of each
// completed message on three contexts (implicit VR little endian, explicit VR
// little endian, explicit VR big endian). Each object read is written back.
// First byte: bit 0 installs a report handler; the rest is the peer's stream.
#include "fuzz/FuzzSupport.h"
#include "tests/ul/PduFixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietOutput();
  return 0;
}

namespace {

const char* const Abstract[] = {"1.2.840.10008.1.1", "1.2.840.10008.5.1.4.1.1.7",
                                "1.2.840.10008.5.1.4.1.1.2"};
const char* const Transfer[] = {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"};
const uint8_t Ids[] = {1, 3, 5};

// The contexts a handshake would have left on the service.
void Associate(PDU_Service& s) {
  for (int i = 0; i < 3; ++i) {
    PresentationContext proposed;
    proposed.PresentationContextID = Ids[i];
    proposed.AbsSyntax.UIDValue = Abstract[i];
    proposed.TrnSyntax.Add(TransferSyntax(UID(Transfer[i])));
    s.Request().ProposedContexts.Add(proposed);
    PresentationContextAccept accepted;
    accepted.PresentationContextID = Ids[i];
    accepted.Result = 0;
    accepted.TrnSyntax.UIDValue = Transfer[i];
    s.AcceptedContexts.Add(accepted);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  fuzz::UseHandler(data[0] & 1);
  pdu::ScriptService service;
  Associate(service);
  service.Feed(pdu::Bytes(data + 1, data + size));
  // a bounded number of reads: a stream of empty P-DATA-TF PDUs completes
  // messages without consuming much
  for (int reads = 0; reads < 64 && service.IsConnected() && service.Unread() > 0; ++reads) {
    DICOMDataObject object;
    if (!service.Read(&object)) continue;
    for (int i = 0; i < 3; ++i) {
      if (service.MessageContextID != Ids[i]) continue;
      service.Write(&object, UID(Abstract[i]));
    }
    service.Written.clear();
  }
  fuzz::UseHandler(false);
  return 0;
}
