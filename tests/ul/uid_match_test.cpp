// Matching a UID from a message against a context's abstract syntax: only a
// trailing pad (NUL or blank) is dropped, nothing else of the text.
#include <gtest/gtest.h>

#include <string>

#include "ul/UIDMatch.h"

namespace {

UID Bytes(const std::string& text) {
  UID uid;
  uid.SetBytes(text.data(), static_cast<uint32_t>(text.size()));
  return uid;
}

TEST(UIDMatch, OnlyTrailingPadsAreIgnored) {
  struct Case {
    std::string a, b;
    bool same;
  } cases[] = {
      {"1.2.840.10008.1.1", "1.2.840.10008.1.1", true},
      {"1.2.840.10008.1.1", "1.2.840.10008.1.1 ", true},
      {"1.2.840.10008.1.1", std::string("1.2.840.10008.1.1\0", 18), true},
      {"1.2.840.10008.1.1 ", std::string("1.2.840.10008.1.1\0", 18), true},
      {"1.2.840.10008.1.1", "1.2.840.10008.1.1   ", true},
      {"1.2.840.10008.1.1", " 1.2.840.10008.1.1", false},
      {"1.2.840.10008.1.1", "1.2.840.10008.1.10", false},
      {"1.2.840.10008.1.1", "1.2.840.10008.1.", false},
      {"1.2.840.10008.1.1", "1.2.840.10008.1.1 2", false},
      {"", " ", true},
      {"", "1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("'" + c.a + "' vs '" + c.b + "'");
    EXPECT_EQ(SameUID(Bytes(c.a), Bytes(c.b)), c.same);
    EXPECT_EQ(SameUID(Bytes(c.b), Bytes(c.a)), c.same);
  }
  UID plain = WithoutPad(Bytes("1.2.840.10008.5.1.4.1.1.7 "));
  EXPECT_EQ(plain.Length, 25u);
  EXPECT_STREQ(plain.Value, "1.2.840.10008.5.1.4.1.1.7");
}

}  // namespace
