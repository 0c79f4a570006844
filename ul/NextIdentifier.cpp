/*
 * Draws identifiers from one atomic counter shared by all callers.
 */
#include "ul/NextIdentifier.h"

std::atomic<uint32_t> NextIdentifier{1};

uint32_t DrawOddIdentifier() {
  uint32_t value = NextIdentifier.load();
  uint32_t used;
  // A failed exchange reloads value, so the odd number is worked out afresh: 4 yields 5 and leaves
  // 6.
  do {
    used = (value % 2 == 0) ? value + 1 : value;
  } while (!NextIdentifier.compare_exchange_weak(value, used + 1));
  return used;
}

uint32_t DrawPlainIdentifier() { return NextIdentifier.fetch_add(1); }
