/*
 * Reads and writes DICOM elements whose value type is spelled out as two letters in the stream.
 * The parser takes one tag at a time, checks its order, then sends it down one of three paths:
 * command element, item tag, or ordinary element with letters and a length. Nested sequences are
 * handed to a parse function picked per element. The encoder runs the other way and empties its
 * source, popping and destroying each element as it is written.
 */
#include <memory>

#include "codec/CodecService.h"
#include "codec/ParseSupport.h"

namespace {

constexpr uint16_t kSQ = TypeCodeOf("SQ");
constexpr uint16_t kUN = TypeCodeOf("UN");

uint16_t SwapBytes(uint16_t v) { return static_cast<uint16_t>((v << 8) | (v >> 8)); }

/// A command element: 32-bit length in little-endian order, no letters, no dictionary.
bool ParseCommandElement(Buffer& input, DICOMObject* target, std::unique_ptr<VR> vr, ParseState& state) {
  uint32_t length = 0;
  // Reached when group 0000 turns up after the switch to big-endian. Element was then read in the
  // wrong order and is swapped back, and the stream's order is restored before a failed read can
  // return.
  if (input.InEndian == BigEndian) {
    input.InEndian = LittleEndian;
    bool read = ReadField32(input, length);
    input.InEndian = BigEndian;
    if (!read) return false;
    vr->Element = SwapBytes(vr->Element);
  } else if (!ReadField32(input, length)) {
    return false;
  }
  vr->Length = length;
  if (length != 0) {
    if (!CheckLength(state, length,
                     "Explicit Parse encountered an invalid element length during load of DCM file (in %08x)\n"))
      return false;
    if (!ReadValue(input, vr.get(), length)) return false;
  }
  PushOrDestroy(target, vr.release());
  return true;
}

}  // namespace

bool CodecService::Explicit_ParseRaw(Buffer& input, DICOMObject* target) {
  // A big-endian stream keeps groups 0000 to 0002 in little-endian order.
  bool pendingSwitch = false;
  if (input.InEndian == BigEndian) {
    input.InEndian = LittleEndian;
    pendingSwitch = true;
  }
  if (!target) return false;
  // One state serves the whole call, so each tag is checked against those before it.
  ParseState state;
  while (MoreInput(input)) {
    auto vr = std::make_unique<VR>();
    if (!ReadField16(input, vr->Group)) return false;
    // The group was read as little-endian, so a big-endian 0008 arrives as 0x0800, passes the test
    // and is swapped back. The switch must come before the element number is read, which is
    // already big-endian.
    if (pendingSwitch && vr->Group > 0x0002) {
      vr->Group = SwapBytes(vr->Group);
      input.InEndian = BigEndian;
      pendingSwitch = false;
    }
    if (!ReadField16(input, vr->Element)) return false;
    if (!CheckGroupOrder(state, vr->Group,
                         "(Exp) Encountered an invalid group order during load of DCM file (after %08x)\n"))
      return false;
    if (!CheckElementOrder(state, vr->Group, vr->Element,
                           "(Exp) Encountered an invalid element order during load of DCM file (in %08x)\n"))
      return false;

    if (vr->Group == 0x0000) {
      if (!ParseCommandElement(input, target, std::move(vr), state)) return false;
      continue;
    }
    if (!GrammarAllowsTag(*this, vr->Group, vr->Element)) return false;
    // Item tags carry no type letters, so they must branch off before the two letters are read.
    if (vr->Group == 0xFFFE) {
      ItemStep step = ParseItemBranch(
          *this, input, target, vr.release(), state,
          "Implicit_Parse encountered an invalid element length during load of DCM file (in %08x)\n",
          NestedExplicitParse);
      if (step == ItemStep::End) return true;
      if (step == ItemStep::Fail) return false;
      continue;
    }

    unsigned char letters[2];
    if (!HaveInput(input, 2) || !input.ReadBytes(letters, 2)) return false;
    // Built from single bytes, so the stream's byte order doesn't matter: "SQ" gives 0x5351.
    vr->TypeCode = static_cast<uint16_t>((letters[0] << 8) | letters[1]);
    uint32_t length = 0;
    if (IsLongFormVR(vr->TypeCode)) {
      uint16_t reserved = 0;
      if (!ReadField16(input, reserved) || !ReadField32(input, length)) return false;
    } else {
      uint16_t shortLength = 0;
      if (!ReadField16(input, shortLength)) return false;
      length = shortLength;
    }
    vr->Length = length;
    // An undefined-length UN holds a sequence its writer did not know: implicit VR items.
    NestedParse nested = length == 0xFFFFFFFF && vr->TypeCode == kUN ? NestedImplicitLittleParse
                                                                     : NestedExplicitParse;
    // Held in the machine's order whatever the stream's: big-endian values are swapped by their unit.
    bool swap = input.InEndian == BigEndian;
    if (!ParseElementValue(*this, input, target, vr.release(), length, state,
                           "Explicit_ParseRaw encountered an invalid element length during load of DCM file (in %08x)\n",
                           nested, swap))
      return false;
  }
  // Reached only when input runs out between elements; an end reported by the item branch returns
  // earlier.
  return GrammarAllowsEnd(*this);
}

bool CodecService::Explicit_Encode(DICOMObject* source, Buffer& output) {
  if (!source) return false;
  while (VR* popped = source->Pop()) {
    std::unique_ptr<VR> vr(popped);
    // Group lengths outside group 0000 are dropped, since padding and undefined-length sequences
    // can change the byte count they state.
    if (vr->Element == 0 && vr->Group != 0) continue;
    output.WriteUInt16(vr->Group);
    output.WriteUInt16(vr->Element);
    if (RTC* types = vr->TypeCode == 0 ? TypeDictionary() : nullptr) types->ApplyType(vr.get());
    if (vr->TypeCode == 0) vr->TypeCode = kUN;
    // An element with items can't stay UN, or its value bytes would be written as well as its
    // items.
    if (vr->SQObjects && vr->TypeCode == kUN) vr->TypeCode = kSQ;

    // Odd lengths are padded to even: 65535 becomes 65536, too long for the short form, while
    // 65534 still fits.
    uint32_t length = vr->Length + (vr->Length & 1);
    uint16_t code = vr->TypeCode;
    // A value too long for the 16-bit field goes out as "UN" in the long form
    // rather than with its length cut to the low 16 bits.
    if (!IsLongFormVR(code) && !vr->SQObjects && length > 0xFFFE) code = kUN;
    unsigned char letters[2] = {static_cast<unsigned char>(code >> 8), static_cast<unsigned char>(code)};
    output.WriteBytes(letters, 2);
    if (IsLongFormVR(code)) {
      output.WriteUInt16(0);
      output.WriteUInt32(vr->SQObjects ? 0xFFFFFFFF : length);
    } else {
      output.WriteUInt16(static_cast<uint16_t>(length));
    }
    // The value bytes are left out only for a sequence written by its items.
    if (!(vr->SQObjects && code == kSQ)) {
      // Converts the value in place, which is harmless because the popped element is destroyed
      // after this pass.
      if (output.OutEndian == BigEndian) ToBigEndianValue(vr.get());
      WriteValueBytes(output, vr.get());
    }
    if (vr->SQObjects) EncodeItems(*this, vr.get(), output, &CodecService::Explicit_Encode);
  }
  return true;
}
