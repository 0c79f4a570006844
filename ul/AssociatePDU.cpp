#include "ul/AssociatePDU.h"

#include <cstring>
#include <vector>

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

// Reads the fixed part, then the item bytes of the PDU into items, so that no
// item length can make a decoder read past the end of its PDU.
template <class PDU>
bool ReadFixedPart(PDU& pdu, Buffer& in, std::vector<unsigned char>& items) {
  pdu.Length = 0;
  ReadPDUHeader(in, pdu.Reserved1, pdu.Length);
  in.ReadUInt16(pdu.ProtocolVersion);
  in.ReadUInt16(pdu.Reserved2);
  in.ReadBytes(pdu.CalledTitle, 16);
  in.ReadBytes(pdu.CallingTitle, 16);
  pdu.CalledTitle[16] = 0;
  pdu.CallingTitle[16] = 0;
  in.ReadBytes(pdu.Reserved3, 32);
  if (pdu.Length < 68) return false;
  uint32_t left = pdu.Length - 68;
  // grown as bytes arrive, never sized from the peer's length up front
  while (left > 0) {
    uint32_t step = left < 65536 ? left : 65536;
    std::size_t at = items.size();
    items.resize(at + step);
    if (!in.ReadBytes(items.data() + at, step)) return false;
    left -= step;
  }
  return true;
}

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
  std::vector<unsigned char> bytes;
  if (!ReadFixedPart(pdu, in, bytes)) return false;
  if (bytes.empty()) return true;
  MemoryBuffer items(bytes.data(), static_cast<uint32_t>(bytes.size()), false, BigEndian);
  int64_t n = static_cast<int64_t>(bytes.size());
  bool fits = true;
  while (n > 0) {
    uint8_t type = ReadUInt8(items);
    if (type == 0x10) {
      if (!pdu.AppContext.DecodeFrom(items)) fits = false;
      n -= 4 + pdu.AppContext.Length;
    } else if (type == presentationType) {
      if (!readPresentation(items, n)) fits = false;
    } else if (type == 0x50) {
      bool overlong = false;
      pdu.UserInfo.DecodeFrom(items, &overlong);
      if (overlong) fits = false;
      pdu.UserInfo.Size();
      n -= 4 + pdu.UserInfo.Length + int64_t(pdu.UserInfo.UnparsedLength);
    } else {
      return false;  // unknown or the other PDU's item; the rest of the PDU is already consumed
    }
  }
  return fits && n == 0;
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
