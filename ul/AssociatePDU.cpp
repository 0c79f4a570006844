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
  out.OutEndian = BigEndian;
  WriteUInt8(out, pdu.PDUType);
  WriteUInt8(out, pdu.Reserved1);
  out.WriteUInt32(pdu.Length);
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
  in.InEndian = BigEndian;
  pdu.Reserved1 = ReadUInt8(in);
  pdu.Length = 0;
  in.ReadUInt32(pdu.Length);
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

}  // namespace

AAssociateRQ::AAssociateRQ() { InitTitles(*this); }

uint32_t AAssociateRQ::Size() {
  Length = 68 + AppContext.Size();
  for (unsigned i = 0; i < ProposedContexts.GetSize(); ++i) Length += ProposedContexts.Get(i).Size();
  Length += UserInfo.Size();
  return Length + 6;
}

bool AAssociateRQ::EncodeTo(Buffer& out) {
  Size();
  WriteFixedPart(*this, out);
  AppContext.EncodeTo(out);
  for (unsigned i = 0; i < ProposedContexts.GetSize(); ++i) ProposedContexts.Get(i).EncodeTo(out);
  UserInfo.EncodeTo(out);
  return out.Flush();
}

bool AAssociateRQ::DecodeFrom(Buffer& in) {
  std::vector<unsigned char> bytes;
  if (!ReadFixedPart(*this, in, bytes)) return false;
  if (bytes.empty()) return true;
  MemoryBuffer items(bytes.data(), static_cast<uint32_t>(bytes.size()), false, BigEndian);
  int64_t n = static_cast<int64_t>(bytes.size());
  bool fits = true;
  while (n > 0) {
    switch (ReadUInt8(items)) {
      case 0x10:
        if (!AppContext.DecodeFrom(items)) fits = false;
        n -= 4 + AppContext.Length;
        break;
      case 0x20: {
        PresentationContext context;
        if (!context.DecodeFrom(items)) fits = false;
        n -= context.Size();
        ProposedContexts.Add(context);
        break;
      }
      case 0x50: {
        bool overlong = false;
        UserInfo.DecodeFrom(items, &overlong);
        if (overlong) fits = false;
        UserInfo.Size();
        n -= 4 + UserInfo.Length + int64_t(UserInfo.UnparsedLength);
        break;
      }
      default:
        return false;  // the rest of the PDU is already consumed
    }
  }
  return fits && n == 0;
}

AAssociateAC::AAssociateAC() { InitTitles(*this); }

uint32_t AAssociateAC::Size() {
  Length = 68 + AppContext.Size();
  for (unsigned i = 0; i < AcceptItems.GetSize(); ++i) Length += AcceptItems.Get(i).Size();
  Length += UserInfo.Size();
  return Length + 6;
}

bool AAssociateAC::EncodeTo(Buffer& out) {
  Size();
  WriteFixedPart(*this, out);
  AppContext.EncodeTo(out);
  for (unsigned i = 0; i < AcceptItems.GetSize(); ++i) AcceptItems.Get(i).EncodeTo(out);
  UserInfo.EncodeTo(out);
  return out.Flush();
}

bool AAssociateAC::DecodeFrom(Buffer& in) {
  AcceptItems.Clear();
  std::vector<unsigned char> bytes;
  if (!ReadFixedPart(*this, in, bytes)) return false;
  if (bytes.empty()) return true;
  MemoryBuffer items(bytes.data(), static_cast<uint32_t>(bytes.size()), false, BigEndian);
  int64_t n = static_cast<int64_t>(bytes.size());
  bool fits = true;
  while (n > 0) {
    switch (ReadUInt8(items)) {
      case 0x10:
        if (!AppContext.DecodeFrom(items)) fits = false;
        n -= 4 + AppContext.Length;
        break;
      case 0x21: {
        PresentationContextAccept accept;
        if (!accept.DecodeFrom(items)) fits = false;
        accept.Length = static_cast<uint16_t>(accept.TrnSyntax.Length + 8);
        n -= accept.Length + 4;
        AcceptItems.Add(accept);
        break;
      }
      case 0x50: {
        bool overlong = false;
        UserInfo.DecodeFrom(items, &overlong);
        if (overlong) fits = false;
        UserInfo.Size();
        n -= 4 + UserInfo.Length + int64_t(UserInfo.UnparsedLength);
        break;
      }
      default:
        return false;  // a 0x20 item has no place in an acceptance
    }
  }
  return fits && n == 0;
}

bool AAssociateRJ::EncodeTo(Buffer& out) {
  out.OutEndian = BigEndian;
  Length = 4;
  WriteUInt8(out, PDUType);
  WriteUInt8(out, Reserved1);
  out.WriteUInt32(Length);
  WriteUInt8(out, Reserved2);
  WriteUInt8(out, Result);
  WriteUInt8(out, Source);
  WriteUInt8(out, Reason);
  return out.Flush();
}

bool AAssociateRJ::DecodeFrom(Buffer& in) {
  in.InEndian = BigEndian;
  Reserved1 = ReadUInt8(in);
  in.ReadUInt32(Length);
  Reserved2 = ReadUInt8(in);
  Result = ReadUInt8(in);
  Source = ReadUInt8(in);
  Reason = ReadUInt8(in);
  return true;
}
