#include "ul/PDataTF.h"

#include "ul/PDU_Service.h"

namespace {

// Takes what the payload flushes into the service's output without sending
// it, so the PDUs of one message leave in a few large writes.
class ServiceWriter : public Buffer {
 public:
  explicit ServiceWriter(Buffer& target) : Target(target) { BreakSize = MaxPDVData; }
  int ReadRaw(char*, uint32_t) override { return -1; }
  int WriteRaw(const char* data, uint32_t count) override {
    Target.WriteBytes(data, count);
    return 1;
  }

 private:
  Buffer& Target;
};

// The service's output is handed to the socket about every 64 KB.
constexpr uint32_t GatherSize = 65536;

bool ReadExact(Buffer& in, void* data, uint32_t count) { return in.ReadBytes(data, count); }

bool ReadExact32(Buffer& in, uint32_t& value) {
  unsigned char b[4];
  if (!in.ReadBytes(b, 4)) return false;
  value = (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
  return true;
}

}  // namespace

void DiscardInput(Buffer& buffer) {
  for (unsigned i = 0; i < buffer.Incoming.GetSize(); ++i) delete buffer.Incoming.Get(i);
  buffer.Incoming.Clear();
  buffer.InSize = 0;
}

void DiscardOutput(Buffer& buffer) {
  for (unsigned i = 0; i < buffer.Outgoing.GetSize(); ++i) delete buffer.Outgoing.Get(i);
  buffer.Outgoing.Clear();
  buffer.OutSize = 0;
}

PDataTF::PDataTF() {
  Payload.BreakSize = 32600;
  Payload.InEndian = LittleEndian;
  Payload.OutEndian = LittleEndian;
  Payload.Link = nullptr;  // linked to the service only while a PDV moves
}

bool PDataTF::EncodeTo(PDU_Service& service) {
  uint32_t total = Payload.OutSize;
  if (total == 0) return true;
  uint32_t saved = Length;
  ServiceWriter writer(service);
  Payload.Link = &writer;
  service.OutEndian = BigEndian;
  uint32_t sent = 0;
  while (sent < total) {
    uint32_t chunk = total - sent < MaxPDVData ? total - sent : MaxPDVData;
    sent += chunk;
    if (sent == total)
      MessageControl |= 2;
    else
      MessageControl &= 1;
    PDVContextID = MessageContextID;
    PDVLength = chunk + 2;
    Length = chunk + 6;
    WriteUInt8(service, PDUType);
    WriteUInt8(service, Reserved1);
    service.WriteUInt32(Length);
    service.WriteUInt32(PDVLength);
    WriteUInt8(service, PDVContextID);
    WriteUInt8(service, MessageControl);
    Payload.Flush(chunk);
    if (service.OutSize >= GatherSize) service.SendOutput();
  }
  service.SendOutput();
  Payload.Link = nullptr;
  Length = saved;
  return true;
}

bool PDataTF::DecodeFrom(PDU_Service& service) {
  if (Length == 0) {
    if (!ReadExact(service, &Reserved1, 1) || !ReadExact32(service, Length)) return false;
  }
  uint32_t n = Length;
  MessageComplete = 0;
  while (n > 0) {
    // an item needs its length, identifier and control header inside the PDU
    if (n < 4 || !ReadExact32(service, PDVLength)) return false;
    if (PDVLength > n - 4 || PDVLength < 2) return false;
    if (!ReadExact(service, &PDVContextID, 1) || !ReadExact(service, &PDVControlHeader, 1)) return false;
    // the values gather in a few large blocks, not one chunk per PDV
    if (!Payload.AppendFrom(service, PDVLength - 2)) return false;
    n -= PDVLength + 4;
    Length -= PDVLength + 4;
    if (PDVControlHeader & 2) {
      MessageComplete = 1;
      MessageContextID = PDVContextID;
      return true;
    }
  }
  MessageComplete = (PDVControlHeader & 2) ? 1 : 0;
  MessageContextID = PDVContextID;
  return true;
}
