/*
 * Compares UIDs by text alone; copy and comparison share one length rule, so they agree.
 */
#include "ul/UIDMatch.h"

#include <cstring>

namespace {

uint32_t UnpaddedLength(const UID& uid) {
  // The cap keeps reads within 64 bytes. Blanks go after the NUL cut: "1.2", blank, NUL gives 3.
  uint32_t length = uid.Length < 64 ? uid.Length : 64;
  if (const void* nul = std::memchr(uid.Value, 0, length))
    length = static_cast<uint32_t>(static_cast<const char*>(nul) - uid.Value);
  while (length && uid.Value[length - 1] == ' ') --length;
  return length;
}

}  // namespace

UID WithoutPad(const UID& uid) {
  UID out;
  out.SetBytes(uid.Value, UnpaddedLength(uid));
  return out;
}

bool SameUID(const UID& a, const UID& b) {
  uint32_t length = UnpaddedLength(a);
  return length == UnpaddedLength(b) && std::memcmp(a.Value, b.Value, length) == 0;
}
