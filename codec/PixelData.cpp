/*
 * Reads and writes encapsulated pixel data as fragment items closed by a sequence delimiter, and
 * turns binary values to big-endian byte order. Parsing wraps each fragment's VR in a data object
 * of its own and hands that to the target; encoding pops the VRs out again, so it uses the
 * fragments up. The swap functions work on one VR at a time.
 */
#include <cstdlib>
#include <cstring>

#include "codec/CodecService.h"
#include "codec/ParseSupport.h"
#include "model/ReportError.h"

namespace {

const char MisEncoded[] = "Mis-encoded pixel data during load of DCM file\n";

// Reads the fragment bytes exactly as stated; an odd fragment gets a 0x00 pad.
bool ReadFragmentValue(Buffer& input, VR* vr, uint32_t length) {
  // An odd fragment skips AdoptValue because its pad needs a byte after the value. A length of 5
  // allocates 6 bytes, zeroes index 5 and reads 5. length + 1 cannot wrap, since the parser has
  // already turned away 0xFFFFFFFF.
  if (length & 1) {
    ReportError(3, "Odd VR length: %08x; attempted to fix\n", static_cast<int>(length));
    ReportError(3, "In image data: %08x\n",
                static_cast<int>((static_cast<uint32_t>(vr->Group) << 16) | vr->Element));
    if (!vr->ReAlloc(length + 1)) return false;
    static_cast<unsigned char*>(vr->Data)[length] = 0;
    return input.ReadBytes(vr->Data, length);
  }
  if (length != 0 && AdoptValue(input, vr, length)) return true;
  if (!vr->ReAlloc(length)) return false;
  return length == 0 || input.ReadBytes(vr->Data, length);
}

}  // namespace

// Returns true only on reaching the sequence delimiter. On failure the fragments already pushed
// stay in target.
bool CodecService::EncapsulatedPixelData_Parse(Buffer& input, DICOMObject* target) {
  if (!target) return false;
  while (MoreInput(input)) {
    // A header cut short, or a value longer than what is left, is the same
    // mis-encoding as a missing delimiter: nothing is allocated for it.
    if (!HaveInput(input, 8)) break;
    VR* vr = new VR();
    uint32_t length = 0;
    input.ReadUInt16(vr->Group).ReadUInt16(vr->Element).ReadUInt32(length);
    if (vr->Group == 0xFFFE && vr->Element == 0xE0DD) {
      delete vr;
      return true;
    }
    bool item = vr->Group == 0xFFFE && vr->Element == 0xE000;
    uint32_t wanted = item ? length : length + (length & 1);
    // Undefined length needs its own test: rounded up to even, 0xFFFFFFFF wraps to 0 and would ask
    // for no input at all.
    if (length == 0xFFFFFFFF || !HaveInput(input, wanted)) {
      delete vr;
      break;
    }
    if (!item) {
      // Anything but a fragment item is read and dropped.
      bool ok = vr->ReAlloc(length) && (wanted == 0 || input.ReadBytes(vr->Data, wanted));
      delete vr;
      if (!ok) return false;
      continue;
    }
    if (!ReadFragmentValue(input, vr, length)) {
      delete vr;
      return false;
    }
    DICOMDataObject* fragment = new DICOMDataObject();
    // Once Push succeeds the fragment holds vr, so the later failure path deletes the fragment
    // alone.
    if (!fragment->Push(vr)) {
      delete vr;
      delete fragment;
      return false;
    }
    if (!target->PushSequenceItem(fragment)) {
      delete fragment;
      return false;
    }
  }
  ReportError(2, MisEncoded, 0);
  return false;
}

bool CodecService::EncapsulatedPixelData_Encode(Array<DICOMObject*>* fragments, Buffer& output) {
  if (fragments) {
    for (unsigned i = 0; i < fragments->GetSize(); ++i) {
      DICOMObject* item = fragments->Get(i);
      if (!item) continue;
      // Stops after writing the first fragment item; elements popped before it are dropped, and
      // those behind it stay in the object.
      while (VR* vr = item->Pop()) {
        if (vr->Group != 0xFFFE || vr->Element != 0xE000) {
          delete vr;
          continue;
        }
        // Fragment lengths go out as stored: the parser already made them even.
        output.WriteUInt16(vr->Group).WriteUInt16(vr->Element).WriteUInt32(vr->Length);
        if (vr->Length != 0 && vr->Data) output.WriteBytes(vr->Data, vr->Length);
        delete vr;
        break;
      }
    }
  }
  const uint16_t group = 0xFFFE, element = 0xE0DD;
  const uint32_t zero = 0;
  output.WriteUInt16(group).WriteUInt16(element).WriteUInt32(zero);
  return true;
}

void SwapValueBytes(VR* vr) {
  if (!vr || !vr->Data) return;
  uint32_t unit = 0;
  switch (vr->TypeCode) {
    case TypeCodeOf("FD"):
    case TypeCodeOf("OD"):
    case TypeCodeOf("SV"):
    case TypeCodeOf("UV"):
    case TypeCodeOf("OV"):
      unit = 8;
      break;
    case TypeCodeOf("FL"):
    case TypeCodeOf("SL"):
    case TypeCodeOf("UL"):
    case TypeCodeOf("OF"):
    case TypeCodeOf("OL"):
      unit = 4;
      break;
    case TypeCodeOf("SS"):
    case TypeCodeOf("US"):
    case TypeCodeOf("OW"):
    case TypeCodeOf("AT"):  // a tag is two 16-bit numbers
      unit = 2;
      break;
    default:
      return;
  }
  unsigned char* bytes = static_cast<unsigned char*>(vr->Data);
  // Bytes past the last whole unit stay as they are: a Length of 10 with unit 4 gives 2 units and
  // leaves the final 2 bytes alone.
  uint32_t units = vr->Length / unit;
  for (uint32_t u = 0; u < units; ++u) {
    unsigned char* p = bytes + u * unit;
    for (uint32_t a = 0, b = unit - 1; a < b; ++a, --b) {
      unsigned char t = p[a];
      p[a] = p[b];
      p[b] = t;
    }
  }
}

void ToBigEndianValue(VR* vr) {
  if (!vr || !vr->Data || vr->Length < 2) return;
  // Borrowed bytes are copied first, because the swap works in place and would change them for
  // their owner. A second call on the same value would turn the bytes back.
  if (!vr->OwnsData) {
    void* copy = std::calloc(1, vr->Length + (vr->Length & 1));
    if (!copy) return;  // written unswapped rather than lost
    std::memcpy(copy, vr->Data, vr->Length);
    vr->Data = copy;
    vr->OwnsData = 1;
  }
  SwapValueBytes(vr);
}
