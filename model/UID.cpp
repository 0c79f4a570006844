/*
 * Writes and compares short texts in a fixed 65-byte buffer; each write caps the length at 64 and
 * leaves zeros behind it, so strcmp finds a terminator.
 */
#include "model/UID.h"

#include <cstring>

void UID::Set(const char* text) {
  if (!text) return;
  std::memset(Value, 0, sizeof Value);
  std::size_t n = std::strlen(text);
  if (n > 64) n = 64;
  std::memcpy(Value, text, n);
  Length = static_cast<uint32_t>(n);
}

void UID::SetBytes(const char* bytes, uint32_t count) {
  std::memset(Value, 0, sizeof Value);
  if (count > 64) count = 64;
  if (count) std::memcpy(Value, bytes, count);
  // Zeros inside count are included: four bytes holding 1.2 and a zero give Length 4, yet equal
  // the text 1.2.
  Length = count;
}

UID& UID::operator=(const UID& other) {
  if (this == &other) return *this;
  Length = other.Length > 64 ? 64 : other.Length;
  std::memcpy(Value, other.Value, 64);
  std::memset(Value + Length, 0, sizeof Value - Length);
  return *this;
}

bool UID::operator==(const UID& other) const { return std::strcmp(Value, other.Value) == 0; }

bool UID::operator==(const char* text) const { return text && std::strcmp(Value, text) == 0; }
