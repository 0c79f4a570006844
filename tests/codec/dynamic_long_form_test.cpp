// UT through the dynamic (stored-file) codec: read and written in the long
// explicit form (reserved bytes and a 32-bit length) in both byte orders,
// with values that fit a 16-bit length and one that does not.
#include <gtest/gtest.h>

#include <string>

#include "ByteFixture.h"
#include "codec/CodecService.h"

using namespace fixture;

namespace {

// One body syntax in the forms the tests need: the UID put in group 0002, the byte order of the
// expected bytes, and the start mode handed to the encoder.
struct Order {
  const char* name;
  const char* syntax;
  ByteOrder order;
  int mode;
};
const Order Orders[] = {{"little", "1.2.840.10008.1.2.1", LittleEndian, 'e'},
                        {"big", "1.2.840.10008.1.2.2", BigEndian, 'f'}};

// The repeating alphabet shows misplaced bytes, not only a wrong length. 70000 does not fit 16
// bits: cut down it would read as 4464.
Bytes Value(uint32_t length) {
  Bytes v(length);
  for (uint32_t i = 0; i < length; ++i) v[i] = uint8_t('a' + i % 26);
  return v;
}

// Group 0002 in explicit little endian naming the syntax, then the data set in it.
Bytes Stream(const Order& o, const Bytes& text) {
  Bytes syntax = Text(o.syntax);
  if (syntax.size() % 2) syntax.push_back(0);
  // The IS element after UT is the probe: a reader taking the short form would see the two
  // reserved zero bytes as length 0 and continue from the wrong place.
  return Cat({ShortForm(0x0002, 0x0010, "UI", uint16_t(syntax.size())), syntax,
              ShortForm(0x0008, 0x0060, "CS", 2, o.order), Text("OT"),
              LongForm(0x0018, 0x9004, "UT", uint32_t(text.size()), o.order), text,
              ShortForm(0x0020, 0x0011, "IS", 2, o.order), Text("7 ")});
}

// The VR takes over the malloc block. Its type code packs the letters high byte first, 'U' (0x55)
// and 'T' (0x54) giving 0x5554.
VR* TextElement(const Bytes& text) {
  void* block = std::malloc(text.size());
  std::memcpy(block, text.data(), text.size());
  VR* vr = new VR(0x0018, 0x9004, uint32_t(text.size()), block, true);
  vr->TypeCode = uint16_t('U' << 8 | 'T');
  return vr;
}

}  // namespace

TEST(DynamicLongForm, UTIsReadInTheLongForm) {
  for (const Order& o : Orders) {
    for (uint32_t length : {4u, 70000u}) {
      SCOPED_TRACE(::testing::Message() << o.name << " " << length);
      Bytes text = Value(length);
      auto input = Input(Stream(o, text));
      CodecService codec;
      DICOMDataObject object;
      // The start mode is 'e' for both orders, as Stream writes group 0002 in explicit little
      // endian; big endian is reached through the UID.
      ASSERT_TRUE(codec.Dynamic_Parse(*input, &object, 'e'));
      VR* ut = object.FindVR(0x0018, 0x9004);
      ASSERT_NE(ut, nullptr);
      EXPECT_EQ(ut->TypeCode, uint16_t('U' << 8 | 'T'));
      ASSERT_EQ(ut->Length, length);
      EXPECT_TRUE(std::equal(text.begin(), text.end(), static_cast<uint8_t*>(ut->Data)));
      VR* after = object.FindVR(0x0020, 0x0011);
      ASSERT_NE(after, nullptr) << "the element after UT was lost";
      EXPECT_EQ(std::string(static_cast<char*>(after->Data), after->Length), "7 ");
    }
  }
}

TEST(DynamicLongForm, UTIsWrittenInTheLongForm) {
  for (const Order& o : Orders) {
    for (uint32_t length : {4u, 70000u}) {
      SCOPED_TRACE(::testing::Message() << o.name << " " << length);
      Bytes text = Value(length);
      DICOMDataObject object;
      object.Push(TextElement(text));
      Capture out;
      CodecService codec;
      ASSERT_TRUE(codec.Dynamic_Encode(&object, out, o.mode));
      Bytes expected = Cat({LongForm(0x0018, 0x9004, "UT", length, o.order), text});
      const Bytes& wire = out.Take();
      ASSERT_GE(wire.size(), expected.size());
      // Compares only the end of the output, so bytes written ahead of the element, such as a
      // group length, do not matter. The size check above keeps the subtraction inside the buffer.
      EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wire.end() - long(expected.size())));
    }
  }
}
