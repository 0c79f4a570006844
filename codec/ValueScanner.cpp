#include "codec/ValueScanner.h"

#include "codec/CodecService.h"
#include "codec/ParseSupport.h"

void ValueScanner::Start(int mode) {
  Mode = mode == ImplicitLittle || mode == ExplicitLittle || mode == ExplicitBig ? mode : 0;
  InValue = false;
  HeadFilled = 0;
  HeadWanted = 8;
  Size = Passed = 0;
}

uint32_t ValueScanner::Left() const {
  if (Mode == 0) return 0xFFFFFFFF;
  return InValue ? Size - Passed : HeadWanted - HeadFilled;
}

void ValueScanner::TakeHeader(const unsigned char* bytes, uint32_t n) {
  if (Mode == 0) return;
  for (uint32_t i = 0; i < n && HeadFilled < HeadWanted; ++i) Head[HeadFilled++] = bytes[i];
  if (HeadFilled == HeadWanted) HeaderComplete();
}

void ValueScanner::PassValue(uint32_t n) {
  Passed += n;
  if (Passed < Size) return;
  InValue = false;
  HeadFilled = 0;
  HeadWanted = 8;
}

uint32_t ValueScanner::Field16(unsigned at) const {
  return Mode == ExplicitBig ? (uint32_t(Head[at]) << 8 | Head[at + 1]) : (uint32_t(Head[at + 1]) << 8 | Head[at]);
}

uint32_t ValueScanner::Field32(unsigned at, bool little) const {
  if (little)
    return uint32_t(Head[at]) | uint32_t(Head[at + 1]) << 8 | uint32_t(Head[at + 2]) << 16 |
           uint32_t(Head[at + 3]) << 24;
  return uint32_t(Head[at]) << 24 | uint32_t(Head[at + 1]) << 16 | uint32_t(Head[at + 2]) << 8 | Head[at + 3];
}

// The layouts the decoders read: implicit headers are tag and 32-bit length;
// explicit ones carry the VR and a 16-bit length, or reserved bytes and a
// 32-bit length for the long forms; items, delimiters and command elements
// have the implicit layout in either encoding (a command element's length is
// little endian even in big-endian data).
void ValueScanner::HeaderComplete() {
  uint32_t group = Field16(0);
  uint32_t element = Field16(2);
  bool little = Mode != ExplicitBig;
  uint32_t length = 0;
  if (Mode == ImplicitLittle || group == 0xFFFE || group == 0x0000) {
    length = Field32(4, little || group == 0x0000);
  } else {
    uint16_t code = static_cast<uint16_t>(Head[4] << 8 | Head[5]);
    if (IsLongFormVR(code)) {
      if (HeadWanted == 8) {
        HeadWanted = 12;  // reserved bytes and the 32-bit length follow
        return;
      }
      length = Field32(8, little);
    } else {
      length = Field16(6);
    }
  }
  HeadFilled = 0;
  HeadWanted = 8;
  bool delimiter = group == 0xFFFE && (element == 0xE00D || element == 0xE0DD);
  if (length == 0xFFFFFFFF || length == 0 || delimiter) return;  // no value bytes follow
  // an item of defined length (a fragment, say) is read as it stands; other
  // values take their pad byte
  Size = group == 0xFFFE ? length : length + (length & 1);
  Passed = 0;
  InValue = true;
}
