/*
 * Builds, refills and releases data elements, and reads their text back. The factories at the end
 * go through the allocating constructor, which rounds the size up to even, and then fill the
 * block. ReAlloc and TakeValue first drop the old value and nested items through ReleaseValue, as
 * the destructor does. Data and Length change together, so a failed allocation leaves an element
 * with a null Data and Length 0.
 */
#include "model/VR.h"

#include <cstdlib>
#include <cstring>
#include <new>

#include "model/DICOMObject.h"
#include "model/ReportError.h"

namespace {
// The even size of a value, or false when it does not fit 32 bits (0xFFFFFFFF).
bool RoundUpEven(uint32_t length, uint32_t& rounded) {
  if (length == 0xFFFFFFFFu) return false;
  // Adding the lowest bit turns 5 into 6 and leaves 6 alone; 0xFFFFFFFF would wrap to 0.
  rounded = length + (length & 1u);
  return true;
}
}  // namespace

VR::VR(uint16_t group, uint16_t element, uint32_t length, bool allocate)
    : Group(group), Element(element) {
  uint32_t rounded = 0;
  if (!RoundUpEven(length, rounded)) {
    // Undefined length stays as it came; it cannot be rounded or allocated.
    if (!allocate) {
      Length = length;
      return;
    }
    ReportError(1, "VR: out of memory allocating %d bytes\n", static_cast<int>(length));
    return;
  }
  if (!allocate || rounded == 0) {
    Length = rounded;
    return;
  }
  Data = std::malloc(rounded);
  if (!Data) {
    ReportError(1, "VR: out of memory allocating %d bytes\n", static_cast<int>(rounded));
    return;  // no value: Length stays 0
  }
  Length = rounded;
  // For length 5 this clears index 5; the bytes before it stay uninitialised until the caller
  // fills them.
  if (length & 1u) static_cast<unsigned char*>(Data)[rounded - 1] = 0;
}

VR::VR(uint16_t group, uint16_t element, uint32_t length, void* data, bool ownsData)
    : Group(group), Element(element), Length(length), Data(data), OwnsData(ownsData ? 1 : 0) {}

VR::~VR() { ReleaseValue(); }

void VR::ReleaseValue() {
  if (OwnsData && Data) std::free(Data);
  Data = nullptr;
  Length = 0;
  OwnsData = 0;
  if (SQObjects) {
    // The loop ends because each round shortens the array; an item leaves it before being deleted.
    while (SQObjects->GetSize()) {
      DICOMObject* item = SQObjects->Get(0);
      SQObjects->RemoveAt(0);
      delete item;
    }
    delete SQObjects;
    SQObjects = nullptr;
  }
}

bool VR::ReAlloc(uint32_t size) {
  ReleaseValue();
  // ReleaseValue cleared the flag; without this the new block would never be freed.
  OwnsData = 1;
  uint32_t rounded = 0;
  if (!RoundUpEven(size, rounded)) {
    ReportError(1, "VR:ReAlloc out of memory allocating %d bytes\n", static_cast<int>(size));
    return false;
  }
  // Size 0 succeeds with Data still null, so true alone does not promise a block.
  if (rounded == 0) return true;
  Data = std::malloc(rounded);
  if (!Data) {
    ReportError(1, "VR:ReAlloc out of memory allocating %d bytes\n", static_cast<int>(rounded));
    return false;
  }
  Length = rounded;
  return true;
}

void VR::TakeValue(void* block, uint32_t length) {
  // An owned old value is freed here, so block must not be that same value.
  ReleaseValue();
  Data = block;
  Length = length;
  OwnsData = 1;
}

VR* NewUInt16VR(uint16_t group, uint16_t element, uint16_t value) {
  VR* vr = new (std::nothrow) VR(group, element, 2, true);
  if (vr && vr->Data) {
    auto* p = static_cast<unsigned char*>(vr->Data);
    // Shifts give the same order on any host: 0x0102 is stored as 02 01.
    p[0] = static_cast<unsigned char>(value);
    p[1] = static_cast<unsigned char>(value >> 8);
  }
  return vr;
}

namespace {

// An owned copy of length bytes of text, rounded up to even with pad.
VR* NewPaddedVR(uint16_t group, uint16_t element, const char* text, unsigned char pad) {
  uint32_t length = text ? static_cast<uint32_t>(std::strlen(text)) : 0;
  VR* vr = new (std::nothrow) VR(group, element, length, true);
  if (!vr) return nullptr;
  // An empty text has no block either, so only a non-zero length marks a failure.
  if (length && !vr->Data) {  // the allocation was reported
    delete vr;
    return nullptr;
  }
  if (length) {
    std::memcpy(vr->Data, text, length);
    // Replaces the constructor's zero pad; an odd length is itself the index of the last byte.
    if (length & 1) static_cast<unsigned char*>(vr->Data)[length] = pad;
  }
  return vr;
}

}  // namespace

VR* NewUIDVR(uint16_t group, uint16_t element, const char* uid) {
  VR* vr = NewPaddedVR(group, element, uid, 0x00);
  if (vr) vr->TypeCode = TypeCodeOf("UI");
  return vr;
}

VR* NewTextVR(uint16_t group, uint16_t element, const char* text, const char* letters) {
  VR* vr = NewPaddedVR(group, element, text, ' ');
  // Fewer than two letters leave TypeCode 0; LO gives 0x4C4F.
  if (vr && letters && letters[0] && letters[1]) vr->TypeCode = TypeCodeOf(letters);
  return vr;
}

std::string TextOf(const VR* vr) {
  if (!vr || !vr->Data || !vr->Length) return std::string();
  const char* text = static_cast<const char*>(vr->Data);
  // Length bounds the scan because the value need not hold a terminator.
  size_t end = 0;
  while (end < vr->Length && text[end] != '\0') ++end;
  size_t begin = 0;
  while (begin < end && text[begin] == ' ') ++begin;
  while (end > begin && text[end - 1] == ' ') --end;
  return std::string(text + begin, end - begin);
}
