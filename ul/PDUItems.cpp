#include "ul/PDUItems.h"

#include "codec/ParseSupport.h"
#include "ul/NextIdentifier.h"

uint8_t ReadUInt8(Buffer& in) {
  uint8_t value = 0;
  if (!in.ReadBytes(&value, 1)) return 0;
  return value;
}

void WriteUInt8(Buffer& out, uint8_t value) { out.WriteBytes(&value, 1); }

void WriteUInt8s(Buffer& out, uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  WriteUInt8(out, a);
  WriteUInt8(out, b);
  WriteUInt8(out, c);
  WriteUInt8(out, d);
}

void ReadUInt8s(Buffer& in, uint8_t& a, uint8_t& b, uint8_t& c, uint8_t& d) {
  a = ReadUInt8(in);
  b = ReadUInt8(in);
  c = ReadUInt8(in);
  d = ReadUInt8(in);
}

void WritePDUHeader(Buffer& out, uint8_t type, uint8_t reserved, uint32_t length) {
  out.OutEndian = BigEndian;
  WriteUInt8(out, type);
  WriteUInt8(out, reserved);
  out.WriteUInt32(length);
}

void ReadPDUHeader(Buffer& in, uint8_t& reserved, uint32_t& length) {
  in.InEndian = BigEndian;
  reserved = ReadUInt8(in);
  in.ReadUInt32(length);
}

// Every item starts with its type, a reserved byte and a 16-bit length.
static void WriteItemHeader(Buffer& out, uint8_t type, uint8_t reserved, uint16_t length) {
  WriteUInt8(out, type);
  WriteUInt8(out, reserved);
  out.WriteUInt16(length);
}

static uint16_t Read16(Buffer& in) {
  uint16_t value = 0;
  in.ReadUInt16(value);
  return value;
}

// Reads count characters into a UID; a text longer than the record holds is
// consumed and dropped so the caller can refuse the PDU and stay in step.
static bool ReadText(Buffer& in, UID& target, uint32_t count) {
  if (count == 0) {
    target.SetBytes("", 0);
    return true;
  }
  if (count > 64) {
    in.SkipBytes(count);
    return false;
  }
  char text[64];
  if (!in.ReadBytes(text, count)) return false;
  target.SetBytes(text, count);
  return true;
}

uint32_t UIDItem::Size() {
  Length = static_cast<uint16_t>(UIDValue.Length);
  return 4u + Length;
}

void UIDItem::EncodeTo(Buffer& out) {
  Size();
  WriteItemHeader(out, ItemType, Reserved1, Length);
  if (Length) out.WriteBytes(UIDValue.Value, Length);
}

bool UIDItem::DecodeFrom(Buffer& in, bool withType) {
  if (withType) ItemType = ReadUInt8(in);
  Reserved1 = ReadUInt8(in);
  Length = Read16(in);
  return ReadText(in, UIDValue, Length);
}

uint32_t UserInformation::Size() {
  MaxLength.Length = 4;
  uint32_t length = 8 + ImpClass.Size() + ImpVersion.Size();
  Length = static_cast<uint16_t>(length);
  return 4u + Length;
}

void UserInformation::EncodeTo(Buffer& out) {
  Size();
  WriteItemHeader(out, ItemType, Reserved1, Length);
  WriteItemHeader(out, MaxLength.ItemType, MaxLength.Reserved1, MaxLength.Length);
  out.WriteUInt32(MaxLength.MaximumLength);
  ImpClass.EncodeTo(out);
  ImpVersion.EncodeTo(out);
}

bool UserInformation::DecodeFrom(Buffer& in, bool* overlong) {
  UnparsedLength = 0;
  Reserved1 = ReadUInt8(in);
  int32_t m = Read16(in);
  bool fits = true;
  while (m > 0) {
    uint8_t type = ReadUInt8(in);
    switch (type) {
      case 0x51:
        MaxLength.Reserved1 = ReadUInt8(in);
        Read16(in);
        MaxLength.Length = 4;
        MaxLength.MaximumLength = 0;
        in.ReadUInt32(MaxLength.MaximumLength);
        m -= 8;
        break;
      case 0x52:
        if (!ImpClass.DecodeFrom(in)) fits = false;
        m -= 4 + ImpClass.Length;
        break;
      case 0x55:
        if (!ImpVersion.DecodeFrom(in)) fits = false;
        m -= 4 + ImpVersion.Length;
        break;
      case 0x54: {
        RoleSelect.Reserved1 = ReadUInt8(in);
        Read16(in);
        uint16_t u = Read16(in);
        if (!ReadText(in, RoleSelect.SOPClassUID, u)) fits = false;
        RoleSelect.SCURole = ReadUInt8(in);
        RoleSelect.SCPRole = ReadUInt8(in);
        RoleSelect.Length = static_cast<uint16_t>(u + 4);
        m -= u + 8;
        UnparsedLength += u + 8u;
        break;
      }
      default:
        // 0x53 and anything unknown: drop the rest of the item
        if (m > 1) in.SkipBytes(static_cast<uint32_t>(m - 1));
        UnparsedLength = static_cast<uint32_t>(m);
        if (overlong && !fits) *overlong = true;
        return false;
    }
  }
  if (overlong && !fits) *overlong = true;
  return fits && m == 0;
}

PresentationContext::PresentationContext()
    : PresentationContextID(static_cast<uint8_t>(DrawOddIdentifier())) {}

uint32_t PresentationContext::Size() {
  uint32_t length = 4 + AbsSyntax.Size();
  for (unsigned i = 0; i < TrnSyntax.GetSize(); ++i) length += TrnSyntax.Get(i).Size();
  Length = static_cast<uint16_t>(length);
  return 4u + Length;
}

void PresentationContext::EncodeTo(Buffer& out) {
  Size();
  WriteItemHeader(out, ItemType, Reserved1, Length);
  WriteUInt8s(out, PresentationContextID, Reserved2, Reserved3, Reserved4);
  AbsSyntax.EncodeTo(out);
  for (unsigned i = 0; i < TrnSyntax.GetSize(); ++i) TrnSyntax.Get(i).EncodeTo(out);
}

bool PresentationContext::DecodeFrom(Buffer& in) {
  Reserved1 = ReadUInt8(in);
  Length = Read16(in);
  ReadUInt8s(in, PresentationContextID, Reserved2, Reserved3, Reserved4);
  bool fits = AbsSyntax.DecodeFrom(in, true);
  int32_t left = int32_t(Length) - 8 - AbsSyntax.Length;
  while (left > 0) {
    // a length that runs past the PDU's items would otherwise yield empty
    // syntaxes that were never sent, up to 16 383 of them
    if (!HaveInput(in, 4)) return false;
    TransferSyntax syntax;
    if (!syntax.DecodeFrom(in, true)) fits = false;
    left -= 4 + syntax.Length;
    TrnSyntax.Add(syntax);
  }
  return fits;
}

PresentationContextAccept::PresentationContextAccept()
    : PresentationContextID(static_cast<uint8_t>(DrawPlainIdentifier())) {}

uint32_t PresentationContextAccept::Size() {
  Length = static_cast<uint16_t>(4 + TrnSyntax.Size());
  return 4u + Length;
}

void PresentationContextAccept::EncodeTo(Buffer& out) {
  Size();
  WriteItemHeader(out, ItemType, Reserved1, Length);
  WriteUInt8s(out, PresentationContextID, Reserved2, Result, Reserved4);
  TrnSyntax.EncodeTo(out);
}

bool PresentationContextAccept::DecodeFrom(Buffer& in) {
  Reserved1 = ReadUInt8(in);
  Length = Read16(in);
  ReadUInt8s(in, PresentationContextID, Reserved2, Result, Reserved4);
  return TrnSyntax.DecodeFrom(in, true);
}
