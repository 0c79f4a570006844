#include "ul/PDVStream.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "ul/PDU_Service.h"

namespace {

constexpr uint32_t HeaderSize = 12;  // PDU type, reserved, length, PDV length, context, control
constexpr size_t GatherPDVs = 16;    // PDVs gathered into one write at most

uint32_t Big32(const unsigned char* at) {
  return uint32_t(at[0]) << 24 | uint32_t(at[1]) << 16 | uint32_t(at[2]) << 8 | at[3];
}

void PutBig32(unsigned char* at, uint32_t value) {
  at[0] = uint8_t(value >> 24);
  at[1] = uint8_t(value >> 16);
  at[2] = uint8_t(value >> 8);
  at[3] = uint8_t(value);
}

}  // namespace

bool PDVReader::Malformed(PDVFault fault) {
  Service.AbortMalformed(PDVFaultAbortReason(fault), Service.ReadAwaited(), PDVFaultText(fault));
  return false;
}

void PDVReader::Refuse(const char* detail) {
  // as Read answers a message that does not decode
  Service.MarkMalformed(Service.ReadAwaited(), detail);
  Service.SendAbort();
  Service.CloseConnection();
}

bool PDVReader::ReadFailed() {
  Service.RecordSocketFailure(Service.ReadAwaited());
  return false;
}

bool PDVReader::OtherPDU(uint8_t type) { return Service.TakeOtherPDU(type, Service.ReadAwaited()); }

// Reads the header of the next PDV of the message, through as many PDUs as it takes.
bool PDVReader::NextPDV() {
  uint32_t& left = Service.PData().Length;  // bytes of the current P-DATA-TF not yet read
  while (left == 0) {
    uint8_t type = 0;
    if (!Service.ReadBytes(&type, 1)) return ReadFailed();
    if (type != 0x04) return OtherPDU(type);
    unsigned char head[5];
    if (!Service.ReadBytes(head, sizeof head)) return ReadFailed();
    left = Big32(head + 1);
  }
  unsigned char item[6];
  if (left < sizeof item) return Malformed(PDVFault::PastPDU);
  if (!Service.ReadBytes(item, sizeof item)) return ReadFailed();
  const uint32_t length = Big32(item);
  if (PDVFault fault = CheckPDVLength(length, left - 4); fault != PDVFault::None) return Malformed(fault);
  // one message keeps its context and its kind from first PDV to last
  const bool command = item[5] & 1;
  if (command != Command) return Malformed(PDVFault::MixedCommandData);
  if (Context >= 0 && item[4] != Context) return Malformed(PDVFault::MixedContexts);
  if (Context < 0) {
    // a message on a context that was never accepted cannot be decoded: refused as Read refuses it
    UID syntax;
    if (!Service.GetContextTransferSyntax(item[4], syntax)) {
      Refuse("message that does not decode");
      return false;
    }
  }
  Context = item[4];
  Control = item[5];
  left -= sizeof item;
  ValueLeft = length - 2;
  return true;
}

bool PDVReader::Next(unsigned char* data, uint32_t capacity, uint32_t& size, bool& last) {
  size = 0;
  last = false;
  if (Done || capacity == 0) return false;
  while (ValueLeft == 0) {
    if (!NextPDV()) return false;
    if (ValueLeft == 0 && (Control & 2)) {
      Done = last = true;
      return true;
    }
  }
  const uint32_t n = ValueLeft < capacity ? ValueLeft : capacity;
  if (!Service.ReadBytes(data, n)) return ReadFailed();
  ValueLeft -= n;
  Service.PData().Length -= n;
  size = n;
  Done = last = ValueLeft == 0 && (Control & 2);
  return true;
}

PDVWriter::PDVWriter(PDU_Service& service, uint8_t context, bool command)
    : Service(service), Context(context), Control(command ? 1 : 0), Limit(service.OutgoingPDVLimit()),
      Gather(new (std::nothrow) unsigned char[GatherPDVs * (HeaderSize + MaxPDVData)]) {}

void PDVWriter::ClosePDV(bool last) {
  unsigned char* header = Gather.get() + Filled;
  header[0] = 0x04;
  header[1] = 0;
  PutBig32(header + 2, uint32_t(Open) + 6);
  PutBig32(header + 6, uint32_t(Open) + 2);
  header[10] = Context;
  header[11] = uint8_t(Control | (last ? 2 : 0));
  Filled += HeaderSize + Open;
  Open = 0;
}

bool PDVWriter::WriteGathered(size_t count) {
  const bool failedBefore = Service.Connection.SendFailed != 0;
  if (count) Service.WriteRaw(reinterpret_cast<const char*>(Gather.get()), uint32_t(count));
  // the write itself reports success; the record says when the bytes did not go
  if (!failedBefore && Service.Connection.SendFailed) Service.RecordSocketFailure("");
  // the values of the PDV being filled move to the front; its header is
  // written when it closes
  if (Open) std::memmove(Gather.get() + HeaderSize, Gather.get() + count + HeaderSize, Open);
  Filled -= count;
  return !Service.IsFinished();
}

void PDVWriter::Put(const unsigned char* data, size_t size) {
  if (!Gather) return;
  const size_t capacity = GatherPDVs * (HeaderSize + MaxPDVData);
  while (size > 0) {
    if (Open == Limit) {
      ClosePDV(false);
      if (Filled + HeaderSize + MaxPDVData > capacity) WriteGathered(Filled);
    }
    const size_t n = Limit - Open < size ? Limit - Open : size;
    std::memcpy(Gather.get() + Filled + HeaderSize + Open, data, n);
    Open += n;
    Total += n;
    data += n;
    size -= n;
  }
}

bool PDVWriter::Send() { return Gather && WriteGathered(Filled); }

bool PDVWriter::Finish() {
  if (!Gather) return false;
  // an empty data set still goes out, as one empty last fragment, as Write sends it
  ClosePDV(true);
  return WriteGathered(Filled);
}

void PDVWriter::Abort() {
  Filled = Open = 0;
  AbortAssociation(Service);
}
