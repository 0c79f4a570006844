// Association PDU decoding on any bytes. First byte selects the road:
//   0: an acceptor reads the PDU type and the request, judges it and answers;
//   1: a requester reads the acceptance and collects its accepted contexts;
//   2: a user information item alone (after its type byte);
//   3: a presentation context item, 4: an acceptance item (after their type byte).
// Every record decoded is sized and encoded again.
#include "fuzz/FuzzSupport.h"
#include "tests/ul/PduFixture.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietOutput();
  return 0;
}

namespace {

template <class Record>
void DecodeItem(const uint8_t* data, size_t size) {
  pdu::ScriptBuffer in;
  in.InEndian = BigEndian;
  in.OutEndian = BigEndian;
  in.Feed(pdu::Bytes(data, data + size));
  Record record;
  record.DecodeFrom(in);
  record.Size();
  record.EncodeTo(in);
  in.Flush();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t road = data[0] % 5;
  ++data, --size;
  switch (road) {
    case 0: {
      pdu::ScriptService service;
      service.Feed(pdu::Bytes(data, data + size));
      uint8_t type = 0;
      if (!service.ReadBytes(&type, 1) || type != 0x01) return 0;
      service.Request().DecodeFrom(service);
      service.InterogateAAssociateRQ();
      service.Request().Size();
      break;
    }
    case 1: {
      pdu::ScriptService service;
      service.Feed(pdu::Bytes(data, data + size));
      uint8_t type = 0;
      if (!service.ReadBytes(&type, 1) || type != 0x02) return 0;
      if (service.Acceptance().DecodeFrom(service)) service.CollectAcceptedContexts();
      service.Acceptance().EncodeTo(service);
      break;
    }
    case 2:
      DecodeItem<UserInformation>(data, size);
      break;
    case 3:
      DecodeItem<PresentationContext>(data, size);
      break;
    default:
      DecodeItem<PresentationContextAccept>(data, size);
      break;
  }
  return 0;
}
