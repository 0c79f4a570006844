/*
 * Turns implicit VR bytes, which carry no type code, into a DICOMObject and back. Parsing loops
 * over tags, checks order and grammar, then hands the element to ParseElementValue or, for group
 * 0xFFFE, to ParseItemBranch; both can lead back into Implicit_Parse for nested items. Encoding
 * pops elements until the source is empty and writes sequences with undefined length.
 */
#include <memory>

#include "codec/CodecService.h"
#include "codec/ParseSupport.h"

bool CodecService::Implicit_Parse(Buffer& input, DICOMObject* target, int) {
  if (!target) return false;
  ParseState state;
  while (MoreInput(input)) {
    // Ownership stays here until release() hands the element on, so an early return frees it.
    auto vr = std::make_unique<VR>();
    if (!ReadField16(input, vr->Group) || !ReadField16(input, vr->Element)) return false;
    if (!CheckGroupOrder(state, vr->Group,
                         "(Imp) Encountered an invalid group order during load of DCM file (after %08x)\n"))
      return false;
    if (!CheckElementOrder(state, vr->Group, vr->Element,
                           "(Imp) Encountered an invalid element order during load of DCM file (in %08x)\n"))
      return false;

    if (!GrammarAllowsTag(*this, vr->Group, vr->Element)) return false;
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
    // A defined-length sequence is known only through the dictionary.
    if (Dictionary) Dictionary->ApplyType(vr.get());
    if (!ParseElementValue(*this, input, target, vr.release(), length, state,
                           "Implicit_Parse encountered an invalid element length during load of DCM file (in %08x)\n",
                           NestedImplicitParse))
      return false;
  }
  // Reached when the input runs out with no delimiter read, so a missing one can still be refused
  // here.
  return GrammarAllowsEnd(*this);
}

bool CodecService::Implicit_Encode(DICOMObject* source, Buffer& output) {
  if (!source) return false;
  while (VR* popped = source->Pop()) {
    std::unique_ptr<VR> vr(popped);
    // Group lengths are rebuilt by the receiver; only the command group's is sent.
    if (vr->Element == 0 && vr->Group != 0) continue;
    // The length goes out even: 5 is written as 6, and WriteValueBytes adds the pad byte that
    // makes it true.
    uint32_t length = vr->Length + (vr->Length & 1);
    if (vr->SQObjects) {
      WriteTagLength(output, vr->Group, vr->Element, 0xFFFFFFFF);
    } else {
      WriteTagLength(output, vr->Group, vr->Element, length);
      WriteValueBytes(output, vr.get());
    }
    if (vr->SQObjects) EncodeItems(*this, vr.get(), output, &CodecService::Implicit_Encode);
  }
  return true;
}
