#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "codec/CodecService.h"
#include "codec/FileInput.h"
#include "codec/ParseSupport.h"
#include "model/ReportError.h"

namespace {

// The transfer syntax text of a (0002,0010) value: its first (Length AND 63)
// bytes, without one trailing space.
void SyntaxText(const VR* vr, char text[128]) {
  std::memset(text, 0, 128);
  uint32_t count = vr->Length & 63;
  if (vr->Data && count) std::memcpy(text, vr->Data, count);
  size_t n = std::strlen(text);
  if (n && text[n - 1] == ' ') text[n - 1] = 0;
}

// A value this large is copied out of the input by several threads side by
// side: the time of such a copy goes mostly into faulting in the fresh pages
// of the value block. The input blocks are freed as they are used up, piece
// by piece, so a load's peak memory stays near the file size.
constexpr uint32_t LargeValue = 32u << 20;
constexpr uint32_t CopyStep = 1u << 20;
constexpr unsigned MaxCopiers = 8;

// Copies the first count bytes waiting in the input (it holds them) to data,
// without consuming them.
void CopyWaitingInput(Buffer& input, unsigned char* data, uint32_t count) {
  struct Step {
    const unsigned char* From;
    unsigned char* To;
    uint32_t Length;
  };
  std::vector<Step> steps;
  uint32_t done = 0;
  for (unsigned i = 0; done < count && i < input.Incoming.GetSize(); ++i) {
    BufferSpace* chunk = input.Incoming.Get(i);
    uint32_t left = chunk->Size - chunk->Index;
    uint32_t take = left < count - done ? left : count - done;
    for (uint32_t at = 0; at < take; at += CopyStep)
      steps.push_back({chunk->Data + chunk->Index + at, data + done + at,
                       take - at < CopyStep ? take - at : CopyStep});
    done += take;
  }
  std::atomic<size_t> next{0};
  auto copy = [&](unsigned) {
    for (size_t i; (i = next++) < steps.size();) std::memcpy(steps[i].To, steps[i].From, steps[i].Length);
  };
  unsigned parts = CopyThreads(MaxCopiers);
  std::vector<std::thread> threads;
  threads.reserve(parts);
  try {
    for (unsigned p = 1; p < parts; ++p) threads.emplace_back(copy, p);
  } catch (...) {
  }
  copy(0);
  for (std::thread& t : threads) t.join();
}

// As ReadValue, for a value of LargeValue bytes or more.
bool ReadLargeValue(Buffer& input, VR* vr, uint32_t length) {
  if (length == 0xFFFFFFFF) return false;
  uint32_t rounded = length + (length & 1);
  FileInput* file = dynamic_cast<FileInput*>(&input);
  if (file && input.InSize < rounded && rounded - input.InSize <= file->Left()) {
    // What the file still holds goes straight into the block; the queued
    // start of the value is copied in front of it.
    uint32_t queued = input.InSize;
    if (!vr->ReAlloc(length)) return false;
    unsigned char* data = static_cast<unsigned char*>(vr->Data);
    if (!file->ReadDirect(data + queued, rounded - queued)) return false;
    if (queued == 0) return true;
    CopyWaitingInput(input, data, queued);
    return input.SkipBytes(queued);
  }
  if (!HaveInput(input, rounded) || !vr->ReAlloc(length)) return false;
  unsigned char* data = static_cast<unsigned char*>(vr->Data);
  for (uint32_t done = 0; done < rounded;) {
    uint32_t piece = rounded - done < LargeValue ? rounded - done : LargeValue;
    CopyWaitingInput(input, data + done, piece);
    if (!input.SkipBytes(piece)) return false;
    done += piece;
  }
  return true;
}

// The three modes a stored data set starts in; anything else (0 among them)
// would mix a big-endian tag with little-endian values.
bool IsStartMode(int start) {
  return start == ImplicitLittle || start == ExplicitLittle || start == ExplicitBig;
}

void WriteTag(Buffer& output, uint16_t group, uint16_t element, uint32_t length) {
  output.WriteUInt16(group).WriteUInt16(element).WriteUInt32(length);
}

}  // namespace

bool CodecService::Dynamic_Parse(Buffer& input, DICOMObject* target, int start) {
  if (!target) return false;
  if (!IsStartMode(start)) {
    ReportError(2, "Dynamic_Parse: start mode %d is not 'd', 'e' or 'f'\n", start);
    return false;
  }
  input.InEndian = ByteOrderOfMode(start);
  int mode = start;
  VR* held = nullptr;        // the (0002,0010) pushed last, still owned by target
  bool sniffPending = true;  // the first data set element has not been looked at
  ParseState state;
  while (MoreInput(input)) {
    NestedParse nested = mode == ImplicitLittle ? NestedImplicitParse : NestedExplicitParse;
    uint16_t group = 0, element = 0;
    if (!ReadField16(input, group)) return false;
    if (!CheckGroupOrder(state, group,
                         "(Dyn) Encountered an invalid group order during load of DCM file "
                         "(after %08x)\n"))
      return false;
    if (held && group > 0x0002) {
      char text[128];
      SyntaxText(held, text);
      held = nullptr;
      int row = FindTransferSyntaxRow(text);
      if (row < 0) {
        ReportError(2, "Unknown transfer syntax in %08x\n", static_cast<int>(state.CurrentTag()));
        return false;
      }
      int next = TransferSyntaxTable[row].Mode;
      if (next != mode && ByteOrderOfMode(next) != ByteOrderOfMode(mode)) {
        group = static_cast<uint16_t>((group >> 8) | (group << 8));
        input.InEndian = ByteOrderOfMode(next);
      }
      mode = next;
      nested = mode == ImplicitLittle ? NestedImplicitParse : NestedExplicitParse;
    }
    // The element number follows in the byte order now in force.
    if (!ReadField16(input, element)) return false;
    if (!CheckElementOrder(state, group, element,
                           "(Dyn) Encountered an invalid element order during load of DCM file "
                           "(in %08x)\n"))
      return false;

    VR* vr = new VR();
    vr->Group = group;
    vr->Element = element;
    if (group == 0xFFFE) {
      ItemStep step = ParseItemBranch(
          *this, input, target, vr, state,
          "Dynamic Parse encountered an invalid element length during load of DCM file (in %08x)\n",
          nested);
      if (step == ItemStep::End) return true;
      if (step == ItemStep::Fail) return false;
      continue;
    }

    // The first data set element tells implicit from explicit form, whatever
    // (0002,0010) said: a capital letter, or the high byte of a small length.
    unsigned char sniff[2];
    bool sniffed = false;
    if (sniffPending && group > 0x0002) {
      sniffPending = false;
      if (!HaveInput(input, 2) || !input.ReadBytes(sniff, 2)) {
        delete vr;
        return false;
      }
      sniffed = true;
      if (sniff[1] <= 10 && mode == ExplicitLittle) mode = ImplicitLittle;
      if (sniff[1] > 10 && mode == ImplicitLittle) mode = ExplicitLittle;
      nested = mode == ImplicitLittle ? NestedImplicitParse : NestedExplicitParse;
    }

    uint32_t length = 0;
    bool ok = true;
    if (mode == ImplicitLittle) {
      if (sniffed) {
        unsigned char rest[2] = {0, 0};
        ok = HaveInput(input, 2) && input.ReadBytes(rest, 2);
        length = sniff[0] | (sniff[1] << 8) | (rest[0] << 16) | (static_cast<uint32_t>(rest[1]) << 24);
      } else {
        ok = ReadField32(input, length);
      }
      if (ok && Dictionary) Dictionary->ApplyType(vr);
    } else {
      unsigned char letters[2];
      if (sniffed) {
        letters[0] = sniff[0];
        letters[1] = sniff[1];
      } else {
        ok = HaveInput(input, 2) && input.ReadBytes(letters, 2);
      }
      if (ok) {
        vr->TypeCode = static_cast<uint16_t>((letters[0] << 8) | letters[1]);
        if (IsLongFormVR(vr->TypeCode)) {
          uint16_t reserved = 0;
          ok = ReadField16(input, reserved) && ReadField32(input, length);
        } else {
          uint16_t shortLength = 0;
          ok = ReadField16(input, shortLength);
          length = shortLength;
        }
      }
    }
    if (!ok) {
      delete vr;
      return false;
    }
    bool syntaxElement = group == 0x0002 && element == 0x0010;

    if (length == 0xFFFFFFFF) {
      // An undefined-length UN holds a sequence its writer did not know: implicit VR items.
      if (mode != ImplicitLittle && vr->TypeCode == TypeCodeOf("UN"))
        nested = NestedImplicitLittleParse;
      if (!ParseUndefinedLengthElement(*this, input, target, vr, state, nested)) return false;
      if (syntaxElement) held = vr;
      continue;
    }
    if ((length > state.GroupLengthLimit || (length & 1)) &&
        !CheckLength(state, length,
                     "Dynamic_Parse encountered an invalid element length during load of DCM "
                     "file (in %08x)\n")) {
      delete vr;
      return false;
    }
    if (vr->TypeCode == TypeCodeOf("SQ")) {
      if (!ParseDefinedSequence(*this, input, target, vr, length, state, nested)) return false;
      continue;
    }
    if (length != 0) {
      if (!(length >= LargeValue ? ReadLargeValue(input, vr, length) : ReadValue(input, vr, length))) {
        delete vr;
        return false;
      }
      if (mode == ExplicitBig) SwapValueBytes(vr);
      NoteGroupLength(state, vr);
    }
    if (!target->Push(vr)) {
      delete vr;
      continue;
    }
    // Push destroys group length elements; vr is only kept when it was stored.
    if (syntaxElement) held = vr;
  }
  return true;
}

namespace {

// Values from this size on are handed to the output in their own block.
constexpr uint32_t HandedOverValueSize = 64u << 10;

}  // namespace

bool CodecService::Dynamic_Encode(DICOMObject* source, Buffer& output, int start) {
  if (!source) return false;
  if (!IsStartMode(start)) {
    ReportError(2, "Dynamic_Encode: start mode %d is not 'd', 'e' or 'f'\n", start);
    return false;
  }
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
      if (RTC* types = vr->TypeCode == 0 ? TypeDictionary() : nullptr) types->ApplyType(vr);
      if (vr->TypeCode == 0) vr->TypeCode = TypeCodeOf("UN");
      if (vr->SQObjects && vr->TypeCode == TypeCodeOf("UN")) vr->TypeCode = TypeCodeOf("SQ");
      uint16_t code = vr->TypeCode;
      // A value too long for the 16-bit field goes out as "UN" in the long form,
      // as the explicit encoder does, rather than with its length cut.
      if (!IsLongFormVR(code) && !vr->SQObjects && even > 0xFFFE) code = TypeCodeOf("UN");
      unsigned char letters[2] = {static_cast<unsigned char>(code >> 8),
                                  static_cast<unsigned char>(code & 0xFF)};
      output.WriteBytes(letters, 2);
      if (IsLongFormVR(code)) {
        const uint16_t reserved = 0;
        output.WriteUInt16(reserved).WriteUInt32(vr->SQObjects ? 0xFFFFFFFFu : even);
      } else {
        const uint16_t shortLength = static_cast<uint16_t>(even & 0xFFFF);
        output.WriteUInt16(shortLength);
      }
    }
    if (vr->Length != 0) {
      if (vr->Data && mode == ExplicitBig) ToBigEndianValue(vr);
      if (vr->Data && vr->OwnsData && vr->Length >= HandedOverValueSize && vr->Group != 0x0002) {
        // The element is destroyed after this: its block goes to the output
        // as it is instead of being copied into output chunks.
        void* block = vr->Data;
        uint32_t length = vr->Length;
        vr->Data = nullptr;
        vr->Length = 0;
        output.WriteOwnedBlock(block, length);
        if (length & 1) output.WriteBytes("", 1);
      } else if (vr->Data) {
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
