#pragma once
#include <cstdint>

/// A fixed text of at most 64 characters, zero-filled beyond its length.
/// Used for every UID and for other short texts of the protocol. A plain
/// value: copies are independent, and it owns nothing.
class UID {
 public:
  uint32_t Length = 0;
  char Value[65] = {};

  UID() = default;
  UID(const char* text) { Set(text); }  // NOLINT: built from literals everywhere
  UID(const UID& other) { *this = other; }
  UID& operator=(const UID& other);
  UID& operator=(const char* text) {
    Set(text);
    return *this;
  }

  /// Copies at most the first 64 characters; a null text changes nothing.
  void Set(const char* text);
  /// Copies count bytes (at most 64) as the text; used by the PDU decoders.
  void SetBytes(const char* bytes, uint32_t count);
  const char* GetBuffer() const { return Value; }
  uint32_t GetSize() const { return Length; }
  bool operator==(const UID& other) const;
  bool operator==(const char* text) const;
};
