/*
 * Encodes and decodes the items carried inside association PDUs, with the small byte and header
 * helpers they share. Encoding works from sizes: each EncodeTo first calls Size, which refreshes
 * the Length fields from the innermost item outwards, so the headers match what follows. Decoders
 * return false for an item that does not fit, and where they can they still consume its bytes to
 * keep the input in step. Items use whatever byte order the buffer has, so the PDU header helpers,
 * which set big endian, come first.
 */
#include "ul/PDUItems.h"

#include "codec/ParseSupport.h"
#include "ul/NextIdentifier.h"

// A failed read also yields 0, so callers that must tell the two apart check the input beforehand.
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

// The type byte is not read here; it must already have been taken to choose the decoder.
void ReadPDUHeader(Buffer& in, uint8_t& reserved, uint32_t& length) {
  in.InEndian = BigEndian;
  reserved = ReadUInt8(in);
  in.ReadUInt32(length);
}

// Splits a large count into bounded calls: 25000 is skipped as 10240, 10240 and 4520. On failure
// the remainder is left unskipped.
bool SkipInSteps(Buffer& in, uint32_t count) {
  constexpr uint32_t Step = 10240;
  while (count > 0) {
    uint32_t step = count < Step ? count : Step;
    if (!in.SkipBytes(step)) return false;
    count -= step;
  }
  return true;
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
    // An empty text still overwrites the target, so no earlier value remains.
    target.SetBytes("", 0);
    return true;
  }
  // This bound also keeps the read below within the 64-byte local array.
  if (count > 64) {
    SkipInSteps(in, count);
    return false;
  }
  char text[64];
  if (!in.ReadBytes(text, count)) return false;
  target.SetBytes(text, count);
  return true;
}

// Stores the value's length and returns the space of the whole item, header included: a UID of 17
// characters sets Length to 17 and returns 21.
uint32_t UIDItem::Size() {
  Length = static_cast<uint16_t>(UIDValue.Length);
  return 4u + Length;
}

void UIDItem::EncodeTo(Buffer& out) {
  Size();
  WriteItemHeader(out, ItemType, Reserved1, Length);
  if (Length) out.WriteBytes(UIDValue.Value, Length);
}

// withType is false when the caller has already taken the type byte in order to dispatch on it.
bool UIDItem::DecodeFrom(Buffer& in, bool withType) {
  if (withType) ItemType = ReadUInt8(in);
  Reserved1 = ReadUInt8(in);
  Length = Read16(in);
  return ReadText(in, UIDValue, Length);
}

uint32_t UserInformation::Size() {
  MaxLength.Length = 4;
  // The 8 is the maximum length sub-item, 4 bytes of header and 4 of value. A class UID of 20
  // characters and a version of 10 give 8 + 24 + 14 = 46, and the return value is 50.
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

bool UserInformation::DecodeFrom(Buffer& in) {
  // Adds up the sub-items, headers included, that Size does not count.
  UnparsedLength = 0;
  Reserved1 = ReadUInt8(in);
  Length = Read16(in);
  uint32_t m = Length;
  // A sub-item that is bad in itself only clears this flag and the loop goes on, so the rest of
  // the item is still consumed.
  bool fits = true;
  while (m > 0) {
    // every sub-item needs its header, and its value must lie inside the item
    if (m < 4) {
      SkipInSteps(in, m);
      return false;
    }
    // an item length past the end of the input would otherwise spin through
    // up to 16 383 empty sub-items, each a failed read of the medium
    if (!HaveInput(in, 4)) return false;
    uint8_t type = ReadUInt8(in);
    uint8_t reserved = ReadUInt8(in);
    uint16_t k = Read16(in);
    m -= 4;
    if (k > m) {
      SkipInSteps(in, m);
      return false;
    }
    // The value is deducted before it is read, so each case below has to consume exactly k bytes.
    m -= k;
    switch (type) {
      case 0x51:
        MaxLength.Reserved1 = reserved;
        MaxLength.Length = 4;
        if (k < 4) {
          SkipInSteps(in, k);
          fits = false;
          break;
        }
        MaxLength.MaximumLength = 0;
        in.ReadUInt32(MaxLength.MaximumLength);
        // Bytes beyond the 4 used are skipped to stay in step.
        SkipInSteps(in, k - 4u);
        break;
      case 0x52:
      case 0x55: {
        UIDItem& item = type == 0x52 ? static_cast<UIDItem&>(ImpClass) : ImpVersion;
        item.Reserved1 = reserved;
        item.Length = k;
        if (!ReadText(in, item.UIDValue, k)) fits = false;
        break;
      }
      case 0x54: {
        // a later role selection replaces an earlier one
        RoleSelect.Reserved1 = reserved;
        uint16_t u = k >= 2 ? Read16(in) : 0;
        // The value is a 2-byte UID length, the UID and two role bytes, so u may be at most k - 4:
        // with k 20, a u of 16 fits and 17 is refused.
        if (k < 4 || u > k - 4u) {
          // The UID length has already been consumed when k is at least 2, which leaves k - 2
          // bytes.
          SkipInSteps(in, k >= 2 ? k - 2u : k);
          fits = false;
          UnparsedLength += 4u + k;
          break;
        }
        if (!ReadText(in, RoleSelect.SOPClassUID, u)) fits = false;
        RoleSelect.SCURole = ReadUInt8(in);
        RoleSelect.SCPRole = ReadUInt8(in);
        RoleSelect.Length = static_cast<uint16_t>(u + 4);
        SkipInSteps(in, k - 4u - u);
        UnparsedLength += 4u + k;
        break;
      }
      default:
        // asynchronous operations window, extended negotiation, user
        // identity and the like: an acceptor may ignore them
        SkipInSteps(in, k);
        UnparsedLength += 4u + k;
        break;
    }
  }
  return fits;
}

// Narrowing to 8 bits keeps an odd number odd, as DICOM requires of context IDs. DecodeFrom
// replaces the drawn ID with the received one.
PresentationContext::PresentationContext()
    : PresentationContextID(static_cast<uint8_t>(DrawOddIdentifier())) {}

uint32_t PresentationContext::Size() {
  // The 4 covers the ID and three reserved bytes. An abstract syntax and one transfer syntax of 17
  // characters each give 4 + 21 + 21 = 46.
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
  // The 8 is the ID group plus the abstract syntax's own header: Length 46 with 17 characters
  // leaves 21, one syntax of 17. The value is signed so that an abstract syntax longer than the
  // item goes negative and ends the loop.
  int32_t left = int32_t(Length) - 8 - AbsSyntax.Length;
  while (left > 0) {
    // a length that runs past the PDU's items would otherwise yield empty
    // syntaxes that were never sent, up to 16 383 of them
    if (!HaveInput(in, 4)) return false;
    TransferSyntax syntax;
    if (!syntax.DecodeFrom(in, true)) fits = false;
    left -= 4 + syntax.Length;
    // Appends to the list without clearing it, so decoding expects a fresh object.
    TrnSyntax.Add(syntax);
  }
  return fits;
}

PresentationContextAccept::PresentationContextAccept()
    : PresentationContextID(static_cast<uint8_t>(DrawPlainIdentifier())) {}

// Exactly one transfer syntax is counted: 17 characters give a Length of 4 + 21 = 25 and a return
// value of 29.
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
  // Result takes the place of the third byte, which is reserved in the proposed form of the item.
  ReadUInt8s(in, PresentationContextID, Reserved2, Result, Reserved4);
  return TrnSyntax.DecodeFrom(in, true);
}
