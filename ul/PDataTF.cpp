#include "ul/PDataTF.h"

#include <cstring>
#include <memory>
#include <new>

#include "ul/PDU_Service.h"

namespace {

// The PDUs of one message are built in one block that goes to the medium in
// one write each time it holds this much: a 256 MB data set then takes a few
// hundred writes, and each value byte is copied once on its way out.
constexpr uint32_t GatherSize = 1u << 20;
constexpr uint32_t HeaderSize = 12;  // PDU type, reserved, length, PDV length, context, control
// A received data set value at least this large is gathered into a block of
// its own, which becomes the element's value: its bytes land once.
constexpr uint32_t LargeValueSize = 128u << 10;

void PutBig32(unsigned char* at, uint32_t value) {
  at[0] = uint8_t(value >> 24);
  at[1] = uint8_t(value >> 16);
  at[2] = uint8_t(value >> 8);
  at[3] = uint8_t(value);
}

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
  // the bytes the chunks hold, whatever the running count says
  uint32_t total = 0;
  for (unsigned i = 0; i < Payload.Outgoing.GetSize(); ++i) total += Payload.Outgoing.Get(i)->Index;
  uint32_t saved = Length;
  service.OutEndian = BigEndian;
  if (service.OutSize) service.SendOutput();  // what was queued before goes first
  const uint32_t limit = service.OutgoingPDVLimit();
  // a message that encodes to nothing still goes out, as one empty last fragment
  uint64_t pdus = total == 0 ? 1 : (uint64_t(total) + limit - 1) / limit;
  uint64_t wire = uint64_t(total) + pdus * HeaderSize;
  // every byte of it is written before it is sent, so it is not zeroed first
  const size_t room = wire < GatherSize + limit + HeaderSize ? wire : GatherSize + limit + HeaderSize;
  std::unique_ptr<unsigned char[]> gather(new (std::nothrow) unsigned char[room]);
  if (!gather) {
    DiscardOutput(Payload);
    return false;
  }
  size_t filled = 0;
  uint32_t sent = 0;
  uint32_t at = 0;  // bytes of the front payload chunk already taken
  do {
    uint32_t chunk = total - sent < limit ? total - sent : limit;
    sent += chunk;
    if (sent == total)
      MessageControl |= 2;
    else
      MessageControl &= 1;
    PDVContextID = MessageContextID;
    PDVLength = chunk + 2;
    Length = chunk + 6;
    unsigned char* header = gather.get() + filled;
    header[0] = PDUType;
    header[1] = Reserved1;
    PutBig32(header + 2, Length);
    PutBig32(header + 6, PDVLength);
    header[10] = PDVContextID;
    header[11] = MessageControl;
    filled += HeaderSize;
    // the PDV's value bytes, across as many payload chunks as they span
    for (uint32_t left = chunk; left > 0;) {
      BufferSpace* front = Payload.Outgoing.Get(0);
      uint32_t n = front->Index - at < left ? front->Index - at : left;
      std::memcpy(gather.get() + filled, front->Data + at, n);
      filled += n;
      at += n;
      left -= n;
      if (at == front->Index) {  // a used chunk (a large value, say) is freed at once
        delete front;
        Payload.Outgoing.RemoveAt(0);
        at = 0;
      }
    }
    if (filled >= GatherSize || sent == total) {
      service.WriteRaw(reinterpret_cast<const char*>(gather.get()), static_cast<uint32_t>(filled));
      filled = 0;
    }
  } while (sent < total);
  DiscardOutput(Payload);  // only empty chunks can be left
  Length = saved;
  return true;
}

PDVFault CheckPDVLength(uint32_t pdvLength, uint32_t leftInPDU) {
  if (pdvLength > leftInPDU) return PDVFault::PastPDU;
  if (pdvLength < 2) return PDVFault::LengthBelowTwo;
  return PDVFault::None;
}

PDVFault CheckPDVJoinsMessage(uint8_t messageContext, uint8_t messageControl, uint8_t context, uint8_t control) {
  if (context != messageContext) return PDVFault::MixedContexts;
  if ((control & 1) != (messageControl & 1)) return PDVFault::MixedCommandData;
  return PDVFault::None;
}

PDVFault CheckMessageSize(uint32_t collected, uint32_t added, uint32_t limit) {
  return uint64_t(collected) + added > limit ? PDVFault::MessageTooLarge : PDVFault::None;
}

uint8_t PDVFaultAbortReason(PDVFault fault) {
  return fault == PDVFault::MessageTooLarge ? 0 : 6;  // not specified; invalid PDU parameter value
}

const char* PDVFaultText(PDVFault fault) {
  switch (fault) {
    case PDVFault::LengthBelowTwo: return "PDV length below 2";
    case PDVFault::PastPDU: return "PDV item longer than its P-DATA-TF";
    case PDVFault::MixedContexts: return "message whose PDVs name different presentation contexts";
    case PDVFault::MixedCommandData: return "message whose PDVs mix command and data set";
    case PDVFault::MessageTooLarge: return "message larger than 4 GB";
    case PDVFault::None: break;
  }
  return "P-DATA-TF that cannot be taken";
}

void PDataTF::ResetMessage() {
  MessageOpen = false;
  Layout.Start(0);
}

void PDataTF::StartMessage(PDU_Service& service, uint8_t context, uint8_t control) {
  MessageOpen = true;
  MessageContextID = context;
  MessageFirstControl = control;
  // commands are small; a data set is followed element by element
  int mode = 0;
  UID syntax;
  if (!(control & 1) && service.GetContextTransferSyntax(context, syntax)) {
    int row = FindTransferSyntaxRow(syntax.GetBuffer());
    if (row >= 0) mode = TransferSyntaxTable[row].Mode;
  }
  Layout.Start(mode);
}

bool PDataTF::GatherValues(PDU_Service& service, uint32_t count) {
  while (count) {
    uint32_t left = Layout.Left();
    uint32_t n = left < count ? left : count;
    if (Layout.Where() == ValueScanner::Region::Value) {
      bool large = Layout.ValueSize() >= LargeValueSize;
      bool starts = Layout.AtValueStart();
      if (!(large ? Payload.AppendValueFrom(service, n, Layout.ValueSize(), starts) : Payload.AppendFrom(service, n)))
        return false;
      Layout.PassValue(n);
    } else if (left == 0xFFFFFFFF) {
      return Payload.AppendFrom(service, count);  // nothing followed: the bytes as they come
    } else {
      unsigned char head[16];
      if (!service.ReadBytes(head, n) || !Payload.AppendInput(head, n)) return false;
      Layout.TakeHeader(head, n);
    }
    count -= n;
  }
  return true;
}

bool PDataTF::DecodeFrom(PDU_Service& service) {
  Fault = PDVFault::None;
  if (Length == 0) {
    if (!ReadExact(service, &Reserved1, 1) || !ReadExact32(service, Length)) return false;
  }
  uint32_t n = Length;
  MessageComplete = 0;
  while (n > 0) {
    // an item needs its length, identifier and control header inside the PDU
    if (n < 4) {
      Fault = PDVFault::PastPDU;
      return false;
    }
    if (!ReadExact32(service, PDVLength)) return false;
    if ((Fault = CheckPDVLength(PDVLength, n - 4)) != PDVFault::None) return false;
    if (!ReadExact(service, &PDVContextID, 1) || !ReadExact(service, &PDVControlHeader, 1)) return false;
    if (MessageOpen)
      Fault = CheckPDVJoinsMessage(MessageContextID, MessageFirstControl, PDVContextID, PDVControlHeader);
    else
      StartMessage(service, PDVContextID, PDVControlHeader);
    if (Fault == PDVFault::None) Fault = CheckMessageSize(Payload.InSize, PDVLength - 2, MessageSizeLimit);
    if (Fault != PDVFault::None) return false;
    if (!GatherValues(service, PDVLength - 2)) return false;
    n -= PDVLength + 4;
    Length -= PDVLength + 4;
    if (PDVControlHeader & 2) {
      MessageComplete = 1;
      MessageContextID = PDVContextID;
      MessageOpen = false;
      return true;
    }
  }
  MessageComplete = (PDVControlHeader & 2) ? 1 : 0;
  MessageContextID = PDVContextID;
  return true;
}
