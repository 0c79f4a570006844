#include "codec/ImplicitStreamFilter.h"

#include <gtest/gtest.h>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"

using namespace fixture;

namespace {

class Collect : public ByteSink {
 public:
  Bytes Out;
  void Put(const unsigned char* data, size_t size) override { Out.insert(Out.end(), data, data + size); }
};

struct Filtered {
  bool Fed = true, AtEnd = false;
  Bytes Out;
};

// Feeds the bytes in pieces of at most step bytes.
Filtered Filter(const Bytes& in, size_t step) {
  Collect sink;
  ImplicitStreamFilter filter(sink);
  Filtered result;
  for (size_t at = 0; at < in.size() && result.Fed; at += step)
    result.Fed = filter.Feed(in.data() + at, std::min(step, in.size() - at));
  result.AtEnd = filter.AtEnd();
  result.Out = sink.Out;
  return result;
}

// What the whole-message path sends: the object decoded, then encoded
// without its file meta group.
class WithoutMeta : public DICOMObject {
 public:
  explicit WithoutMeta(DICOMObject& object) : Object(object) {}
  VR* Pop() override {
    while (VR* vr = Object.Pop()) {
      if (vr->Group != 0x0002) return vr;
      delete vr;
    }
    return nullptr;
  }
  DICOMObject& Object;
};

Bytes DecodedAndEncoded(const Bytes& in) {
  CodecService codec;
  auto input = Input(in);
  DICOMDataObject object;
  EXPECT_TRUE(codec.ImplicitLittleEndian_Parse(*input, &object));
  WithoutMeta view(object);
  Capture out;
  EXPECT_TRUE(codec.ImplicitLittleEndian_Encode(&view, out));
  return out.Take();
}

const Bytes Name = Cat({TagLength(0x0010, 0x0010, 8), Text("DOE^JOHN")});
const Bytes Pixels = [] {
  Bytes value(70000);
  for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i * 7);
  return Cat({TagLength(0x7FE0, 0x0010, uint32_t(value.size())), value});
}();

}  // namespace

// The streamed form equals the decoded object encoded again, however the
// bytes are split: group 0002 and group lengths left out, odd values padded,
// undefined-length sequences and items followed to their delimiters.
TEST(ImplicitStreamFilter, PassesWhatTheEncoderWouldWriteForAnySplit) {
  struct Case {
    const char* Name;
    Bytes In, Out;
  };
  const Bytes meta = Cat({TagLength(0x0002, 0x0000, 4), U32(26), TagLength(0x0002, 0x0010, 18),
                          Text("1.2.840.10008.1.2"), Bytes{0}});
  const Bytes sequence = Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), TagLength(0x0008, 0x0000, 4), U32(10),
                              TagLength(0x0008, 0x1150, 2), Text("A1"), ItemEnd(), Item(),
                              TagLength(0x0002, 0x0010, 2), Text("B2"), ItemEnd(), SequenceEnd()});
  const Bytes sequenceOut = Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), TagLength(0x0008, 0x1150, 2),
                                 Text("A1"), ItemEnd(), Item(), TagLength(0x0002, 0x0010, 2), Text("B2"), ItemEnd(),
                                 SequenceEnd()});
  const Case cases[] = {
      {"plain elements", Cat({Name, Pixels}), Cat({Name, Pixels})},
      {"file meta group and group lengths", Cat({meta, TagLength(0x0010, 0x0000, 4), U32(16), Name, Pixels}),
       Cat({Name, Pixels})},
      {"odd value read with the byte after it as its pad",
       Cat({Name, TagLength(0x0010, 0x0020, 5), Text("12345X"), Pixels}),
       Cat({Name, TagLength(0x0010, 0x0020, 6), Text("12345X"), Pixels})},
      {"empty value", Cat({Name, TagLength(0x0010, 0x0020, 0)}), Cat({Name, TagLength(0x0010, 0x0020, 0)})},
      {"undefined-length sequence, meta group kept inside items", Cat({sequence, Name, Pixels}),
       Cat({sequenceOut, Name, Pixels})},
      {"empty data set", {}, {}},
      {"group length of undefined length, left out with its items",
       Cat({TagLength(0x0008, 0x0000, 0xFFFFFFFF), Item(), TagLength(0x0008, 0x1150, 2), Text("A1"), ItemEnd(),
            SequenceEnd(), Name}),
       Name},
      {"file meta element of undefined length, left out with its items",
       Cat({TagLength(0x0002, 0x1000, 0xFFFFFFFF), Item(), TagLength(0x0002, 0x0010, 2), Text("B2"), ItemEnd(),
            SequenceEnd(), Name}),
       Name},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(DecodedAndEncoded(c.In), c.Out);
    for (size_t step : {size_t(1), size_t(3), size_t(8), size_t(4096), size_t(16384), c.In.size() + 1}) {
      SCOPED_TRACE(step);
      Filtered f = Filter(c.In, step);
      EXPECT_TRUE(f.Fed);
      EXPECT_TRUE(f.AtEnd);
      EXPECT_EQ(f.Out, c.Out);
    }
  }
}

// Defined-length items and sequences pass whole; a top-level delimiter ends
// the data set, and bytes after it are refused.
TEST(ImplicitStreamFilter, DefinedLengthContentPassesAndADelimiterEnds) {
  const Bytes item = Cat({TagLength(0x0008, 0x0000, 4), U32(10), TagLength(0x0008, 0x1150, 2), Text("A1")});
  const Bytes defined = Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(uint32_t(item.size())), item,
                             SequenceEnd()});
  Filtered f = Filter(Cat({defined, Name}), 5);
  EXPECT_TRUE(f.AtEnd);
  EXPECT_EQ(f.Out, Cat({defined, Name}));

  // a delimiter of the top level ends it: nothing may follow it
  f = Filter(Cat({Name, SequenceEnd()}), 2);
  EXPECT_TRUE(f.Fed);
  EXPECT_TRUE(f.AtEnd);
  EXPECT_EQ(f.Out, Name);
  f = Filter(Cat({Name, SequenceEnd(), Bytes{1, 2, 3}}), 2);
  EXPECT_FALSE(f.Fed) << "bytes after the delimiter are refused, as Read refuses them";
}

// A data set that stops inside an element, or holds what no data set holds,
// is not complete; nothing is put after the refusal.
TEST(ImplicitStreamFilter, TruncatedOrMalformedIsNotAWholeDataSet) {
  struct Case {
    const char* Name;
    Bytes In;
    bool Fed;
  };
  Bytes deep;
  for (int i = 0; i < 40; ++i) deep = Cat({deep, TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item()});
  const Case cases[] = {
      {"inside a value", Cat({Name, TagLength(0x7FE0, 0x0010, 100), Bytes(50)}), true},
      {"inside a header", Cat({Name, Bytes{0x10, 0x00, 0x20}}), true},
      {"sequence never closed", Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), Name, ItemEnd()}), true},
      {"element inside a sequence, not in an item", Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Name}), false},
      {"item delimiter closing a sequence", Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), ItemEnd()}), false},
      {"nesting too deep", deep, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Filtered f = Filter(c.In, 7);
    EXPECT_EQ(f.Fed, c.Fed);
    EXPECT_FALSE(f.AtEnd);
  }
}
