#include "ul/PDUItems.h"

#include "ul/NextIdentifier.h"

uint8_t ReadUInt8(Buffer& in) {
  uint8_t value = 0;
  if (!in.ReadBytes(&value, 1)) return 0;
  return value;
}

void WriteUInt8(Buffer& out, uint8_t value) { out.WriteBytes(&value, 1); }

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
  WriteUInt8(out, ItemType);
  WriteUInt8(out, Reserved1);
  out.WriteUInt16(Length);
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
  WriteUInt8(out, ItemType);
  WriteUInt8(out, Reserved1);
  out.WriteUInt16(Length);
  WriteUInt8(out, MaxLength.ItemType);
  WriteUInt8(out, MaxLength.Reserved1);
  out.WriteUInt16(MaxLength.Length);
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
  WriteUInt8(out, ItemType);
  WriteUInt8(out, Reserved1);
  out.WriteUInt16(Length);
  WriteUInt8(out, PresentationContextID);
  WriteUInt8(out, Reserved2);
  WriteUInt8(out, Reserved3);
  WriteUInt8(out, Reserved4);
  AbsSyntax.EncodeTo(out);
  for (unsigned i = 0; i < TrnSyntax.GetSize(); ++i) TrnSyntax.Get(i).EncodeTo(out);
}

bool PresentationContext::DecodeFrom(Buffer& in) {
  Reserved1 = ReadUInt8(in);
  Length = Read16(in);
  PresentationContextID = ReadUInt8(in);
  Reserved2 = ReadUInt8(in);
  Reserved3 = ReadUInt8(in);
  Reserved4 = ReadUInt8(in);
  bool fits = AbsSyntax.DecodeFrom(in, true);
  int32_t left = int32_t(Length) - 8 - AbsSyntax.Length;
  while (left > 0) {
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
  WriteUInt8(out, ItemType);
  WriteUInt8(out, Reserved1);
  out.WriteUInt16(Length);
  WriteUInt8(out, PresentationContextID);
  WriteUInt8(out, Reserved2);
  WriteUInt8(out, Result);
  WriteUInt8(out, Reserved4);
  TrnSyntax.EncodeTo(out);
}

bool PresentationContextAccept::DecodeFrom(Buffer& in) {
  Reserved1 = ReadUInt8(in);
  Length = Read16(in);
  PresentationContextID = ReadUInt8(in);
  Reserved2 = ReadUInt8(in);
  Result = ReadUInt8(in);
  Reserved4 = ReadUInt8(in);
  return TrnSyntax.DecodeFrom(in, true);
}
