// Inputs the fuzz targets found, cut down to the bytes that showed each fault.
#include <gtest/gtest.h>

#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

const std::string Verification = "1.2.840.10008.1.1";
const std::string Implicit = "1.2.840.10008.1.2";

}  // namespace

// A presentation context whose item length (0xFFFF) runs past the bytes that
// follow it took an empty transfer syntax for every 4 missing bytes: 16 000
// records that were never sent. Decoding stops where the bytes end.
TEST(FuzzRegression, ContextLengthPastTheEndAddsNoPhantomSyntaxes) {
  Bytes body = Cat({{0x00}, U16(0xFFFF), {1, 0, 0, 0}, UidItem(0x30, Verification), UidItem(0x40, Implicit)});
  ScriptBuffer in;
  in.InEndian = BigEndian;
  in.Feed(body);
  PresentationContext context;
  EXPECT_FALSE(context.DecodeFrom(in));
  ASSERT_EQ(context.TrnSyntax.GetSize(), 1u);
  EXPECT_TRUE(context.TrnSyntax.Get(0).UIDValue == Implicit.c_str());

  // inside a whole request the same item takes what follows it in the PDU and no more
  Bytes items = Cat({UidItem(0x10, "1.2.840.10008.3.1.1.1"),
                     Cat({{0x20, 0}, U16(0xFFFF), {1, 0, 0, 0}, UidItem(0x30, Verification), UidItem(0x40, Implicit)}),
                     UserInfo(16384, "1.2.3", "V")});
  ScriptService acceptor;
  acceptor.Feed(Cat({PDU(0x01, Cat({AssociateHeader("A", "B"), items})), {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0}}));
  uint8_t type = 0;
  ASSERT_TRUE(acceptor.ReadBytes(&type, 1));
  EXPECT_FALSE(acceptor.Request().DecodeFrom(acceptor));
  ASSERT_EQ(acceptor.Request().ProposedContexts.GetSize(), 1u);
  EXPECT_LE(acceptor.Request().ProposedContexts.Get(0).TrnSyntax.GetSize(), items.size() / 4);
  EXPECT_EQ(acceptor.Unread(), 10u) << "the next PDU is untouched";
}

namespace {

// A script that counts how often the decoder asks its medium for bytes.
class CountingScript : public ScriptBuffer {
 public:
  int Reads = 0;
  int ReadRaw(char* data, uint32_t max) override {
    ++Reads;
    return ScriptBuffer::ReadRaw(data, max);
  }
};

}  // namespace

// A user information item of length 0xFFFF whose bytes end after its header
// went on asking the medium for 16 383 sub-items that never came (each time a
// failed read), which made one short hostile request cost milliseconds of
// work. Decoding stops at the end of the input, as for a presentation context.
TEST(FuzzRegression, ItemLengthsPastTheEndStopAtTheEndOfTheInput) {
  struct Case {
    const char* name;
    Bytes body;  // after the item's type byte
    bool userInformation;
  } cases[] = {
      {"user information", Cat({{0x00}, U16(0xFFFF), Item(0x51, U32(16384))}), true},
      {"user information, header only", Cat({{0x00}, U16(0xFFFF)}), true},
      {"presentation context", Cat({{0x00}, U16(0xFFFF), {1, 0, 0, 0}, UidItem(0x30, Verification)}), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CountingScript in;
    in.InEndian = BigEndian;
    in.Feed(c.body);
    bool ok = true;
    if (c.userInformation) {
      UserInformation info;
      ok = info.DecodeFrom(in);
    } else {
      PresentationContext context;
      ok = context.DecodeFrom(in);
    }
    EXPECT_FALSE(ok);
    EXPECT_LT(in.Reads, 16) << "the decoder kept reading after the input ended";
  }
}
