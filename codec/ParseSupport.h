#pragma once
#include <cstdint>

#include "codec/CodecService.h"

// Pieces of the element loop shared by the implicit, explicit and dynamic parsers and encoders.

/// Per-call parser state: the previous tag and the current group's length.
struct ParseState {
  uint16_t LastGroupSeen = 0;
  uint16_t LastElementSeen = 0;
  uint32_t GroupLengthLimit = 0xFFFFFFFF;
  /// LastGroupSeen * 65536 + LastElementSeen, the argument of most reports.
  uint32_t CurrentTag() const { return (uint32_t(LastGroupSeen) << 16) | LastElementSeen; }
};

/// Nested parses (items and sequences) allowed below one top-level call.
constexpr unsigned MaxNestingDepth = 64;

/// Counts one nested parse of a service for as long as it lives.
class NestingGuard {
 public:
  explicit NestingGuard(CodecService& codec) : codec_(codec) { ++codec_.NestingDepth; }
  ~NestingGuard() { --codec_.NestingDepth; }
  NestingGuard(const NestingGuard&) = delete;
  NestingGuard& operator=(const NestingGuard&) = delete;
  bool TooDeep() const { return codec_.NestingDepth > MaxNestingDepth; }

 private:
  CodecService& codec_;
};

/// Sets the level a nested parse runs at for as long as it lives.
class LevelGuard {
 public:
  LevelGuard(CodecService& codec, CodecService::ParseLevel level) : codec_(codec), saved_(codec.Level) {
    codec_.Level = level;
  }
  ~LevelGuard() { codec_.Level = saved_; }
  LevelGuard(const LevelGuard&) = delete;
  LevelGuard& operator=(const LevelGuard&) = delete;

 private:
  CodecService& codec_;
  CodecService::ParseLevel saved_;
};

/// Under strict grammar: false when a tag may not stand at the level being
/// parsed (an element or an item delimiter among a sequence's items, an item
/// or a sequence delimiter in an item or at the top, an unknown delimiter).
bool GrammarAllowsTag(const CodecService& codec, uint16_t group, uint16_t element);
/// Under strict grammar: false when the input ends inside an undefined-length
/// sequence or item (its delimiter missing).
bool GrammarAllowsEnd(const CodecService& codec);

/// A nested parse of items or of a sequence's items, through the virtual operations.
using NestedParse = bool (*)(CodecService& codec, Buffer& input, DICOMObject* target);
bool NestedImplicitParse(CodecService& codec, Buffer& input, DICOMObject* target);
bool NestedExplicitParse(CodecService& codec, Buffer& input, DICOMObject* target);

/// The value representations written with two reserved bytes and a 32-bit length.
bool IsLongFormVR(uint16_t code);

/// Items of an undefined-length UN element: implicit VR little endian whatever
/// the stream around them, which goes on in its own byte order afterwards.
bool NestedImplicitLittleParse(CodecService& codec, Buffer& input, DICOMObject* target);

/// Threads that large copies may use: the processors this process may run on,
/// capped at most; at least 1.
unsigned CopyThreads(unsigned most);

/// True when count bytes wait in the input, asking the medium with Fill as needed
/// (a file being loaded queues more of itself).
bool HaveInput(Buffer& input, uint32_t count);
/// True while the input has bytes left: queued ones, or for a file being loaded,
/// the rest of the file. The element loops run while this holds.
bool MoreInput(Buffer& input);
/// Header fields in the input's byte order; false when the input ends first.
bool ReadField16(Buffer& input, uint16_t& value);
bool ReadField32(Buffer& input, uint32_t& value);

/// Group order check; false when a handler took the report and the parse must stop.
bool CheckGroupOrder(const ParseState& state, uint16_t group, const char* report);
/// Notes a group change, checks and notes the element number; false as above.
bool CheckElementOrder(ParseState& state, uint16_t group, uint16_t element, const char* report);

/// The length reports for an odd length or one above the group's length (first
/// report text given); false when the parse must stop. Quiet and true otherwise.
bool CheckLength(const ParseState& state, uint32_t length, const char* firstReport);

/// Takes the next count input bytes as vr's value when the input holds them
/// as one block of their own (a large value gathered off the network); false
/// otherwise, nothing consumed.
bool AdoptValue(Buffer& input, VR* vr, uint32_t count);

/// Reads a value of length bytes, rounded up to even, into vr. The input must hold
/// them before anything is allocated; false when it ends first or memory fails.
bool ReadValue(Buffer& input, VR* vr, uint32_t length);
/// After a value was read: a (gggg,0000) value becomes the group's length limit.
void NoteGroupLength(ParseState& state, const VR* vr);

/// Pushes vr into target; a refused element is destroyed.
void PushOrDestroy(DICOMObject* target, VR* vr);

/// Runs a nested parse within the nesting bound; too deep reports code 2 and fails.
bool ParseNested(CodecService& codec, NestedParse nested, Buffer& input, DICOMObject* target,
                 const ParseState& state, CodecService::ParseLevel level);

/// What the element loop does after the group 0xFFFE branch.
enum class ItemStep { Next, End, Fail };
/// The group 0xFFFE branch (tag already read into vr, which it takes): a delimiter
/// ends the call, an item is parsed by nested and attached to the element pushed last.
ItemStep ParseItemBranch(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                         ParseState& state, const char* lengthReport, NestedParse nested);

/// An element of undefined length (takes vr): pushed with Length 0, then its pixel
/// data fragments or the items that follow it on the same input.
bool ParseUndefinedLengthElement(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                                 const ParseState& state, NestedParse nested);
/// A sequence of defined length (takes vr): its value is read, the element pushed
/// empty, and the items parsed from a memory buffer over the value.
bool ParseDefinedSequence(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                          uint32_t length, const ParseState& state, NestedParse nested);
/// Parses the rest of an element whose length is read (takes vr); false when the parse must stop.
/// With swap, a value read is turned from big-endian into the machine's order.
bool ParseElementValue(CodecService& codec, Buffer& input, DICOMObject* target, VR* vr,
                       uint32_t length, ParseState& state, const char* lengthReport,
                       NestedParse nested, bool swap = false);

/// Writes a tag and a 32-bit length in the output's byte order.
void WriteTagLength(Buffer& output, uint16_t group, uint16_t element, uint32_t length);
/// Writes the value bytes of vr and a pad byte when its length is odd.
void WriteValueBytes(Buffer& output, VR* vr);
/// Values from this size on are handed to the output buffer instead of copied.
constexpr uint32_t LargeValueSize = 1u << 20;
/// An encode operation of the service, called through the virtual function.
using NestedEncode = bool (CodecService::*)(DICOMObject* source, Buffer& output);
/// Writes the pixel data fragments or the items (each by encode) that follow an element.
void EncodeItems(CodecService& codec, VR* vr, Buffer& output, NestedEncode encode);
