#include <cstring>

#include "codec/CodecService.h"
#include "model/ReportError.h"

namespace {

bool IsLongForm(uint16_t code) {
  return code == TypeCodeOf("OB") || code == TypeCodeOf("OW") || code == TypeCodeOf("SQ") ||
         code == TypeCodeOf("UN") || code == TypeCodeOf("UT");
}

// The transfer syntax text of a (0002,0010) value: its first (Length AND 63)
// bytes, without one trailing space.
void SyntaxText(const VR* vr, char text[128]) {
  std::memset(text, 0, 128);
  uint32_t count = vr->Length & 63;
  if (vr->Data && count) std::memcpy(text, vr->Data, count);
  size_t n = std::strlen(text);
  if (n && text[n - 1] == ' ') text[n - 1] = 0;
}

void WriteTag(Buffer& output, uint16_t group, uint16_t element, uint32_t length) {
  output.WriteUInt16(group).WriteUInt16(element).WriteUInt32(length);
}

}  // namespace

bool CodecService::Dynamic_Parse(Buffer&, DICOMObject*, int) { return false; }

bool CodecService::Dynamic_Encode(DICOMObject* source, Buffer& output, int start) {
  if (!source) return false;
  output.OutEndian = ByteOrderOfMode(start);
  int mode = start;
  VR* held = nullptr;  // the (0002,0010) written last, acted on at the first higher group
  while (VR* vr = source->Pop()) {
    if (held && vr->Group > 0x0002) {
      char text[128];
      SyntaxText(held, text);
      delete held;
      held = nullptr;
      int row = FindTransferSyntaxRow(text);
      if (row < 0) {
        delete vr;
        return false;
      }
      if (TransferSyntaxTable[row].Mode != mode) {
        mode = TransferSyntaxTable[row].Mode;
        output.OutEndian = ByteOrderOfMode(mode);
      }
    }
    bool implicit = mode == ImplicitLittle;
    if (vr->Element == 0 && !implicit) {
      if (vr->Group != 0x0002) {
        delete vr;
        continue;
      }
      // The meta group length counts four bytes more in explicit form.
      if (vr->Data && vr->Length >= 4) {
        unsigned char* p = static_cast<unsigned char*>(vr->Data);
        uint32_t value = p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
        value += 4;
        for (int i = 0; i < 4; ++i) p[i] = static_cast<unsigned char>(value >> (8 * i));
      }
    }
    output.WriteUInt16(vr->Group).WriteUInt16(vr->Element);
    uint32_t even = vr->Length + (vr->Length & 1);
    if (implicit) {
      output.WriteUInt32(vr->SQObjects ? 0xFFFFFFFFu : even);
    } else {
      if (vr->TypeCode == 0 && Dictionary) Dictionary->ApplyType(vr);
      if (vr->TypeCode == 0) vr->TypeCode = TypeCodeOf("UN");
      if (vr->SQObjects && vr->TypeCode == TypeCodeOf("UN")) vr->TypeCode = TypeCodeOf("SQ");
      unsigned char letters[2] = {static_cast<unsigned char>(vr->TypeCode >> 8),
                                  static_cast<unsigned char>(vr->TypeCode & 0xFF)};
      output.WriteBytes(letters, 2);
      if (IsLongForm(vr->TypeCode)) {
        const uint16_t reserved = 0;
        output.WriteUInt16(reserved).WriteUInt32(vr->SQObjects ? 0xFFFFFFFFu : even);
      } else {
        const uint16_t shortLength = static_cast<uint16_t>(even & 0xFFFF);
        output.WriteUInt16(shortLength);
      }
    }
    if (vr->Length != 0) {
      if (vr->Data) {
        output.WriteBytes(vr->Data, vr->Length);
      } else {
        // A length without a value block still takes its bytes in the stream.
        static const unsigned char zeros[256] = {};
        for (uint32_t left = vr->Length; left;) {
          uint32_t n = left < sizeof zeros ? left : sizeof zeros;
          output.WriteBytes(zeros, n);
          left -= n;
        }
      }
      if (vr->Length & 1) {
        const unsigned char pad = 0;
        output.WriteBytes(&pad, 1);
      }
    }
    if (vr->SQObjects) {
      if (vr->Group == 0x7FE0 && vr->Element == 0x0010) {
        EncapsulatedPixelData_Encode(vr->SQObjects, output);
        delete vr;
        continue;
      }
      for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) {
        WriteTag(output, 0xFFFE, 0xE000, 0xFFFFFFFFu);
        DICOMObject* item = vr->SQObjects->Get(i);
        if (item) {
          if (implicit)
            Implicit_Encode(item, output);
          else
            Explicit_Encode(item, output);
        }
        WriteTag(output, 0xFFFE, 0xE00D, 0);
      }
      WriteTag(output, 0xFFFE, 0xE0DD, 0);
    }
    if (vr->Group == 0x0002 && vr->Element == 0x0010) {
      delete held;
      held = vr;
    } else {
      delete vr;
    }
  }
  delete held;
  return true;
}
