/*
 * Drives the explicit VR reader and writer of CodecService with hand-built byte streams and
 * compares the results exactly. Parsing tests go through ParseExplicit, which reads bytes into an
 * object and drains it into a list of elements; encoding tests fill an object and go through
 * EncodeExplicit, which captures the bytes written. Both helpers make a fresh codec for each call,
 * so no state passes from one case to the next. Some tests chain the two and feed encoded bytes
 * back to the parser. ParseExplicit attaches no dictionary, while EncodeExplicit can be given one.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"
#include "tests/codec/ObjectView.h"

using namespace fixture;

namespace {

// What remains of a parse: the verdict, the drained elements and the byte order the input ended
// in, which shows whether the parser switched order on the way.
struct Parsed {
  bool Result;
  Elements Items;
  ByteOrder EndianAfter;
};

Parsed ParseExplicit(const Bytes& bytes, ByteOrder order) {
  CodecService codec;
  auto input = Input(bytes);
  DICOMDataObject object;
  // The order matters: the parse fills the object first, then the object is drained, and InEndian
  // is read once the parser is done. Object and input both end with this call, so the results must
  // be taken here.
  bool result = order == LittleEndian ? codec.ExplicitLittleEndian_Parse(*input, &object)
                                      : codec.ExplicitBigEndian_Parse(*input, &object);
  return {result, Drain(object), input->InEndian};
}

// Encodes with the given dictionary, or with none if the argument is left out. The checks are
// EXPECT because ASSERT can't be used in a function that returns a value, so the captured bytes
// come back even after a failed check.
Bytes EncodeExplicit(DICOMObject& object, ByteOrder order, RTC* dictionary = nullptr) {
  CodecService codec;
  codec.AttachRTC(dictionary, false);
  Capture out;
  bool done = order == LittleEndian ? codec.ExplicitLittleEndian_Encode(&object, out)
                                    : codec.ExplicitBigEndian_Encode(&object, out);
  EXPECT_TRUE(done);
  EXPECT_EQ(out.OutEndian, order);
  return out.Take();
}

}  // namespace

TEST(ExplicitParse, ShortAndLongFormsTakeTheirLetters) {
  // The first element is spelled out: group 0028 and element 0010 low byte first, two letters, a
  // 16-bit length of 2, then the value. That is a header of 8 bytes. The long form takes 12, with
  // two reserved bytes after the letters and a 32-bit length, so mistaking one form for the other
  // puts the following headers out of step.
  Bytes bytes = Cat({{0x28, 0x00, 0x10, 0x00, 'U', 'S', 0x02, 0x00, 0x00, 0x02},
                     LongForm(0x0028, 0x0011, "OF", 4), {1, 2, 3, 4},
                     LongForm(0x0029, 0x0010, "OB", 2), {9, 8},
                     LongForm(0x0029, 0x0011, "UT", 0),
                     ShortForm(0x0029, 0x0012, "LO", 2), Text("ab")});
  Parsed p = ParseExplicit(bytes, LittleEndian);
  ASSERT_TRUE(p.Result);
  ASSERT_EQ(p.Items.size(), 5u);
  EXPECT_EQ(p.Items[0].TypeCode, TypeCodeOf("US"));
  EXPECT_EQ(p.Items[0].Length, 2u);
  EXPECT_EQ(p.Items[0].Value, (Bytes{0x00, 0x02}));
  EXPECT_EQ(p.Items[1].TypeCode, TypeCodeOf("OF"));
  EXPECT_EQ(p.Items[1].Value, (Bytes{1, 2, 3, 4}));
  EXPECT_EQ(p.Items[2].Value, (Bytes{9, 8}));
  // An empty value moves the parser on by its header alone, and the LO behind it must still be
  // found.
  EXPECT_EQ(p.Items[3].Length, 0u);
  EXPECT_EQ(p.Items[4].Value, Text("ab"));
}

// The leading groups 0000 to 0002 of a big-endian stream are little endian; the
// first higher group switches the order, and values stay as they arrived.
TEST(ExplicitParse, BigEndianSwitchAfterGroup0002) {
  struct Case {
    const char* Name;
    Bytes Stream;
    ByteOrder After;
    size_t Count;
  };
  // 19 characters and a NUL make the announced 20 bytes. No order is passed here, so this group is
  // little endian although its UID names big endian.
  Bytes meta = Cat({ShortForm(0x0002, 0x0010, "UI", 20), Text("1.2.840.10008.1.2.2"), {0}});
  Bytes body = Cat({ShortForm(0x0008, 0x0060, "CS", 2, BigEndian), Text("MR"),
                    ShortForm(0x0028, 0x0010, "US", 2, BigEndian), {0x00, 0x02}});
  const Case cases[] = {
      {"meta then body", Cat({meta, body}), BigEndian, 3},
      {"body only", body, BigEndian, 2},
      {"meta only", meta, LittleEndian, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // Big endian is asked for in all three cases, yet the meta-only stream ends in little endian,
    // since no group above 0002 arrives to cause the switch.
    Parsed p = ParseExplicit(c.Stream, BigEndian);
    ASSERT_TRUE(p.Result);
    EXPECT_EQ(p.EndianAfter, c.After);
    ASSERT_EQ(p.Items.size(), c.Count);
    // The meta-only stream has no (0028,0010) to look at. In the other two the stream's 00 02
    // comes back as 02 00.
    if (c.Count >= 2) {
      EXPECT_EQ(p.Items.back().Group, 0x0028);
      EXPECT_EQ(p.Items.back().Value, (Bytes{0x02, 0x00}));  // 2, held in the machine's order
    }
  }
}

TEST(ExplicitParse, BigEndianSequenceItemsAreReadInBigEndianOrder) {
  // One element of 8 header bytes and 2 value bytes, so item.size() is 10. The first sequence
  // holds it twice, in an item closed by a delimiter and in an item of length 10. The second
  // sequence states its length as 18, an 8-byte item header plus 10. The PN at the end is found
  // only if the parser leaves both sequences at the right byte.
  Bytes item = Cat({ShortForm(0x0008, 0x1150, "UI", 2, BigEndian), Text("A1")});
  Bytes bytes = Cat({LongForm(0x0008, 0x1115, "SQ", 0xFFFFFFFF, BigEndian), Item(0xFFFFFFFF, BigEndian), item,
                     ItemEnd(BigEndian), Item(uint32_t(item.size()), BigEndian), item, SequenceEnd(BigEndian),
                     LongForm(0x0008, 0x1140, "SQ", uint32_t(8 + item.size()), BigEndian),
                     Item(uint32_t(item.size()), BigEndian), item,
                     ShortForm(0x0010, 0x0010, "PN", 4, BigEndian), Text("DOE^")});
  Parsed p = ParseExplicit(bytes, BigEndian);
  ASSERT_TRUE(p.Result);
  ASSERT_EQ(p.Items.size(), 3u);
  ASSERT_EQ(p.Items[0].Items.size(), 2u);
  EXPECT_EQ(p.Items[0].Items[1][0].Value, Text("A1"));
  ASSERT_EQ(p.Items[1].Items.size(), 1u);
  EXPECT_EQ(p.Items[1].Items[0][0].Element, 0x1150);
  EXPECT_EQ(p.Items[2].Value, Text("DOE^"));
}

TEST(ExplicitParse, CommandGroupIsReadInImplicitForm) {
  // Command elements carry a tag and a 32-bit length but no letters, even in an explicit stream.
  // The UID has 17 characters and a NUL, 18 bytes.
  Bytes bytes = Cat({TagLength(0x0000, 0x0000, 4), U32(38), TagLength(0x0000, 0x0002, 18),
                     Text("1.2.840.10008.1.1"), {0}, TagLength(0x0000, 0x0100, 2), U16(0x0030),
                     TagLength(0x0000, 0x0800, 0)});
  Parsed p = ParseExplicit(bytes, LittleEndian);
  ASSERT_TRUE(p.Result);
  // Four elements go in and three come out: the group length (0000,0000) isn't among the drained
  // items. The type stays 0 because the stream names none.
  ASSERT_EQ(p.Items.size(), 3u);
  EXPECT_EQ(p.Items[0].Length, 18u);
  EXPECT_EQ(p.Items[0].TypeCode, 0);
  EXPECT_EQ(p.Items[1].Value, U16(0x0030));
  EXPECT_EQ(p.Items[2].Length, 0u);
}

// Odd lengths and wrong order are reported on stdout but don't fail the parse, so Result must be
// true in each case. In the two order cases the printed tag is the earlier element: (0010,0010)
// follows (0010,0020), and 00100020 is printed.
TEST(ExplicitParse, ReportTextsOfTheExplicitParser) {
  struct Case {
    const char* Name;
    Bytes Stream;
    const char* Printed;
  };
  const Case cases[] = {
      {"odd element", Cat({ShortForm(0x0028, 0x0010, "US", 3), {1, 2, 3, 0}}),
       "DICOM ERROR Explicit_ParseRaw encountered an invalid element length during load of DCM file (in 00280010)\n"
       "DICOM ERROR Length = 3\nDICOM ERROR Continuing parsing"},
      {"odd command element", Cat({TagLength(0x0000, 0x0100, 1), {1, 0}}),
       "DICOM ERROR Explicit Parse encountered an invalid element length during load of DCM file (in 00000100)\n"
       "DICOM ERROR Length = 1\nDICOM ERROR Continuing parsing"},
      {"odd item", Cat({LongForm(0x0008, 0x1115, "SQ", 0xFFFFFFFF), Item(9), ShortForm(0x0008, 0x1150, "UI", 2),
                        Text("A1"), SequenceEnd()}),
       "DICOM ERROR Implicit_Parse encountered an invalid element length during load of DCM file (in fffee000)\n"
       "DICOM ERROR Length = 9\nDICOM ERROR Continuing parsing"},
      {"element order", Cat({ShortForm(0x0010, 0x0020, "LO", 2), Text("42"), ShortForm(0x0010, 0x0010, "PN", 2),
                             Text("AB")}),
       "DICOM ERROR (Exp) Encountered an invalid element order during load of DCM file (in 00100020)\n"},
      {"group order", Cat({ShortForm(0x0010, 0x0020, "LO", 2), Text("42"), ShortForm(0x0008, 0x0060, "CS", 2),
                           Text("MR")}),
       "DICOM ERROR (Exp) Encountered an invalid group order during load of DCM file (after 00100020)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // The capture must start before the parse and be ended in the same round, as gtest allows one
    // stdout capture at a time.
    testing::internal::CaptureStdout();
    Parsed p = ParseExplicit(c.Stream, LittleEndian);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), c.Printed);
    EXPECT_TRUE(p.Result);
  }
}

TEST(ExplicitEncode, LettersFromTypeCodeDictionaryOrUN) {
  auto dictionary = Dictionary({"(0010,0010) VR=\"PN\" Keyword=\"PatientName\""});
  DICOMDataObject object;
  // The pushes aren't in tag order, but the expected bytes run from (0009,1001) to (0028,0010):
  // output is ordered by tag, not by insertion.
  object.Push(MakeVR(0x0010, 0x0010, Text("DOE")));          // PN from the dictionary
  object.Push(MakeVR(0x0028, 0x0010, {1, 2, 3}, "US"));      // odd: padded
  object.Push(MakeVR(0x0009, 0x1001, {5, 6}));               // unknown: UN, long form
  object.Push(MakeVR(0x0009, 0x1002, {}));                   // unknown with items: SQ
  // The item goes to the element pushed last, (0009,1002), so this call must stay right behind
  // that push. The object takes over the item, and nothing here deletes it.
  object.PushSequenceItem(new DICOMDataObject);
  object.Push(MakeVR(0x0028, 0x0008, {7, 8}, "OF"));         // OF: long form
  Bytes bytes = EncodeExplicit(object, LittleEndian, dictionary.get());
  // Odd values grow by a zero byte and the header states the padded length: DOE is written as 4
  // bytes, and 1 2 3 as 1 2 3 0.
  EXPECT_EQ(bytes, Cat({LongForm(0x0009, 0x1001, "UN", 2), {5, 6},
                        LongForm(0x0009, 0x1002, "SQ", 0xFFFFFFFF), Item(), ItemEnd(), SequenceEnd(),
                        ShortForm(0x0010, 0x0010, "PN", 4), Text("DOE"), {0},
                        LongForm(0x0028, 0x0008, "OF", 2), {7, 8},
                        ShortForm(0x0028, 0x0010, "US", 4), {1, 2, 3, 0}}));
  // Encoding uses up the elements, so an object that has been encoded must be filled again before
  // another run.
  EXPECT_EQ(object.Pop(), nullptr);
}

// Numbers held in the machine's order go out big-endian, each by its VR's unit; texts as they are.
TEST(ExplicitEncode, BigEndianHeadersAndValuesSwappedByUnit) {
  DICOMDataObject object;
  // Held low byte first, 00 02 is 512, which is 02 00 in big endian.
  object.Push(MakeVR(0x0028, 0x0010, {0x00, 0x02}, "US"));
  object.Push(MakeVR(0x0008, 0x1115, {}, "SQ"));
  auto* item = new DICOMDataObject;
  item->Push(MakeVR(0x0008, 0x1150, Text("A1"), "UI"));
  object.PushSequenceItem(item);
  Bytes bytes = EncodeExplicit(object, BigEndian);
  EXPECT_EQ(bytes, Cat({LongForm(0x0008, 0x1115, "SQ", 0xFFFFFFFF, BigEndian),
                        {0xFF, 0xFE, 0xE0, 0x00, 0xFF, 0xFF, 0xFF, 0xFF},
                        ShortForm(0x0008, 0x1150, "UI", 2, BigEndian), Text("A1"), ItemEnd(BigEndian),
                        SequenceEnd(BigEndian), ShortForm(0x0028, 0x0010, "US", 2, BigEndian), {0x02, 0x00}}));
}

// A value longer than the 16-bit field of its letters is written as UN in the
// long form, whole, and reads back with every byte.
TEST(ExplicitEncode, LongValueUnderShortFormLettersBecomesUN) {
  // The sizes stand on both sides of the limit. Lengths are written even, so 65534 is the largest
  // that fits 16 bits. 65534 stays LO; 65535 is padded to 65536 and becomes UN, as do 65536 and
  // 70001, the latter padded to 70002.
  for (uint32_t size : {65534u, 65535u, 65536u, 70001u}) {
    SCOPED_TRACE(size);
    Bytes value(size, 'x');
    DICOMDataObject object;
    object.Push(MakeVR(0x0009, 0x1010, value, "LO"));
    Bytes bytes = EncodeExplicit(object, LittleEndian);
    uint32_t even = size + (size & 1);
    Bytes header = even > 65534 ? LongForm(0x0009, 0x1010, "UN", even) : ShortForm(0x0009, 0x1010, "LO", 65534);
    // The comparison below reads header.size() bytes of the output, so the size must be settled
    // first.
    ASSERT_EQ(bytes.size(), header.size() + even);
    EXPECT_TRUE(std::equal(header.begin(), header.end(), bytes.begin()));

    Parsed back = ParseExplicit(bytes, LittleEndian);
    ASSERT_TRUE(back.Result);
    ASSERT_EQ(back.Items.size(), 1u);
    EXPECT_EQ(back.Items[0].Length, even);
  }
}

// A sequence still held as raw bytes (read without a dictionary) keeps them: the
// header announces its length, so the bytes must follow.
TEST(ExplicitEncode, SequenceLettersWithoutItemsKeepTheirBytes) {
  // An item header of 8 bytes and an element of 10, together 18. The output states this length,
  // where a sequence with parsed items gets the undefined length.
  Bytes raw = Cat({Item(10), ShortForm(0x0008, 0x1150, "UI", 2), Text("A1")});
  DICOMDataObject object;
  object.Push(MakeVR(0x0008, 0x1115, raw, "SQ"));
  Bytes bytes = EncodeExplicit(object, LittleEndian);
  EXPECT_EQ(bytes, Cat({LongForm(0x0008, 0x1115, "SQ", uint32_t(raw.size())), raw}));
  Parsed back = ParseExplicit(bytes, LittleEndian);
  ASSERT_TRUE(back.Result);
  ASSERT_EQ(back.Items.size(), 1u);
  ASSERT_EQ(back.Items[0].Items.size(), 1u);
  EXPECT_EQ(back.Items[0].Items[0][0].Value, Text("A1"));
}

// Every value representation with the reserved field and 32-bit length today,
// written and read back in that form in both byte orders.
TEST(ExplicitCodec, ModernLongFormsEncodeAndParse) {
  for (const char* letters : {"OD", "OF", "OL", "OV", "SV", "UV", "UC", "UR"}) {
    for (ByteOrder order : {LittleEndian, BigEndian}) {
      SCOPED_TRACE(std::string(letters) + (order == LittleEndian ? " little" : " big"));
      DICOMDataObject object;
      object.Push(MakeVR(0x0009, 0x1001, {1, 2, 3, 4, 5, 6, 7, 8}, letters));
      object.Push(MakeVR(0x0009, 0x1002, {}, letters));
      Bytes bytes = EncodeExplicit(object, order);
      // numbers go out big-endian by their unit (8 bytes, or 4 for OF and OL); texts as they are
      std::string l = letters;
      // For the bytes 1 to 8, a unit of 8 gives 8 7 6 5 4 3 2 1, a unit of 4 gives 4 3 2 1 8 7 6
      // 5, and a unit of 1 changes nothing.
      size_t unit = l == "UC" || l == "UR" ? 1 : l == "OF" || l == "OL" ? 4 : 8;
      Bytes value{1, 2, 3, 4, 5, 6, 7, 8};
      if (order == BigEndian)
        for (size_t at = 0; at < value.size(); at += unit) std::reverse(value.begin() + at, value.begin() + at + unit);
      Bytes wanted = Cat({LongForm(0x0009, 0x1001, letters, 8, order), value,
                          LongForm(0x0009, 0x1002, letters, 0, order)});
      EXPECT_EQ(bytes, wanted);
      // The parser gets the hand-built bytes and not the encoder's output, so a mistake shared by
      // both can't cancel out.
      Parsed p = ParseExplicit(wanted, order);
      ASSERT_TRUE(p.Result);
      ASSERT_EQ(p.Items.size(), 2u);
      EXPECT_EQ(p.Items[0].TypeCode, TypeCodeOf(letters));
      EXPECT_EQ(p.Items[0].Value, (Bytes{1, 2, 3, 4, 5, 6, 7, 8}));
      EXPECT_EQ(p.Items[1].Length, 0u);
    }
  }
}

// A UN of undefined length holds implicit VR little endian items; the stream goes
// on in explicit form after the sequence delimiter.
TEST(ExplicitParse, UndefinedLengthUNItemsAreImplicitLittleEndian) {
  // The inner header is a tag and a 32-bit length without letters. The LO after the delimiter has
  // letters again; a parser still in implicit form would take them as part of the length.
  Bytes bytes = Cat({LongForm(0x0009, 0x1010, "UN", 0xFFFFFFFF), Item(), TagLength(0x0009, 0x1011, 2),
                     {7, 0}, ItemEnd(), SequenceEnd(), ShortForm(0x0010, 0x0020, "LO", 2), Text("P7")});
  Parsed p = ParseExplicit(bytes, LittleEndian);
  ASSERT_TRUE(p.Result);
  ASSERT_EQ(p.Items.size(), 2u);
  ASSERT_EQ(p.Items[0].Items.size(), 1u);
  ASSERT_EQ(p.Items[0].Items[0].size(), 1u);
  EXPECT_EQ(p.Items[0].Items[0][0].Element, 0x1011);
  EXPECT_EQ(p.Items[0].Items[0][0].Value, (Bytes{7, 0}));
  EXPECT_EQ(p.Items[1].Value, Text("P7"));
}
