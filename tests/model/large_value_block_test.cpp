#include "model/LargeValueBlock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace {

// Differs from one 1 MB piece to the next, so a piece copied to the wrong
// place shows.
unsigned char Pattern(uint32_t i) { return static_cast<unsigned char>(i * 31u + (i >> 20)); }

// A grown block keeps exactly its used bytes, whether it was reallocated or
// moved in pieces by several threads (ragged last piece included), and all
// of its new room can be written.
TEST(LargeValueBlockTest, GrowBlockKeepsTheUsedBytes) {
  const uint32_t cases[] = {1000u, 4u << 20, (5u << 20) + 3};
  for (uint32_t used : cases) {
    SCOPED_TRACE(used);
    auto* block = static_cast<unsigned char*>(std::malloc(used));
    ASSERT_NE(block, nullptr);
    for (uint32_t i = 0; i < used; ++i) block[i] = Pattern(i);
    const uint32_t capacity = used * 2 + 1;
    auto* grown = static_cast<unsigned char*>(GrowBlock(block, used, capacity));
    ASSERT_NE(grown, nullptr);
    uint32_t wrong = 0;
    for (uint32_t i = 0; i < used; ++i) wrong += grown[i] != Pattern(i);
    EXPECT_EQ(wrong, 0u);
    for (uint32_t i = used; i < capacity; ++i) grown[i] = 1;
    std::free(grown);
  }
}

}  // namespace
