/*
 * Checks how a VR builds, owns, replaces and orders its value, and how the helper functions make
 * VRs from text and read text back. Every test runs in one fixture that clears the shared counter
 * and report list, then installs Capture as the global ErrorHandler. Ownership is judged by
 * counting destroyed sequence items, and failures by the code and format string that reach
 * Capture.
 */
#include "model/VR.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "model/DICOMObject.h"
#include "model/ReportError.h"

namespace {

int destroyedItems = 0;
// The count lives outside the item because it is read after the item is gone.
struct CountedItem : DICOMDataObject {
  ~CountedItem() override { ++destroyedItems; }
};

struct Report {
  int code;
  std::string format;
  int argument;
};
std::vector<Report> reports;
// ErrorHandler is a plain function pointer, so captured reports go to a file-level vector. The
// format is stored unexpanded, which is why tests compare text that still contains %d.
void Capture(int code, const char* format, int argument) {
  reports.push_back({code, format, argument});
}

class VRTest : public ::testing::Test {
 protected:
  void SetUp() override {
    destroyedItems = 0;
    reports.clear();
    ErrorHandler = Capture;
  }
  void TearDown() override { ErrorHandler = nullptr; }
};

// Gives vr a sequence of two items.
void AttachTwoItems(VR& vr) {
  // The VR takes over the array and its items, so callers delete neither. The pointer is
  // overwritten without a release, so vr must not hold a sequence yet.
  vr.SQObjects = new Array<DICOMObject*>;
  vr.SQObjects->Add(new CountedItem);
  auto* item = new CountedItem;
  item->Push(new VR(0x0008, 0x0100, 7, true));
  vr.SQObjects->Add(item);
}

TEST_F(VRTest, DefaultIsEmptyAndOwning) {
  VR vr;
  EXPECT_EQ(vr.Group, 0);
  EXPECT_EQ(vr.Element, 0);
  EXPECT_EQ(vr.Length, 0u);
  EXPECT_EQ(vr.Data, nullptr);
  EXPECT_EQ(vr.OwnsData, 1);
  EXPECT_EQ(vr.SQObjects, nullptr);
  EXPECT_EQ(vr.TypeCode, 0);
}

TEST_F(VRTest, AllocatingConstructorRoundsUpAndZeroesThePad) {
  struct Case {
    uint32_t length;
    bool allocate;
    uint32_t expectLength;
    bool expectData;
  };
  // Odd lengths grow by one even when nothing is allocated (5 becomes 6). 0xFFFFFFFE is already
  // even and stays as it is.
  const Case cases[] = {
      {3, true, 4, true}, {4, true, 4, true}, {0, true, 0, false},
      {5, false, 6, false}, {0, false, 0, false}, {0xFFFFFFFEu, false, 0xFFFFFFFEu, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    VR vr(0x0010, 0x0020, c.length, c.allocate);
    EXPECT_EQ(vr.Group, 0x0010);
    EXPECT_EQ(vr.Element, 0x0020);
    EXPECT_EQ(vr.Length, c.expectLength);
    EXPECT_EQ(vr.Data != nullptr, c.expectData);
    EXPECT_EQ(vr.OwnsData, 1);
    EXPECT_EQ(vr.TypeCode, 0);
    // Only an odd request has a pad byte: for 3 the Length is 4 and the pad is byte 3.
    if (c.expectData && (c.length & 1)) {
      EXPECT_EQ(static_cast<unsigned char*>(vr.Data)[vr.Length - 1], 0);
    }
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(VRTest, UndefinedLengthCannotBeRoundedOrAllocated) {
  VR kept(0x7FE0, 0x0010, 0xFFFFFFFFu, false);
  EXPECT_EQ(kept.Length, 0xFFFFFFFFu);  // no wrap to 0
  EXPECT_EQ(kept.Data, nullptr);
  EXPECT_TRUE(reports.empty());

  VR refused(0x7FE0, 0x0010, 0xFFFFFFFFu, true);
  EXPECT_EQ(refused.Length, 0u);  // never a length without data
  EXPECT_EQ(refused.Data, nullptr);
  // A constructor has no return value, so an allocation failure shows through this report and the
  // empty VR.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 1);
  EXPECT_EQ(reports[0].format, "VR: out of memory allocating %d bytes\n");
}

TEST_F(VRTest, BorrowedDataIsKeptAsGivenAndNeverReleased) {
  char text[5] = {'A', 'B', 'C', 'D', 'E'};  // on the stack: freeing it would be caught
  {
    VR vr(0x0010, 0x0010, 5, text, false);
    EXPECT_EQ(vr.Length, 5u);
    EXPECT_EQ(vr.Data, text);
    EXPECT_EQ(vr.OwnsData, 0);
  }
  EXPECT_EQ(text[0], 'A');
  // An owned block from malloc is released by the VR.
  VR owned(0x0010, 0x0010, 3, std::malloc(3), true);
  // A length given with a caller's block is not rounded, since the block has no room for a pad
  // byte.
  EXPECT_EQ(owned.Length, 3u);
}

TEST_F(VRTest, DestructorReleasesEverySequenceItem) {
  {
    VR vr(0x0008, 0x1115, 0, false);
    AttachTwoItems(vr);
  }
  EXPECT_EQ(destroyedItems, 2);
}

TEST_F(VRTest, ReAllocReplacesValueAndSequence) {
  VR vr(0x0008, 0x1115, 4, true);
  AttachTwoItems(vr);
  ASSERT_TRUE(vr.ReAlloc(7));
  EXPECT_EQ(destroyedItems, 2);
  EXPECT_EQ(vr.SQObjects, nullptr);
  EXPECT_EQ(vr.Length, 8u);
  ASSERT_NE(vr.Data, nullptr);
  EXPECT_EQ(vr.OwnsData, 1);
  std::memset(vr.Data, 0x41, 8);  // the whole rounded block is usable

  // A borrowed value is dropped, not freed, and the new block is owned.
  char text[2] = {'X', 'Y'};
  VR borrowed(0x0010, 0x0010, 2, text, false);
  // Size 0 succeeds with null Data, so callers must judge failure by the return value, not by the
  // pointer.
  ASSERT_TRUE(borrowed.ReAlloc(0));
  EXPECT_EQ(borrowed.Length, 0u);
  EXPECT_EQ(borrowed.Data, nullptr);
  EXPECT_EQ(borrowed.OwnsData, 1);
  EXPECT_TRUE(reports.empty());
}

TEST_F(VRTest, ReAllocOfAnUnroundableSizeFailsEmpty) {
  VR vr(0x0010, 0x0010, 6, true);
  EXPECT_FALSE(vr.ReAlloc(0xFFFFFFFFu));
  // The old 6-byte value is not kept when ReAlloc fails.
  EXPECT_EQ(vr.Length, 0u);
  EXPECT_EQ(vr.Data, nullptr);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].code, 1);
  EXPECT_EQ(reports[0].format, "VR:ReAlloc out of memory allocating %d bytes\n");
}

TEST_F(VRTest, OrderIsByGroupThenElementUnsigned) {
  // Ascending order, compared pair by pair. 0x8000 and 0xFFFE would be negative as signed 16-bit
  // numbers and sort before 0x0008.
  const uint16_t tags[][2] = {{0x0008, 0x0020}, {0x0008, 0x0030}, {0x0010, 0x0010},
                              {0x7FE0, 0x0010}, {0x8000, 0x0000}, {0xFFFE, 0xE000}};
  for (size_t i = 0; i + 1 < sizeof tags / sizeof tags[0]; ++i) {
    VR a(tags[i][0], tags[i][1], 0, false);
    VR b(tags[i + 1][0], tags[i + 1][1], 0, false);
    EXPECT_TRUE(a < b) << i;
    EXPECT_FALSE(b < a) << i;
    EXPECT_FALSE(a < a) << i;
  }
}

TEST_F(VRTest, TypeCodeOfLetters) {
  // The first letter is the high byte: 'U' is 0x55 and 'L' is 0x4C.
  EXPECT_EQ(TypeCodeOf("UL"), 0x554C);
  EXPECT_EQ(TypeCodeOf("SQ"), 0x5351);
  EXPECT_EQ(TypeCodeOf("OB"), 0x4F42);
}

TEST_F(VRTest, MakersPadToEvenWithTheRightByte) {
  struct Case {
    VR* made;
    // UIDs are padded with a NUL (25 characters become 26) and other text with a space (5 become
    // 6).
    const char* value;  // bytes expected, pad included
    uint32_t length;
    uint16_t typeCode;
  } cases[] = {
      {NewUIDVR(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7"), "1.2.840.10008.5.1.4.1.1.7\0", 26, TypeCodeOf("UI")},
      {NewUIDVR(0x0000, 0x0002, "1.2.3.4"), "1.2.3.4\0", 8, TypeCodeOf("UI")},
      {NewTextVR(0x0010, 0x0020, "12345", "LO"), "12345 ", 6, TypeCodeOf("LO")},
      {NewTextVR(0x0008, 0x0060, "OT"), "OT", 2, 0},
      {NewTextVR(0x0010, 0x0010, ""), "", 0, 0},
      {NewUIDVR(0x0008, 0x0018, nullptr), "", 0, TypeCodeOf("UI")},
  };
  for (Case& c : cases) {
    ASSERT_NE(c.made, nullptr);
    SCOPED_TRACE(c.value);
    EXPECT_EQ(c.made->Length, c.length);
    EXPECT_EQ(c.made->OwnsData, 1);
    EXPECT_EQ(c.made->TypeCode, c.typeCode);
    if (c.length) {
      // Compared as raw bytes because a string comparison would stop at the NUL pad.
      EXPECT_EQ(std::memcmp(c.made->Data, c.value, c.length), 0);
    }
    delete c.made;
  }
  EXPECT_TRUE(reports.empty());
}

TEST_F(VRTest, TextOfDropsThePaddingOnly) {
  struct Case {
    // Text ends at the first NUL, then blanks are dropped at both ends while inner ones stay: "A B
    // " gives "A B".
    const char* bytes;
    uint32_t length;
    const char* text;
  } cases[] = {
      {"1.2.3.4\0", 8, "1.2.3.4"},     {"12345 ", 6, "12345"},   {"  Doe^Jo  ", 10, "Doe^Jo"},
      {"A B ", 4, "A B"},              {"    ", 4, ""},          {"AB\0\0CD", 6, "AB"},
      {"ABCD", 4, "ABCD"},
  };
  for (const Case& c : cases) {
    // Passing false for ownership keeps the VR from freeing a string literal.
    VR vr(0x0010, 0x0010, c.length, const_cast<char*>(c.bytes), false);
    EXPECT_EQ(TextOf(&vr), c.text) << c.bytes;
  }
  VR empty(0x0010, 0x0010, 0, false);
  EXPECT_EQ(TextOf(&empty), "");
  EXPECT_EQ(TextOf(nullptr), "");
}

}  // namespace
