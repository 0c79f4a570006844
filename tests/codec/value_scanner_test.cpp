// The value scanner places the values of an encoded data set as its bytes
// pass, in the three network encodings, however the bytes are cut.
#include "codec/ValueScanner.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"

using namespace fixture;

namespace {

struct Layout {
  Bytes stream;
  std::vector<std::pair<std::size_t, uint32_t>> values;  // offset and size of each value, in order
};

// Elements of both header forms, a sequence with an undefined-length item,
// delimiters, pixel data fragments, an odd length (read with its pad), a
// delimiter that claims a length, and a command group element.
Layout Sample(int mode) {
  ByteOrder order = mode == ExplicitBig ? BigEndian : LittleEndian;
  bool explicitVR = mode != ImplicitLittle;
  Layout out;
  auto add = [&](const Bytes& header, uint32_t size) {
    out.stream = Cat({out.stream, header});
    if (size) out.values.push_back({out.stream.size(), size});
    out.stream = Cat({out.stream, Bytes(size, 0x5A)});
  };
  auto element = [&](uint16_t g, uint16_t e, const char* letters, uint32_t length, bool longForm) {
    if (!explicitVR) return TagLength(g, e, length, order);
    return longForm ? LongForm(g, e, letters, length, order) : ShortForm(g, e, letters, uint16_t(length), order);
  };
  add(Cat({U16(0x0000, order), U16(0x0002, order), U32(4)}), 4);  // command group: little-endian length
  add(element(0x0008, 0x0016, "UI", 6, false), 6);
  add(element(0x0009, 0x1010, "OB", 300000, true), 300000);
  add(element(0x0009, 0x1011, "LO", 7, false), 8);
  add(element(0x0009, 0x1012, "UT", 0, true), 0);
  add(element(0x0040, 0xA730, "SQ", 0xFFFFFFFF, true), 0);
  add(Item(0xFFFFFFFF, order), 0);
  add(element(0x0009, 0x1020, "OW", 1000, true), 1000);
  add(ItemEnd(order), 0);
  add(TagLength(0xFFFE, 0xE0DD, 16, order), 0);  // a delimiter has no value, whatever it says
  add(element(0x7FE0, 0x0010, "OB", 0xFFFFFFFF, true), 0);
  add(Item(0, order), 0);
  add(Item(150001, order), 150001);  // a fragment is read as it stands
  add(SequenceEnd(order), 0);
  return out;
}

}  // namespace

TEST(ValueScanner, PlacesEveryValueInEachEncodingHoweverTheBytesAreCut) {
  for (int mode : {int(ImplicitLittle), int(ExplicitLittle), int(ExplicitBig)}) {
    Layout layout = Sample(mode);
    for (std::size_t cut : {std::size_t(1), std::size_t(3), std::size_t(4096), layout.stream.size()}) {
      SCOPED_TRACE(::testing::Message() << "mode " << char(mode) << ", pieces of " << cut);
      ValueScanner scanner;
      scanner.Start(mode);
      std::vector<std::pair<std::size_t, uint32_t>> seen;
      std::size_t at = 0;
      while (at < layout.stream.size()) {
        std::size_t piece = std::min({cut, layout.stream.size() - at, std::size_t(scanner.Left())});
        if (scanner.Where() == ValueScanner::Region::Value) {
          if (scanner.AtValueStart()) seen.push_back({at, scanner.ValueSize()});
          scanner.PassValue(uint32_t(piece));
        } else {
          scanner.TakeHeader(layout.stream.data() + at, uint32_t(piece));
        }
        at += piece;
      }
      EXPECT_EQ(seen, layout.values);
      EXPECT_EQ(scanner.Where(), ValueScanner::Region::Header);
    }
  }
}

TEST(ValueScanner, WithoutAKnownEncodingTheStreamIsOneRun) {
  ValueScanner scanner;
  scanner.Start(0);
  EXPECT_EQ(scanner.Where(), ValueScanner::Region::Header);
  EXPECT_EQ(scanner.Left(), 0xFFFFFFFFu);
}
