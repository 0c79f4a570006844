#include "ul/AssociatePDU.h"

#include <cstring>

namespace {

// The request and the acceptance share their fixed part and their framing.
template <class PDU>
void InitTitles(PDU& pdu) {
  std::memset(pdu.CalledTitle, ' ', 16);
  std::memset(pdu.CallingTitle, ' ', 16);
  pdu.CalledTitle[16] = 0;
  pdu.CallingTitle[16] = 0;
}

template <class PDU>
void WriteFixedPart(PDU& pdu, Buffer& out) {
  WritePDUHeader(out, pdu.PDUType, pdu.Reserved1, pdu.Length);
  out.WriteUInt16(pdu.ProtocolVersion);
  out.WriteUInt16(pdu.Reserved2);
  out.WriteBytes(pdu.CalledTitle, 16);
  out.WriteBytes(pdu.CallingTitle, 16);
  out.WriteBytes(pdu.Reserved3, 32);
}

// Reads the fixed part; false when the length leaves no room for it or is
// longer than an association PDU may be, before any item is read.
template <class PDU>
bool ReadFixedPart(PDU& pdu, Buffer& in) {
  pdu.Length = 0;
  ReadPDUHeader(in, pdu.Reserved1, pdu.Length);
  in.ReadUInt16(pdu.ProtocolVersion);
  in.ReadUInt16(pdu.Reserved2);
  in.ReadBytes(pdu.CalledTitle, 16);
  in.ReadBytes(pdu.CallingTitle, 16);
  pdu.CalledTitle[16] = 0;
  pdu.CallingTitle[16] = 0;
  in.ReadBytes(pdu.Reserved3, 32);
  return pdu.Length >= 68 && !IsOversizedAssociate(pdu.Length);
}

// The item bytes of one PDU: reads never go past its end, so no item length
// can make a decoder read into the next PDU, and what the decoders leave is
// consumed a block at a time, never held.
class ItemInput : public Buffer {
 public:
  bool MediumFailed = false;

  ItemInput(Buffer& from, uint32_t count) : From(from), Left(count) {
    InEndian = BigEndian;
    OutEndian = BigEndian;
  }
  int ReadRaw(char* data, uint32_t max) override {
    uint32_t n = max < Left ? max : Left;
    if (n == 0) return -1;
    if (!From.ReadBytes(data, n)) {
      MediumFailed = true;
      Left = 0;
      return -1;
    }
    Left -= n;
    return static_cast<int>(n);
  }
  int WriteRaw(const char*, uint32_t) override { return 1; }
  /// Consumes the rest of the PDU; false when the medium failed on the way.
  bool Drain() {
    if (!MediumFailed && !SkipInSteps(From, Left)) MediumFailed = true;
    Left = 0;
    return !MediumFailed;
  }

 private:
  Buffer& From;
  uint32_t Left;
};

// The request and the acceptance differ only in their presentation items.
template <class PDU, class Items>
uint32_t SizeWith(PDU& pdu, Items& presentation) {
  pdu.Length = 68 + pdu.AppContext.Size();
  for (unsigned i = 0; i < presentation.GetSize(); ++i) pdu.Length += presentation.Get(i).Size();
  pdu.Length += pdu.UserInfo.Size();
  return pdu.Length + 6;
}

template <class PDU, class Items>
bool EncodeWith(PDU& pdu, Items& presentation, Buffer& out) {
  pdu.Size();
  WriteFixedPart(pdu, out);
  pdu.AppContext.EncodeTo(out);
  for (unsigned i = 0; i < presentation.GetSize(); ++i) presentation.Get(i).EncodeTo(out);
  pdu.UserInfo.EncodeTo(out);
  return out.Flush();
}

// readPresentation decodes, counts and keeps one presentation item; false when it did not fit.
template <class PDU, class ReadPresentation>
bool DecodeWith(PDU& pdu, Buffer& in, uint8_t presentationType, ReadPresentation readPresentation) {
  if (!ReadFixedPart(pdu, in)) return false;
  ItemInput items(in, pdu.Length - 68);
  int64_t n = static_cast<int64_t>(pdu.Length) - 68;
  bool fits = true;
  while (n > 0 && !items.MediumFailed) {
    uint8_t type = ReadUInt8(items);
    if (type == 0x10) {
      if (!pdu.AppContext.DecodeFrom(items)) fits = false;
      n -= 4 + pdu.AppContext.Length;
    } else if (type == presentationType) {
      if (!readPresentation(items, n)) fits = false;
    } else if (type == 0x50) {
      // counted as it arrived: sub-items skipped or missing change nothing
      if (!pdu.UserInfo.DecodeFrom(items)) fits = false;
      n -= 4 + int64_t(pdu.UserInfo.Length);
      pdu.UserInfo.Size();
    } else {
      fits = false;  // unknown or the other PDU's item; the rest is drained below
      break;
    }
  }
  bool inStep = items.Drain();
  return fits && inStep && n == 0;
}

}  // namespace

AAssociateRQ::AAssociateRQ() { InitTitles(*this); }

uint32_t AAssociateRQ::Size() { return SizeWith(*this, ProposedContexts); }

bool AAssociateRQ::EncodeTo(Buffer& out) { return EncodeWith(*this, ProposedContexts, out); }

bool AAssociateRQ::DecodeFrom(Buffer& in) {
  return DecodeWith(*this, in, 0x20, [this](Buffer& items, int64_t& n) {
    PresentationContext context;
    bool fits = context.DecodeFrom(items);
    n -= context.Size();
    ProposedContexts.Add(context);
    return fits;
  });
}

AAssociateAC::AAssociateAC() { InitTitles(*this); }

uint32_t AAssociateAC::Size() { return SizeWith(*this, AcceptItems); }

bool AAssociateAC::EncodeTo(Buffer& out) { return EncodeWith(*this, AcceptItems, out); }

bool AAssociateAC::DecodeFrom(Buffer& in) {
  AcceptItems.Clear();
  return DecodeWith(*this, in, 0x21, [this](Buffer& items, int64_t& n) {
    PresentationContextAccept accept;
    bool fits = accept.DecodeFrom(items);
    accept.Length = static_cast<uint16_t>(accept.TrnSyntax.Length + 8);
    n -= accept.Length + 4;
    AcceptItems.Add(accept);
    return fits;
  });
}

bool AAssociateRJ::EncodeTo(Buffer& out) {
  Length = 4;
  WritePDUHeader(out, PDUType, Reserved1, Length);
  WriteUInt8s(out, Reserved2, Result, Source, Reason);
  return out.Flush();
}

bool AAssociateRJ::DecodeFrom(Buffer& in) {
  ReadPDUHeader(in, Reserved1, Length);
  ReadUInt8s(in, Reserved2, Result, Source, Reason);
  return true;
}
