/*
 * Carries the steps an element loop repeats: waiting for input, checking tags and lengths, reading
 * values, descending into items and writing them back. A loop keeps one ParseState per call, while
 * nesting depth and grammar level live in the CodecService and are held by guards during a nested
 * parse. Items attach to the element pushed last, so a sequence element has to be in the target
 * before its items are parsed. Functions that take a VR either push it or destroy it, also on
 * failure.
 */
#include "codec/ParseSupport.h"

#include <sched.h>

#include <memory>
#include <thread>

#include "codec/FileInput.h"
#include "model/ReportError.h"

bool NestedImplicitParse(CodecService& codec, Buffer& input, DICOMObject* target) {
  return codec.Implicit_Parse(input, target, 0);
}

bool NestedExplicitParse(CodecService& codec, Buffer& input, DICOMObject* target) {
  return codec.Explicit_ParseRaw(input, target);
}

bool IsLongFormVR(uint16_t code) {
  switch (code) {
    case TypeCodeOf("OB"):
    case TypeCodeOf("OD"):
    case TypeCodeOf("OF"):
    case TypeCodeOf("OL"):
    case TypeCodeOf("OV"):
    case TypeCodeOf("OW"):
    case TypeCodeOf("SQ"):
    case TypeCodeOf("SV"):
    case TypeCodeOf("UC"):
    case TypeCodeOf("UN"):
    case TypeCodeOf("UR"):
    case TypeCodeOf("UT"):
    case TypeCodeOf("UV"):
      return true;
    default:
      return false;
  }
}

// The byte order is put back on failure too. Blocks made for defined-length items inside take
// InEndian from this input, so they are read as little endian as well.
bool NestedImplicitLittleParse(CodecService& codec, Buffer& input, DICOMObject* target) {
  ByteOrder saved = input.InEndian;
  input.InEndian = LittleEndian;
  bool ok = codec.Implicit_Parse(input, target, 0);
  input.InEndian = saved;
  return ok;
}

unsigned CopyThreads(unsigned most) {
  // The processors of the affinity mask, not of the machine: a process held to
  // two of them gains nothing from more threads.
  unsigned count = 0;
  cpu_set_t set;
  // The call can fail, for instance when the kernel's mask is larger than cpu_set_t; count then
  // stays 0 and the next two lines supply a fallback. With two processors allowed and most at 8,
  // the result is 2.
  if (sched_getaffinity(0, sizeof set, &set) == 0) count = static_cast<unsigned>(CPU_COUNT(&set));
  if (count == 0) count = std::thread::hardware_concurrency();
  if (count == 0) count = 1;
  return count < most ? count : most;
}

// One request may bring fewer bytes than asked for, so both loops test InSize again after each. On
// false, the bytes already queued stay unread.
bool HaveInput(Buffer& input, uint32_t count) {
  if (input.InSize >= count) return true;
  if (FileInput* file = dynamic_cast<FileInput*>(&input)) {
    while (input.InSize < count)
      if (!file->Queue(count - input.InSize)) return false;
    return true;
  }
  while (input.InSize < count)
    if (!input.Fill()) return false;
  return true;
}

bool MoreInput(Buffer& input) {
  if (input.InSize != 0) return true;
  // Only a file being loaded is asked for more: any other input is complete
  // when its queue is empty, and asking a socket would wait for the peer.
  FileInput* file = dynamic_cast<FileInput*>(&input);
  return file && file->Queue(1);
}

bool ReadField16(Buffer& input, uint16_t& value) {
  if (!HaveInput(input, 2)) return false;
  input.ReadUInt16(value);
  return true;
}

bool ReadField32(Buffer& input, uint32_t& value) {
  if (!HaveInput(input, 4)) return false;
  input.ReadUInt32(value);
  return true;
}

// Must run before CheckElementOrder, which overwrites LastGroupSeen. The state still holds the
// previous element here, so the report names the tag before the offending one. An equal group
// passes, and so does any first group, as the state starts at 0.
bool CheckGroupOrder(const ParseState& state, uint16_t group, const char* report) {
  if (group >= state.LastGroupSeen) return true;
  // Without a handler the message is only printed and the element is taken.
  return !ReportError(2, report, static_cast<int>(state.CurrentTag()));
}

// A new group restarts the element numbers and lifts the old group's length limit. A repeated
// element number passes; a lower one that is tolerated becomes the new mark for the next
// comparison.
bool CheckElementOrder(ParseState& state, uint16_t group, uint16_t element, const char* report) {
  if (group != state.LastGroupSeen) {
    state.LastGroupSeen = group;
    state.LastElementSeen = 0;
    state.GroupLengthLimit = 0xFFFFFFFF;
  }
  if (element < state.LastElementSeen && ReportError(2, report, static_cast<int>(state.CurrentTag())))
    return false;
  state.LastElementSeen = element;
  return true;
}

bool CheckLength(const ParseState& state, uint32_t length, const char* firstReport) {
  bool aboveGroup = length > state.GroupLengthLimit;
  if (!aboveGroup && !(length & 1)) return true;
  bool handled = ReportError(2, firstReport, static_cast<int>(state.CurrentTag()));
  ReportError(2, "Length = %d\n", static_cast<int>(length));
  if (aboveGroup) ReportError(2, "Group Length = %u\n", static_cast<int>(state.GroupLengthLimit));
  // Even a handled report stops the parse only for a length above 65535 under a nonzero limit. An
  // odd length of 7 is reported and parsing goes on; 70001 with a handler ends it.
  if (handled && length > 0xFFFF && state.GroupLengthLimit != 0) return false;
  ReportError(2, "Continuing parsing", 0);
  return true;
}

bool AdoptValue(Buffer& input, VR* vr, uint32_t count) {
  void* block = input.TakeFrontBlock(count);
  if (!block) return false;
  vr->TakeValue(block, count);
  return true;
}

bool ReadValue(Buffer& input, VR* vr, uint32_t length) {
  // Rounding this value up would wrap to 0 and pass for an empty value.
  if (length == 0xFFFFFFFF) return false;  // no even size holds it, and no input does
  uint32_t rounded = length + (length & 1);
  // A length from a peer or a file is believed only once the bytes are there.
  if (!HaveInput(input, rounded)) return false;
  // Nothing has been consumed when this fails, so the same bytes can still be copied below.
  if (AdoptValue(input, vr, rounded)) return true;
  if (!vr->ReAlloc(length)) return false;
  return rounded == 0 || input.ReadBytes(vr->Data, rounded);
}

// The bytes are put together lowest first: 0A 01 00 00 gives 266. Missing bytes count as zero. The
// limit is compared with single element lengths, not their sum, and holds until CheckElementOrder
// sees another group.
void NoteGroupLength(ParseState& state, const VR* vr) {
  if (vr->Element != 0) return;
  const unsigned char* bytes = static_cast<const unsigned char*>(vr->Data);
  uint32_t value = 0;
  for (uint32_t i = 0; i < 4 && i < vr->Length && bytes; ++i) value |= uint32_t(bytes[i]) << (8 * i);
  state.GroupLengthLimit = value;
}

void PushOrDestroy(DICOMObject* target, VR* vr) {
  if (!target->Push(vr)) delete vr;
}

bool GrammarAllowsTag(const CodecService& codec, uint16_t group, uint16_t element) {
  if (!codec.StrictGrammarOn()) return true;
  using Level = CodecService::ParseLevel;
  switch (codec.CurrentLevel()) {
    case Level::Items:
    case Level::DefinedItems:
      return group == 0xFFFE && (element == 0xE000 || element == 0xE0DD);
    case Level::ItemContent:
    case Level::DefinedItemContent:
      return group != 0xFFFE || element == 0xE00D;
    case Level::Top:
      // Either delimiter passes at the top, where ParseItemBranch then ends the parse as a
      // success.
      return group != 0xFFFE || element == 0xE00D || element == 0xE0DD;
  }
  return false;
}

bool GrammarAllowsEnd(const CodecService& codec) {
  using Level = CodecService::ParseLevel;
  Level level = codec.CurrentLevel();
  // Levels of defined length end with their block and the top level with its input, so running out
  // is normal there.
  return !codec.StrictGrammarOn() || (level != Level::Items && level != Level::ItemContent);
}

bool ParseNested(CodecService& codec, NestedParse nested, Buffer& input, DICOMObject* target,
                 const ParseState& state, CodecService::ParseLevel level) {
  LevelGuard levelGuard(codec, level);
  // The guard has already counted this parse when TooDeep is asked: the 64th level runs and the
  // 65th is refused. Both guards undo their change on return, whatever the result.
  NestingGuard guard(codec);
  if (guard.TooDeep()) {
    ReportError(2, "Sequence nesting too deep during load of DCM file (in %08x)\n",
                static_cast<int>(state.CurrentTag()));
    return false;
  }
  return nested(codec, input, target);
}

namespace {

void AttachItem(DICOMObject* target, DICOMObject* item) {
  // An item with no element before it to belong to is dropped.
  if (!target->PushSequenceItem(item)) delete item;
}

}  // namespace

ItemStep ParseItemBranch(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                         ParseState& state, const char* lengthReport, NestedParse nested) {
  std::unique_ptr<VR> owned(vr);
  uint32_t length = 0;
  if (!ReadField32(input, length)) return ItemStep::Fail;
  // The delimiter's length is read to move past it but not looked at. Which delimiter fits the
  // level was settled by GrammarAllowsTag before this call.
  if (vr->Element == 0xE0DD || vr->Element == 0xE00D) return ItemStep::End;

  // The item's end is unknown, so its elements are parsed from the same input until a delimiter
  // ends the nested call.
  if (length == 0xFFFFFFFF) {
    owned.reset();
    auto item = std::make_unique<DICOMDataObject>();
    if (!ParseNested(codec, nested, input, item.get(), state, CodecService::ParseLevel::ItemContent))
      return ItemStep::Fail;
    AttachItem(target, item.release());
    return ItemStep::Next;
  }

  if (codec.StrictGrammarOn() && (length & 1)) return ItemStep::Fail;  // an item holds whole elements
  if (!CheckLength(state, length, lengthReport)) return ItemStep::Fail;
  if (vr->Element != 0xE000) {
    ReportError(2, "Sequence parse error during load of DCM file (after %08x)\n",
                static_cast<int>(state.CurrentTag()));
    return ItemStep::Fail;
  }
  if (!ReadValue(input, vr, length)) return ItemStep::Fail;
  // The item is parsed in place from its own block, which the memory buffer frees.
  MemoryBuffer block(vr->Data, vr->Length, true, input.InEndian);
  // The block owns the bytes now; without this, destroying the element would free them a second
  // time.
  vr->Data = nullptr;
  owned.reset();
  auto item = std::make_unique<DICOMDataObject>();
  if (!ParseNested(codec, nested, block, item.get(), state, CodecService::ParseLevel::DefinedItemContent))
    return ItemStep::Fail;
  // a delimiter before the item's end would leave the bytes after it out
  if (codec.StrictGrammarOn() && block.InSize != 0) return ItemStep::Fail;
  AttachItem(target, item.release());
  return ItemStep::Next;
}

bool ParseUndefinedLengthElement(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                                 const ParseState& state, NestedParse nested) {
  bool pixelData = vr->Group == 0x7FE0 && vr->Element == 0x0010;
  vr->Length = 0;
  if (vr->Element == 0x0000) {
    // a group length is left out by Push; its items go with it rather than
    // onto the element pushed before it
    delete vr;
    // Nothing is ever pushed into this object before the items arrive, so AttachItem finds no
    // element for them and they are destroyed, while the input still moves past them.
    DICOMDataObject leftOut;
    return ParseNested(codec, nested, input, &leftOut, state, CodecService::ParseLevel::Items);
  }
  // A refusal ends the parse, because the items that follow would otherwise attach to the element
  // before this one.
  if (!target->Push(vr)) {
    delete vr;
    return false;
  }
  if (pixelData) return codec.EncapsulatedPixelData_Parse(input, target);
  return ParseNested(codec, nested, input, target, state, CodecService::ParseLevel::Items);
}

bool ParseDefinedSequence(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                          uint32_t length, const ParseState& state, NestedParse nested) {
  if (!ReadValue(input, vr, length)) {
    delete vr;
    return false;
  }
  MemoryBuffer block(vr->Data, vr->Length, true, input.InEndian);
  // Cleared before Push, so that neither a refused nor a stored element shares the bytes the block
  // will free.
  vr->Data = nullptr;
  vr->Length = 0;
  if (!target->Push(vr)) {
    delete vr;
    return false;
  }
  if (!ParseNested(codec, nested, block, target, state, CodecService::ParseLevel::DefinedItems)) return false;
  // A sequence delimiter can end the nested parse early; strict grammar then refuses the bytes
  // left behind it.
  return !codec.StrictGrammarOn() || block.InSize == 0;
}

bool ParseElementValue(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                       uint32_t length, ParseState& state, const char* lengthReport,
                       NestedParse nested, bool swap) {
  // The undefined length is tested first, whatever the type. Sequences come next, even with length
  // 0, and so skip CheckLength; a plain empty element skips it too and leaves the group limit as
  // it was.
  if (length == 0xFFFFFFFF)
    return ParseUndefinedLengthElement(codec, input, target, vr, state, nested);
  if (vr->TypeCode == TypeCodeOf("SQ"))
    return ParseDefinedSequence(codec, input, target, vr, length, state, nested);
  std::unique_ptr<VR> owned(vr);
  if (length == 0) {
    PushOrDestroy(target, owned.release());
    return true;
  }
  if (!CheckLength(state, length, lengthReport)) return false;
  if (!ReadValue(input, owned.get(), length)) return false;
  // Swapping comes before NoteGroupLength, which reads the bytes lowest first. The push comes
  // last, since it may destroy the element, as it does with a group length that Push leaves out. A
  // refused element does not stop the parse.
  if (swap) SwapValueBytes(owned.get());
  NoteGroupLength(state, owned.get());
  PushOrDestroy(target, owned.release());
  return true;
}

void WriteTagLength(Buffer& output, uint16_t group, uint16_t element, uint32_t length) {
  output.WriteUInt16(group);
  output.WriteUInt16(element);
  output.WriteUInt32(length);
}

void WriteValueBytes(Buffer& output, VR* vr) {
  // A large owned value is handed to the output as it is: copying it would
  // touch every byte again, on fresh pages, and hold the value twice.
  if (vr->Length >= LargeValueSize && vr->Data && vr->OwnsData) {
    // Length and pointer are saved before the element is emptied, as the pad test still needs the
    // length. A value of 1048577 bytes goes out as its block plus one pad byte.
    uint32_t length = vr->Length;
    void* block = vr->Data;
    vr->Data = nullptr;
    vr->Length = 0;
    output.WriteOwnedBlock(block, length);
    if (length & 1) output.WriteBytes("", 1);
    return;
  }
  if (vr->Length && vr->Data) output.WriteBytes(vr->Data, vr->Length);
  if (vr->Length & 1) output.WriteBytes("", 1);
}

// Expects SQObjects to be set and the element's header to be written with undefined length, which
// is why delimiters close the items and the sequence. One item without elements takes 24 bytes:
// item tag, item delimiter and sequence delimiter, 8 each. A null entry is written as such an
// empty item.
void EncodeItems(CodecService& codec, VR* vr, Buffer& output, NestedEncode encode) {
  if (vr->Group == 0x7FE0 && vr->Element == 0x0010) {
    codec.EncapsulatedPixelData_Encode(vr->SQObjects, output);
    return;
  }
  for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) {
    WriteTagLength(output, 0xFFFE, 0xE000, 0xFFFFFFFF);
    if (DICOMObject* item = vr->SQObjects->Get(i)) (codec.*encode)(item, output);
    WriteTagLength(output, 0xFFFE, 0xE00D, 0);
  }
  WriteTagLength(output, 0xFFFE, 0xE0DD, 0);
}
