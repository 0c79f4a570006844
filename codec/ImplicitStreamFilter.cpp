#include "codec/ImplicitStreamFilter.h"

#include "codec/ParseSupport.h"

namespace {

constexpr uint32_t Undefined = 0xFFFFFFFF;
constexpr uint16_t ItemGroup = 0xFFFE;
constexpr uint16_t ItemTag = 0xE000, ItemEnd = 0xE00D, SequenceEnd = 0xE0DD;

uint16_t Little16(const unsigned char* at) { return uint16_t(at[0] | at[1] << 8); }
uint32_t Little32(const unsigned char* at) {
  return uint32_t(at[0]) | uint32_t(at[1]) << 8 | uint32_t(at[2]) << 16 | uint32_t(at[3]) << 24;
}

}  // namespace

void ImplicitStreamFilter::PutHeader(uint16_t group, uint16_t element, uint32_t length) {
  if (DroppedFrom) return;
  unsigned char out[8] = {uint8_t(group),  uint8_t(group >> 8),  uint8_t(element),       uint8_t(element >> 8),
                          uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  Sink.Put(out, sizeof out);
}

bool ImplicitStreamFilter::Feed(const unsigned char* data, size_t size) {
  while (size > 0) {
    if (Ended) return false;  // bytes after a top-level delimiter belong to no element: refused, as Read refuses them
    if (ValueLeft > 0) {
      size_t n = ValueLeft < size ? size_t(ValueLeft) : size;
      if (!Dropping && !DroppedFrom) Sink.Put(data, n);
      data += n;
      size -= n;
      ValueLeft -= n;
      Offset += n;
      if (ValueLeft > 0) continue;
      if (PadAfter && !DroppedFrom) Sink.Put(reinterpret_cast<const unsigned char*>(""), 1);
      PadAfter = false;
      if (!CloseFinishedItems()) return false;
      continue;
    }
    size_t n = sizeof Header - HeaderFill < size ? sizeof Header - HeaderFill : size;
    for (size_t i = 0; i < n; ++i) Header[HeaderFill + i] = data[i];
    HeaderFill += n;
    data += n;
    size -= n;
    Offset += n;
    if (HeaderFill < sizeof Header) continue;
    // a header across the end of its item is cut short there, as the decoder reads the item's block
    if (Offset > Limit() || !TakeHeader()) return false;
    if (ValueLeft == 0 && !CloseFinishedItems()) return false;
  }
  return true;
}

bool ImplicitStreamFilter::StartValue(uint64_t length, bool dropping) {
  if (Offset + length > Limit()) return false;  // the value does not fit in its item
  ValueLeft = length;
  Dropping = dropping;
  return true;
}

bool ImplicitStreamFilter::OpenLevel(Level kind, uint64_t limit) {
  // pixel data fragments are no nested parse: they do not count towards the depth
  if (kind != Level::Fragments && Levels.size() >= MaxNestingDepth) return false;
  Levels.push_back({kind, limit});
  return true;
}

void ImplicitStreamFilter::CloseLevel(uint16_t delimiter) {
  PutHeader(ItemGroup, delimiter, 0);
  if (Levels.size() == DroppedFrom) DroppedFrom = 0;  // the element left out ends here
  Levels.pop_back();
}

bool ImplicitStreamFilter::CloseFinishedItems() {
  // defined-length items that end here go out with their delimiter; a
  // sequence or item still open where its item ends lacks its delimiter
  while (!Levels.empty() && Offset == Levels.back().Limit) {
    if (Levels.back().Kind != Level::DefinedItem) return false;
    CloseLevel(ItemEnd);
  }
  return true;
}

bool ImplicitStreamFilter::TakeHeader() {
  HeaderFill = 0;
  const uint16_t group = Little16(Header), element = Little16(Header + 2);
  const uint32_t length = Little32(Header + 4);
  if (Levels.empty()) {
    if (group != ItemGroup) return OpenElement(group, element, length);
    if (element != SequenceEnd && element != ItemEnd) return false;  // an item outside a sequence
    Ended = true;  // the decoder stops at a delimiter of the top level
    return true;
  }
  switch (Levels.back().Kind) {
    case Level::Fragments:
      return TakeFragmentHeader(group, element, length);
    case Level::Items:
      if (group == ItemGroup && element == SequenceEnd) {
        CloseLevel(SequenceEnd);
        return true;
      }
      if (group != ItemGroup || element != ItemTag) return false;  // a sequence holds items only
      PutHeader(ItemGroup, ItemTag, Undefined);
      if (length == Undefined) return OpenLevel(Level::ItemContent, Limit());
      // a defined-length item goes out with undefined length and a delimiter
      if ((length & 1) || Offset + length > Limit()) return false;
      return OpenLevel(Level::DefinedItem, Offset + length);
    case Level::ItemContent:
    case Level::DefinedItem:
      if (group != ItemGroup) return OpenElement(group, element, length);
      if (element != ItemEnd) return false;  // an item in an item, a sequence delimiter closing an item
      // a defined-length item ends where its length says; a delimiter before that is refused
      if (Levels.back().Kind == Level::DefinedItem && Offset != Levels.back().Limit) return false;
      CloseLevel(ItemEnd);
      return true;
  }
  return false;
}

bool ImplicitStreamFilter::TakeFragmentHeader(uint16_t group, uint16_t element, uint32_t length) {
  if (group == ItemGroup && element == SequenceEnd) {
    CloseLevel(SequenceEnd);
    return true;
  }
  if (length == Undefined) return false;
  if (group != ItemGroup || element != ItemTag)  // anything but a fragment is read and left out
    return StartValue(uint64_t(length) + (length & 1), true);
  // an odd fragment is read as stated and goes out with a zero pad
  PutHeader(group, element, length + (length & 1));
  PadAfter = (length & 1) != 0;
  return StartValue(length, false);
}

bool ImplicitStreamFilter::OpenElement(uint16_t group, uint16_t element, uint32_t length) {
  // group lengths are rebuilt by the receiver, and the file meta group belongs to files
  const bool leftOut = (element == 0x0000 && group != 0x0000) || (group == 0x0002 && Levels.empty());
  if (length == Undefined) {
    const bool pixelData = group == 0x7FE0 && element == 0x0010;
    if (!OpenLevel(pixelData ? Level::Fragments : Level::Items, Limit())) return false;
    // the encoder leaves such an element out with all its items
    if (leftOut && !DroppedFrom) DroppedFrom = Levels.size();
    PutHeader(group, element, length);
    return true;
  }
  // an odd value is read with the byte after it as its pad, as the decoder reads it
  if (!StartValue(uint64_t(length) + (length & 1), leftOut)) return false;
  if (!leftOut) PutHeader(group, element, length + (length & 1));
  return true;
}

bool ImplicitStreamFilter::AtEnd() const {
  return Ended || (Levels.empty() && HeaderFill == 0 && ValueLeft == 0);
}
