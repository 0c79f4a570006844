/*
 * Checks that a filter rewriting an implicit little endian data set as its bytes arrive gives the
 * same result as decoding the whole message and encoding it again. Filter feeds the input in
 * pieces and collects what reaches the sink, while DecodedAndEncoded takes the same bytes through
 * CodecService as the reference. Accepted inputs must match the expected bytes on both paths.
 * Refused inputs must fail on both, and the filter's two flags tell a malformed element from data
 * that merely stop.
 */
#include "codec/ImplicitStreamFilter.h"

#include <gtest/gtest.h>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"

using namespace fixture;

namespace {

// Appends each piece in the order it is put, so the number and size of the filter's calls do not
// affect the comparison.
class Collect : public ByteSink {
 public:
  Bytes Out;
  void Put(const unsigned char* data, size_t size) override { Out.insert(Out.end(), data, data + size); }
};

// Fed turns false when a piece is refused; AtEnd tells whether the data set was complete after the
// last piece. Fed starts true because an empty input never enters the feeding loop.
struct Filtered {
  bool Fed = true, AtEnd = false;
  Bytes Out;
};

// Feeds the bytes in pieces of at most step bytes.
Filtered Filter(const Bytes& in, size_t step) {
  // The filter writes into the sink on every Feed, so the sink is declared first and outlives it.
  Collect sink;
  ImplicitStreamFilter filter(sink);
  Filtered result;
  // Stops at the first refused piece. The last piece is cut to what remains: 20 bytes in steps of
  // 8 go as 8, 8 and 4.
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
  // A popped element belongs to the caller, so the ones skipped are deleted here. Just the top
  // level is filtered: group 0002 inside a sequence item passes, as the filter must also let it.
  VR* Pop() override {
    while (VR* vr = Object.Pop()) {
      if (vr->Group != 0x0002) return vr;
      delete vr;
    }
    return nullptr;
  }
  DICOMObject& Object;
};

// Decoded as a message is (strict sequence grammar, nothing left over);
// false when refused.
bool Decodes(const Bytes& in, DICOMDataObject& object) {
  CodecService codec;
  codec.SetStrictGrammar(true);
  auto input = Input(in);
  // The parse also succeeds when a top-level delimiter ends it early, so the unread byte count has
  // to be checked as well.
  return codec.ImplicitLittleEndian_Parse(*input, &object) && input->InSize == 0;
}

Bytes DecodedAndEncoded(const Bytes& in) {
  CodecService codec;
  DICOMDataObject object;
  EXPECT_TRUE(Decodes(in, object));
  WithoutMeta view(object);
  Capture out;
  EXPECT_TRUE(codec.ImplicitLittleEndian_Encode(&view, out));
  return out.Take();
}

// 16 bytes, 8 of header and 8 of value; the item lengths in the cases below count on this.
const Bytes Name = Cat({TagLength(0x0010, 0x0010, 8), Text("DOE^JOHN")});
// At 70000 bytes the value is larger than the largest fixed step, 16384, so it spans several
// pieces. The changing pattern makes a lost or repeated byte show.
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
  // The group length 26 is the 8-byte header plus 18 value bytes: 17 characters of UID and a zero
  // pad.
  const Bytes meta = Cat({TagLength(0x0002, 0x0000, 4), U32(26), TagLength(0x0002, 0x0010, 18),
                          Text("1.2.840.10008.1.2"), Bytes{0}});
  // The first item holds a group length, to be dropped; the second holds a group 0002 element, to
  // be kept because it is not at the top level.
  const Bytes sequence = Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), TagLength(0x0008, 0x0000, 4), U32(10),
                              TagLength(0x0008, 0x1150, 2), Text("A1"), ItemEnd(), Item(),
                              TagLength(0x0002, 0x0010, 2), Text("B2"), ItemEnd(), SequenceEnd()});
  const Bytes sequenceOut = Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), TagLength(0x0008, 0x1150, 2),
                                 Text("A1"), ItemEnd(), Item(), TagLength(0x0002, 0x0010, 2), Text("B2"), ItemEnd(),
                                 SequenceEnd()});
  // Item lengths count whole elements with their pads. Item(22) is a 12-byte group length and a
  // 10-byte element. Item(42) is a sequence header 8, an item header 8, its content 10, and two
  // delimiters of 8. An odd element value takes the next input byte as its pad, but an odd
  // fragment does not: Item(3) with abc is followed directly by the next header, and a zero is
  // added on output.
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
      {"defined-length item: undefined length and a delimiter, its group length left out",
       Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(22), TagLength(0x0008, 0x0000, 4), U32(10),
            TagLength(0x0008, 0x1150, 2), Text("A1"), Item(0), SequenceEnd(), Name}),
       Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), TagLength(0x0008, 0x1150, 2), Text("A1"), ItemEnd(),
            Item(), ItemEnd(), SequenceEnd(), Name})},
      {"defined-length item ending in its delimiter, with a sequence inside",
       Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(42), TagLength(0x0008, 0x1140, 0xFFFFFFFF), Item(10),
            TagLength(0x0010, 0x0020, 1), Text("7X"), SequenceEnd(), ItemEnd(), SequenceEnd()}),
       Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), TagLength(0x0008, 0x1140, 0xFFFFFFFF), Item(),
            TagLength(0x0010, 0x0020, 2), Text("7X"), ItemEnd(), SequenceEnd(), ItemEnd(), SequenceEnd()})},
      {"pixel data fragments pass, an odd one padded, anything else among them left out",
       Cat({Name, TagLength(0x7FE0, 0x0010, 0xFFFFFFFF), Item(0), Item(3), Text("abc"), TagLength(0x0008, 0x0001, 3),
            Text("xyz!"), Item(2), Text("de"), SequenceEnd()}),
       Cat({Name, TagLength(0x7FE0, 0x0010, 0xFFFFFFFF), Item(0), Item(4), Text("abc"), Bytes{0}, Item(2), Text("de"),
            SequenceEnd()})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The reference path is checked first, so the expected bytes are themselves held to what the
    // codec writes.
    EXPECT_EQ(DecodedAndEncoded(c.In), c.Out);
    // Step 1 splits every header, 3 drifts across the 8-byte headers, 8 matches their size, the
    // larger ones split the pixel value, and size plus one passes everything at once.
    for (size_t step : {size_t(1), size_t(3), size_t(8), size_t(4096), size_t(16384), c.In.size() + 1}) {
      SCOPED_TRACE(step);
      Filtered f = Filter(c.In, step);
      EXPECT_TRUE(f.Fed);
      EXPECT_TRUE(f.AtEnd);
      EXPECT_EQ(f.Out, c.Out);
    }
  }
}

// A top-level delimiter ends the data set, and bytes after it are refused.
TEST(ImplicitStreamFilter, ADelimiterOfTheTopLevelEndsIt) {
  Filtered f = Filter(Cat({Name, SequenceEnd()}), 2);
  EXPECT_TRUE(f.Fed);
  EXPECT_TRUE(f.AtEnd);
  // The delimiter itself is not passed on.
  EXPECT_EQ(f.Out, Name);
  f = Filter(Cat({Name, SequenceEnd(), Bytes{1, 2, 3}}), 2);
  EXPECT_FALSE(f.Fed) << "bytes after the delimiter are refused, as Read refuses them";
}

// A data set that stops inside an element, or holds what no data set holds,
// is not complete; the message's decoding refuses each of them too. Nothing
// is put after the refusal.
TEST(ImplicitStreamFilter, TruncatedOrMalformedIsRefusedAsTheDecoderRefusesIt) {
  struct Case {
    const char* Name;
    Bytes In;
    // True where the input is a valid beginning that just stops: each piece is accepted, and AtEnd
    // alone shows the lack.
    bool Fed;
  };
  Bytes deep;
  // None of the 40 levels is closed, so without a depth limit this would count as merely
  // unfinished and Fed would stay true.
  for (int i = 0; i < 40; ++i) deep = Cat({deep, TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item()});
  const Bytes sequence = TagLength(0x0008, 0x1115, 0xFFFFFFFF);
  const Bytes item = Cat({Item(), Name, ItemEnd()});
  // Item(34) is Name 16, a delimiter 8 and an element 10, so the delimiter comes ten bytes early.
  // Item(12) ends four bytes into the value of Name. Item(16) is used up by the inner sequence and
  // item headers, which leaves both open.
  const Case cases[] = {
      {"inside a value", Cat({Name, TagLength(0x7FE0, 0x0010, 100), Bytes(50)}), true},
      {"inside a header", Cat({Name, Bytes{0x10, 0x00, 0x20}}), true},
      {"sequence never closed", Cat({sequence, item}), true},
      {"item never closed", Cat({sequence, Item(), Name}), true},
      {"pixel data never closed", Cat({TagLength(0x7FE0, 0x0010, 0xFFFFFFFF), Item(2), Text("ab")}), true},
      {"element between the items of a sequence", Cat({sequence, item, Name, item, SequenceEnd()}), false},
      {"item delimiter closing a sequence", Cat({sequence, item, ItemEnd(), Name}), false},
      {"sequence delimiter closing an item", Cat({sequence, Item(), Name, SequenceEnd(), Name}), false},
      {"item inside an item", Cat({sequence, Item(), item, ItemEnd(), SequenceEnd()}), false},
      {"item outside a sequence", Cat({Name, item}), false},
      {"unknown delimiter", Cat({Name, TagLength(0xFFFE, 0xE001, 0)}), false},
      {"delimiter before the end of a defined-length item",
       Cat({sequence, Item(34), Name, ItemEnd(), TagLength(0x0010, 0x0020, 2), Text("ID"), SequenceEnd()}), false},
      {"element across the end of a defined-length item", Cat({sequence, Item(12), Name, SequenceEnd()}), false},
      {"sequence open at the end of its defined-length item",
       Cat({sequence, Item(16), sequence, Item(), SequenceEnd()}), false},
      {"odd item length", Cat({sequence, Item(3), Text("abc"), Bytes{0}, SequenceEnd()}), false},
      {"fragment of undefined length", Cat({TagLength(0x7FE0, 0x0010, 0xFFFFFFFF), Item(), SequenceEnd()}), false},
      {"nesting too deep", deep, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    DICOMDataObject object;
    EXPECT_FALSE(Decodes(c.In, object));
    // Steps of 7 make the 8-byte headers arrive split.
    Filtered f = Filter(c.In, 7);
    EXPECT_EQ(f.Fed, c.Fed);
    if (f.Fed) {
      EXPECT_FALSE(f.AtEnd);
    }
  }
}
