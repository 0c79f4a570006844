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
      continue;
    }
    size_t n = sizeof Header - HeaderFill < size ? sizeof Header - HeaderFill : size;
    for (size_t i = 0; i < n; ++i) Header[HeaderFill + i] = data[i];
    HeaderFill += n;
    data += n;
    size -= n;
    if (HeaderFill == sizeof Header && !TakeHeader()) return false;
  }
  return true;
}

bool ImplicitStreamFilter::TakeHeader() {
  HeaderFill = 0;
  const uint16_t group = Little16(Header), element = Little16(Header + 2);
  const uint32_t length = Little32(Header + 4);
  const bool items = !Levels.empty() && Levels.back() == Level::Items;
  if (group == ItemGroup) {
    if (element == ItemTag && (items || Levels.empty())) {
      PutHeader(group, element, length);
      if (length == Undefined) {
        if (Levels.size() >= MaxNestingDepth) return false;
        Levels.push_back(Level::ItemContent);
      } else {
        ValueLeft = length;  // a defined-length item passes whole
        Dropping = false;
      }
      return true;
    }
    const bool closes = (element == SequenceEnd && items) || (element == ItemEnd && !items && !Levels.empty());
    if (closes) {
      PutHeader(group, element, 0);
      if (Levels.size() == DroppedFrom) DroppedFrom = 0;  // the element left out ends here
      Levels.pop_back();
      return true;
    }
    if (Levels.empty() && (element == SequenceEnd || element == ItemEnd)) {
      Ended = true;  // the decoder stops at a delimiter of the top level
      return true;
    }
    return false;
  }
  if (items) return false;  // a sequence holds items only
  return OpenElement(group, element, length);
}

bool ImplicitStreamFilter::OpenElement(uint16_t group, uint16_t element, uint32_t length) {
  // group lengths are rebuilt by the receiver, and the file meta group belongs to files
  const bool leftOut = (element == 0x0000 && group != 0x0000) || (group == 0x0002 && Levels.empty());
  if (length == Undefined) {
    if (Levels.size() >= MaxNestingDepth) return false;
    Levels.push_back(Level::Items);
    // the encoder leaves such an element out with all its items
    if (leftOut && !DroppedFrom) DroppedFrom = Levels.size();
    PutHeader(group, element, length);
    return true;
  }
  Dropping = leftOut;
  // an odd value is read with the byte after it as its pad, as the decoder reads it
  ValueLeft = uint64_t(length) + (length & 1);
  if (!Dropping) PutHeader(group, element, length + (length & 1));
  return true;
}

bool ImplicitStreamFilter::AtEnd() const {
  return Ended || (Levels.empty() && HeaderFill == 0 && ValueLeft == 0);
}
