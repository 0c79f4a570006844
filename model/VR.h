#pragma once
#include <cstdint>
#include <string>

#include "model/Array.h"

class DICOMObject;

/// Two value representation letters as one code: first letter * 256 + second.
constexpr uint16_t TypeCodeOf(const char letters[3]) {
  return static_cast<uint16_t>((static_cast<unsigned char>(letters[0]) << 8) |
                               static_cast<unsigned char>(letters[1]));
}

/// One data element. Owns Data when OwnsData is set (blocks come from the
/// malloc family) and always owns SQObjects with every item in it. With
/// OwnsData cleared the element only refers to its value, which must outlive
/// it. Whoever holds the element (the caller, or the object it was pushed
/// into) destroys it; one thread at a time uses it.
class VR {
 public:
  uint16_t Group = 0;
  uint16_t Element = 0;
  uint32_t Length = 0;
  void* Data = nullptr;
  int OwnsData = 1;
  Array<DICOMObject*>* SQObjects = nullptr;
  uint16_t TypeCode = 0;

  VR() = default;
  /// Length rounded up to even; with allocate, a block of that size whose pad byte is 0.
  VR(uint16_t group, uint16_t element, uint32_t length, bool allocate);
  /// Takes the fields as given; the length is not rounded.
  VR(uint16_t group, uint16_t element, uint32_t length, void* data, bool ownsData);
  VR(const VR&) = delete;
  VR& operator=(const VR&) = delete;
  ~VR();

  /// Releases the value and items, then allocates size rounded up to even.
  bool ReAlloc(uint32_t size);
  /// Releases the value and items, then owns block (malloc family, length
  /// bytes, even) as its value.
  void TakeValue(void* block, uint32_t length);
  bool operator<(const VR& other) const {
    return Group < other.Group || (Group == other.Group && Element < other.Element);
  }

 private:
  void ReleaseValue();
};

/// A new element holding one 16-bit value stored least significant byte
/// first, as the tool stores the numbers it builds; null when memory is short.
/// The caller owns the element until it pushes it into an object.
VR* NewUInt16VR(uint16_t group, uint16_t element, uint16_t value);

/// A new "UI" element holding a copy of uid, padded with a 0x00 byte to an
/// even length; null when memory is short. The caller owns it until it pushes it.
VR* NewUIDVR(uint16_t group, uint16_t element, const char* uid);

/// A new element holding a copy of text, padded with a blank to an even
/// length, with the value representation letters given ("LO", "AE", ...;
/// null leaves TypeCode 0); null when memory is short. The caller owns it
/// until it pushes it.
VR* NewTextVR(uint16_t group, uint16_t element, const char* text, const char* letters = nullptr);

/// The text value of an element without its padding: the bytes up to the
/// first 0x00, without leading and trailing blanks. Empty for a null element
/// or one without a value. The element is only read.
std::string TextOf(const VR* vr);
