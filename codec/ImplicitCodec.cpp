#include <memory>

#include "codec/CodecService.h"
#include "codec/ParseSupport.h"

namespace {

constexpr uint16_t kSQ = TypeCodeOf("SQ");

void WriteTagLength(Buffer& output, uint16_t group, uint16_t element, uint32_t length) {
  output.WriteUInt16(group);
  output.WriteUInt16(element);
  output.WriteUInt32(length);
}

}  // namespace

bool CodecService::Implicit_Parse(Buffer& input, DICOMObject* target, int) {
  if (!target) return false;
  ParseState state;
  while (input.InSize != 0) {
    auto vr = std::make_unique<VR>();
    if (!ReadField16(input, vr->Group) || !ReadField16(input, vr->Element)) return false;
    if (!CheckGroupOrder(state, vr->Group,
                         "(Imp) Encountered an invalid group order during load of DCM file (after %08x)\n"))
      return false;
    if (!CheckElementOrder(state, vr->Group, vr->Element,
                           "(Imp) Encountered an invalid element order during load of DCM file (in %08x)\n"))
      return false;

    if (vr->Group == 0xFFFE) {
      ItemStep step = ParseItemBranch(
          *this, input, target, vr.release(), state,
          "Implicit Parse encountered an invalid element length during load of DCM file (in %08x)\n",
          NestedImplicitParse);
      if (step == ItemStep::End) return true;
      if (step == ItemStep::Fail) return false;
      continue;
    }

    uint32_t length = 0;
    if (!ReadField32(input, length)) return false;
    vr->Length = length;
    if (Dictionary) Dictionary->ApplyType(vr.get());

    if (length == 0xFFFFFFFF) {
      if (!ParseUndefinedLengthElement(*this, input, target, vr.release(), state, NestedImplicitParse))
        return false;
      continue;
    }
    if (vr->TypeCode == kSQ) {
      // A defined-length sequence is known only through the dictionary.
      if (!ParseDefinedSequence(*this, input, target, vr.release(), length, state, NestedImplicitParse))
        return false;
      continue;
    }
    if (length == 0) {
      PushOrDestroy(target, vr.release());
      continue;
    }
    if (!CheckLength(state, length,
                     "Implicit_Parse encountered an invalid element length during load of DCM file (in %08x)\n"))
      return false;
    if (!ReadValue(input, vr.get(), length)) return false;
    NoteGroupLength(state, vr.get());
    PushOrDestroy(target, vr.release());
  }
  return true;
}

bool CodecService::Implicit_Encode(DICOMObject* source, Buffer& output) {
  if (!source) return false;
  while (VR* popped = source->Pop()) {
    std::unique_ptr<VR> vr(popped);
    // Group lengths are rebuilt by the receiver; only the command group's is sent.
    if (vr->Element == 0 && vr->Group != 0) continue;
    uint32_t length = vr->Length + (vr->Length & 1);
    if (vr->SQObjects) {
      WriteTagLength(output, vr->Group, vr->Element, 0xFFFFFFFF);
    } else {
      WriteTagLength(output, vr->Group, vr->Element, length);
      if (vr->Length && vr->Data) output.WriteBytes(vr->Data, vr->Length);
      if (vr->Length & 1) output.WriteBytes("", 1);
    }
    if (!vr->SQObjects) continue;
    if (vr->Group == 0x7FE0 && vr->Element == 0x0010) {
      this->EncapsulatedPixelData_Encode(vr->SQObjects, output);
      continue;
    }
    for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) {
      WriteTagLength(output, 0xFFFE, 0xE000, 0xFFFFFFFF);
      if (DICOMObject* item = vr->SQObjects->Get(i)) this->Implicit_Encode(item, output);
      WriteTagLength(output, 0xFFFE, 0xE00D, 0);
    }
    WriteTagLength(output, 0xFFFE, 0xE0DD, 0);
  }
  return true;
}
