// Dynamic parse and encode: the meta group syntax switch, the implicit/explicit
// look at the first data set element, big endian values, and the encoder's
// meta group in the starting form.
#include <gtest/gtest.h>

#include <string>

#include "ByteFixture.h"
#include "codec/CodecService.h"

using namespace fixture;

namespace {

const char* const Implicit = "1.2.840.10008.1.2";
const char* const ExplicitLE = "1.2.840.10008.1.2.1";
const char* const ExplicitBE = "1.2.840.10008.1.2.2";

// Null data gives an empty string whatever the length, so an element without a value prints
// nothing after its letters.
std::string Hex(const void* data, uint32_t length) {
  static const char digits[] = "0123456789abcdef";
  std::string out;
  const uint8_t* p = static_cast<const uint8_t*>(data);
  for (uint32_t i = 0; p && i < length; ++i) {
    out += digits[p[i] >> 4];
    out += digits[p[i] & 15];
  }
  return out;
}

/// Pops the whole object: "gggg,eeee XX hex" per element, items in braces.
std::string Describe(DICOMObject* object) {
  std::string out;
  char tag[32];
  while (VR* vr = object->Pop()) {
    // Skipped group lengths must still be deleted, since Pop hands the element over; element 0 of
    // group 0000 is kept in the text.
    if (vr->Element == 0 && vr->Group != 0x0000) {  // rebuilt group lengths
      delete vr;
      continue;
    }
    // The first letter is the high byte: 0x4353 prints as CS. A type code of 0, as implicit
    // headers leave it, prints as two dashes.
    char letters[3] = {char(vr->TypeCode >> 8), char(vr->TypeCode & 0xFF), 0};
    if (!vr->TypeCode) letters[0] = letters[1] = '-';
    std::snprintf(tag, sizeof tag, "%04x,%04x %s ", vr->Group, vr->Element, letters);
    out += tag;
    out += Hex(vr->Data, vr->Length);
    if (vr->SQObjects) {
      for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) {
        out += '{';
        out += Describe(vr->SQObjects->Get(i));
        out += '}';
      }
    }
    out += ";";
    delete vr;
  }
  return out;
}

struct Parsed {
  bool Ok;
  std::string Elements;
  std::string Printed;
};

Parsed Parse(const Bytes& bytes, int start, CodecService* codec = nullptr) {
  CodecService local;
  if (!codec) codec = &local;
  auto input = Input(bytes);
  DICOMDataObject target;
  // Reports go to stdout, so the capture must begin before the parse. It ends before Describe
  // runs, so Printed holds the output of the parse alone.
  testing::internal::CaptureStdout();
  bool ok = codec->Dynamic_Parse(*input, &target, start);
  std::fflush(stdout);
  std::string printed = testing::internal::GetCapturedStdout();
  return {ok, Describe(&target), printed};
}

// The data set part shared by the sniff cases: (0008,0060) "OT" and (0028,0010) 512.
Bytes ImplicitBody() {
  return Cat({TagLength(0x0008, 0x0060, 2), Text("OT"), TagLength(0x0028, 0x0010, 2), {0x00, 0x02}});
}
Bytes ExplicitBody() {
  return Cat({ShortForm(0x0008, 0x0060, "CS", 2), Text("OT"), ShortForm(0x0028, 0x0010, "US", 2),
              {0x00, 0x02}});
}

}  // namespace

TEST(DynamicParse, FirstDataSetElementDecidesImplicitOrExplicit) {
  // Group 0002 in explicit little endian naming syntax (padded to even with a space).
  auto meta = [](const char* syntax) {
    // Padding with a space instead of NUL means the syntax lookup has to ignore trailing spaces:
    // 17 characters become 18 and 19 become 20.
    std::string uid = syntax;
    if (uid.size() & 1) uid += ' ';
    return Cat({LongForm(0x0002, 0x0001, "OB", 2), {0, 1},
                ShortForm(0x0002, 0x0010, "UI", uint16_t(uid.size())), Text(uid.c_str())});
  };
  const std::string implicitElements = "0008,0060 -- 4f54;0028,0010 -- 0002;";
  const std::string explicitElements = "0008,0060 CS 4f54;0028,0010 US 0002;";
  // Stream and Start may disagree on purpose: the first data set element has to win over both the
  // UID in group 0002 and the start mode. Tail is the data set part of the expected text.
  struct Case {
    const char* Name;
    Bytes Stream;
    int Start;
    std::string Tail;
  } cases[] = {
      {"meta names implicit, body implicit", Cat({meta(Implicit), ImplicitBody()}), 'e', implicitElements},
      {"meta names implicit, body explicit", Cat({meta(Implicit), ExplicitBody()}), 'e', explicitElements},
      {"meta names explicit, body implicit", Cat({meta(ExplicitLE), ImplicitBody()}), 'e', implicitElements},
      {"trailing space after the UID", Cat({meta(ExplicitLE), ExplicitBody()}), 'e', explicitElements},
      {"bare implicit started explicit", ImplicitBody(), 'e', implicitElements},
      {"bare explicit started implicit", ExplicitBody(), 'd', explicitElements},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Parsed p = Parse(c.Stream, c.Start);
    EXPECT_TRUE(p.Ok);
    EXPECT_EQ(p.Printed, "");
    // Tail must be found and must also end the text. With the explicit UID the meta elements print
    // as 72 characters and the whole as 108, leaving 36, the size of the tail.
    EXPECT_NE(p.Elements.find(c.Tail), std::string::npos) << p.Elements;
    EXPECT_EQ(p.Elements.size() - p.Elements.find(c.Tail), c.Tail.size()) << p.Elements;
  }
  // The UID of odd length is found although it ends in a space.
  Parsed spaced = Parse(Cat({meta(ExplicitLE), ExplicitBody()}), 'e');
  // The stored value keeps all 20 bytes, the space included; only the lookup disregards it.
  EXPECT_NE(spaced.Elements.find("0002,0010 UI " + Hex("1.2.840.10008.1.2.1 ", 20)), std::string::npos);
}

TEST(DynamicParse, BigEndianValuesTakeTheMachineOrderAtEveryDepth) {
  // After the meta group the stream is big endian: (0028,0010) US 00 02 is stored
  // as 02 00, and so are the numbers inside sequence items, whatever their depth
  // and whether the item has a defined length; AT goes by 16-bit halves.
  Bytes inner = Cat({ShortForm(0x0018, 0x9219, "SS", 2, BigEndian), {0xFF, 0xFE},
                     ShortForm(0x0020, 0x9165, "AT", 4, BigEndian), {0x00, 0x18, 0x10, 0x63}});
  // The inner item has a defined length of 22 (8 + 2 for SS, 8 + 4 for AT), so it has no end
  // delimiter; the outer one is open and needs ItemEnd. Group 0002 stays little endian, while each
  // header after it is big endian.
  Bytes stream = Cat({LongForm(0x0002, 0x0001, "OB", 2), {0, 1},
                      ShortForm(0x0002, 0x0010, "UI", 20), Text("1.2.840.10008.1.2.2"), {0},
                      ShortForm(0x0008, 0x0060, "CS", 2, BigEndian), Text("OT"),
                      LongForm(0x0008, 0x1115, "SQ", 0xFFFFFFFF, BigEndian), Item(0xFFFFFFFF, BigEndian),
                      ShortForm(0x0028, 0x0011, "US", 2, BigEndian), {0x00, 0x03},
                      LongForm(0x0040, 0xA730, "SQ", 0xFFFFFFFF, BigEndian),
                      Item(uint32_t(inner.size()), BigEndian), inner, SequenceEnd(BigEndian),
                      ItemEnd(BigEndian), SequenceEnd(BigEndian),
                      ShortForm(0x0028, 0x0010, "US", 2, BigEndian), {0x00, 0x02},
                      ShortForm(0x0028, 0x1052, "FL", 4, BigEndian), {0x3f, 0x80, 0x00, 0x00},
                      ShortForm(0x0028, 0x9110, "AT", 4, BigEndian), {0x00, 0x18, 0x10, 0x63},
                      LongForm(0x0028, 0x9111, "OB", 2, BigEndian), {0x01, 0x02}});
  Parsed p = Parse(stream, 'e');
  EXPECT_TRUE(p.Ok) << p.Printed;
  // The text is for a little endian machine. FL turns as one unit of four, 3f800000 to 0000803f;
  // AT turns in halves, 00181063 to 18006310; OB is a run of bytes and stays 0102.
  EXPECT_EQ(p.Elements,
            "0002,0001 OB 0001;0002,0010 UI " + Hex("1.2.840.10008.1.2.2", 20) +
                ";0008,0060 CS 4f54;0008,1115 SQ {0028,0011 US 0300;0040,a730 SQ {0018,9219 SS feff;"
                "0020,9165 AT 18006310;};};0028,0010 US 0200;0028,1052 FL 0000803f;"
                "0028,9110 AT 18006310;0028,9111 OB 0102;");
}

// The explicit long form as it stands today: every one of these letters has two
// reserved bytes and a 32-bit length, in both byte orders, an empty value last.
TEST(DynamicParse, ModernLongFormsInBothByteOrders) {
  const char* letters[] = {"OD", "OF", "OL", "OV", "SV", "UV", "UC", "UR"};
  for (ByteOrder order : {LittleEndian, BigEndian}) {
    Bytes stream = Cat({ShortForm(0x0002, 0x0010, "UI", 20),
                        Text(order == LittleEndian ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2"), {0},
                        ShortForm(0x0008, 0x0060, "CS", 2, order), Text("OT")});
    std::string expected = "0002,0010 UI " +
                           Hex(order == LittleEndian ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2", 20) +
                           ";0008,0060 CS 4f54;";
    // Counts up so each VR gets its own tag: 0100 to 0107 for the eight letters, then 0108 for the
    // empty value.
    uint16_t element = 0x0100;
    for (const char* l : letters) {
      // A unit of eight bytes, its first byte 1 in the stream's order.
      Bytes value = {1, 2, 3, 4, 5, 6, 7, 8};
      stream = Cat({stream, LongForm(0x0009, element, l, 8, order), value});
      char tag[16];
      std::snprintf(tag, sizeof tag, "0009,%04x ", element);
      // What 0102030405060708 becomes once stored. Little endian input and the character types UC
      // and UR keep their order; OF and OL swap within each group of four; OD, OV, SV and UV
      // reverse all eight.
      std::string unit = std::string(l) == "UC" || std::string(l) == "UR" || order == LittleEndian
                             ? "0102030405060708"
                         : std::string(l) == "OF" || std::string(l) == "OL" ? "0403020108070605"
                                                                            : "0807060504030201";
      expected += tag + std::string(l) + " " + unit + ";";
      ++element;
    }
    stream = Cat({stream, LongForm(0x0009, element, "OF", 0, order)});
    expected += "0009,0108 OF ;";
    SCOPED_TRACE(order == LittleEndian ? "little" : "big");
    Parsed p = Parse(stream, 'e');
    EXPECT_TRUE(p.Ok) << p.Printed;
    EXPECT_EQ(p.Elements, expected);
  }
}

// A UN of undefined length holds implicit VR little endian items; the stream goes
// on in its own syntax after the sequence delimiter.
TEST(DynamicParse, UndefinedLengthUNHoldsImplicitLittleEndianItems) {
  for (ByteOrder order : {LittleEndian, BigEndian}) {
    SCOPED_TRACE(order == LittleEndian ? "little" : "big");
    // The first item is closed by a delimiter, the second by its length of 8, exactly one implicit
    // header with an empty value. The US element comes last to show that reading returned to the
    // order of the data set.
    Bytes stream = Cat({ShortForm(0x0002, 0x0010, "UI", 20),
                        Text(order == LittleEndian ? "1.2.840.10008.1.2.1" : "1.2.840.10008.1.2.2"), {0},
                        ShortForm(0x0008, 0x0060, "CS", 2, order), Text("OT"),
                        LongForm(0x0009, 0x1010, "UN", 0xFFFFFFFF, order),
                        // the items and their delimiters are implicit VR little endian
                        Item(), TagLength(0x0009, 0x1011, 2), {0x05, 0x00}, ItemEnd(),
                        Item(8), TagLength(0x0009, 0x1012, 0), SequenceEnd(),
                        ShortForm(0x0028, 0x0010, "US", 2, order), U16(512, order)});
    Parsed p = Parse(stream, 'e');
    EXPECT_TRUE(p.Ok) << p.Printed;
    // The item elements print dashes since implicit headers have no letters, and 05 00 stays as it
    // was in both rounds. The 512 after the sequence reads 0002 either way, being held in machine
    // order.
    EXPECT_NE(p.Elements.find("0009,1010 UN {0009,1011 -- 0500;}{0009,1012 -- ;};0028,0010 US 0002;"),
              std::string::npos)
        << p.Elements;
  }
}

TEST(DynamicParse, UnknownSyntaxStopsAfterTheMetaGroup) {
  // Seven characters and a space fill the 8 bytes. The body after it is well formed, so the
  // failure can only come from the UID.
  Bytes stream = Cat({ShortForm(0x0002, 0x0010, "UI", 8), Text("1.2.3.4 "), ExplicitBody()});
  Parsed p = Parse(stream, 'e');
  EXPECT_FALSE(p.Ok);
  EXPECT_EQ(p.Printed, "DICOM ERROR Unknown transfer syntax in 00020010\n");
  EXPECT_EQ(p.Elements, "0002,0010 UI " + Hex("1.2.3.4 ", 8) + ";");
}

TEST(DynamicParse, DamagedInputEndsWithFalse) {
  // 20 bytes, two elements of 8 + 2. The cut at 13 leaves 3 bytes of the second header; dropping
  // the last byte leaves half of the US value.
  const Bytes good = ExplicitBody();
  struct Case {
    const char* Name;
    Bytes Stream;
  } cases[] = {
      {"cut inside a header", Bytes(good.begin(), good.begin() + 13)},
      {"cut inside a value", Bytes(good.begin(), good.end() - 1)},
      {"length beyond the input", Cat({ShortForm(0x0008, 0x0060, "CS", 2), Text("OT"),
                                        LongForm(0x0008, 0x0070, "UT", 0x7FFFFFF0), Text("abcd")})},
      {"pixel data never closed", Cat({ShortForm(0x0008, 0x0060, "CS", 2), Text("OT"),
                                        LongForm(0x7FE0, 0x0010, "OB", 0xFFFFFFFF), Item(2), {1, 2}})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Parsed p = Parse(c.Stream, 'e');
    EXPECT_FALSE(p.Ok);
    // These 15 characters run to the first value byte. The cases differ after that, but the
    // element decoded before the damage must remain in the target.
    EXPECT_EQ(p.Elements.substr(0, 15), "0008,0060 CS 4f");
  }
}

TEST(DynamicParse, NestingIsBounded) {
  // Sequences nested a thousand deep end the parse instead of the stack.
  Bytes stream = ShortForm(0x0008, 0x0060, "CS", 2);
  stream = Cat({stream, Text("OT")});
  // Each level adds 20 bytes, a 12-byte SQ header and an 8-byte item header, both of undefined
  // length and never closed.
  for (int i = 0; i < 1000; ++i)
    stream = Cat({stream, LongForm(0x0008, 0x1115, "SQ", 0xFFFFFFFF), Item()});
  Parsed p = Parse(stream, 'e');
  EXPECT_FALSE(p.Ok);
  EXPECT_NE(p.Printed.find("DICOM ERROR "), std::string::npos);
}

TEST(DynamicParse, EmptyInputAndNullTarget) {
  CodecService codec;
  auto empty = Input({});
  DICOMDataObject target;
  // No input is a success with nothing decoded, whereas a null target fails even with good input
  // waiting.
  EXPECT_TRUE(codec.Dynamic_Parse(*empty, &target, 'e'));
  auto some = Input(ExplicitBody());
  EXPECT_FALSE(codec.Dynamic_Parse(*some, nullptr, 'e'));
}

namespace {

// The value is copied as it will lie in memory, so numbers are given in machine order. Null
// letters leave the type code 0, like an element read from an implicit stream.
VR* Element(uint16_t group, uint16_t element, const char* letters, const Bytes& value) {
  VR* vr = new VR(group, element, uint32_t(value.size()), true);
  if (!value.empty()) std::memcpy(vr->Data, value.data(), value.size());
  vr->TypeCode = letters ? TypeCodeOf(letters) : 0;
  return vr;
}

}  // namespace

TEST(DynamicEncode, MetaGroupInStartingFormThenNamedSyntax) {
  DICOMDataObject source;
  source.Push(Element(0x0002, 0x0001, "OB", {0, 1}));
  // 17 characters, pushed without padding; the encoder has to add the NUL and write length 18.
  source.Push(Element(0x0002, 0x0010, "UI", Text(Implicit)));
  source.Push(Element(0x0008, 0x0060, "CS", Text("OT")));
  source.Push(Element(0x0010, 0x0010, nullptr, Text("Doe^Jo")));
  CodecService codec;
  Capture out;
  ASSERT_TRUE(codec.Dynamic_Encode(&source, out, 'e'));
  // Pop counts 8 + 2 and 8 + 18 for group 0002; the explicit form takes 4 more.
  Bytes expected = Cat({ShortForm(0x0002, 0x0000, "UL", 4), U32(36 + 4),
                        LongForm(0x0002, 0x0001, "OB", 2), {0, 1},
                        ShortForm(0x0002, 0x0010, "UI", 18), Text(Implicit), {0},
                        TagLength(0x0008, 0x0000, 4), U32(10), TagLength(0x0008, 0x0060, 2), Text("OT"),
                        TagLength(0x0010, 0x0000, 4), U32(14), TagLength(0x0010, 0x0010, 6), Text("Doe^Jo")});
  // Group 0002 is explicit although the named syntax is implicit. In the body each group opens
  // with its length: 8 + 2 = 10 for group 0008 and 8 + 6 = 14 for group 0010.
  EXPECT_EQ(out.Take(), expected);
  EXPECT_EQ(source.Pop(), nullptr);
}

TEST(DynamicEncode, BigEndianBodyAndSequencesAndPixelData) {
  DICOMDataObject* fragment = new DICOMDataObject();
  // A fragment is an object with a single (FFFE,E000) element. It goes out as an item of 4 bytes
  // with no item delimiter, unlike the sequence item below.
  fragment->Push(Element(0xFFFE, 0xE000, nullptr, {1, 2, 3, 4}));
  DICOMDataObject source;
  source.Push(Element(0x0002, 0x0010, "UI", Text(ExplicitBE)));
  source.Push(Element(0x0008, 0x1115, "SQ", {}));
  DICOMDataObject* owned = new DICOMDataObject();
  owned->Push(Element(0x0008, 0x1150, "UI", Text("1.2")));
  // An item joins the sequence element pushed just before it, so each PushSequenceItem has to
  // follow its own Push.
  source.PushSequenceItem(owned);
  source.Push(Element(0x7FE0, 0x0010, "OB", {}));
  source.PushSequenceItem(fragment);
  CodecService codec;
  Capture out;
  ASSERT_TRUE(codec.Dynamic_Encode(&source, out, 'e'));
  const ByteOrder be = BigEndian;
  Bytes expected = Cat({ShortForm(0x0002, 0x0000, "UL", 4), U32(28 + 4),
                        ShortForm(0x0002, 0x0010, "UI", 20), Text(ExplicitBE), {0},
                        LongForm(0x0008, 0x1115, "SQ", 0xFFFFFFFF, be), Item(0xFFFFFFFF, be),
                        ShortForm(0x0008, 0x1150, "UI", 4, be), Text("1.2"), {0}, ItemEnd(be),
                        SequenceEnd(be), LongForm(0x7FE0, 0x0010, "OB", 0xFFFFFFFF, be),
                        Item(4, be), {1, 2, 3, 4}, SequenceEnd(be)});
  // Unlike the implicit body in the test above, this one has no group length elements. Delimiters
  // and item headers are big endian too, and the UID 1.2 gets a NUL.
  EXPECT_EQ(out.Take(), expected);
}

TEST(DynamicEncode, UnknownSyntaxStopsSilentlyAndLeavesTheRest) {
  DICOMDataObject source;
  source.Push(Element(0x0002, 0x0010, "UI", Text("1.2.3.4 ")));
  source.Push(Element(0x0008, 0x0060, "CS", Text("OT")));
  source.Push(Element(0x0010, 0x0010, "PN", Text("Doe^Jo")));
  CodecService codec;
  Capture out;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(codec.Dynamic_Encode(&source, out, 'e'));
  std::fflush(stdout);
  // The parser reports an unknown syntax; the encoder tells it only through its result.
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  // The group length that opens group 0008 met the unknown syntax; what follows stays.
  EXPECT_EQ(Describe(&source), "0008,0060 CS 4f54;0010,0010 PN " + Hex("Doe^Jo", 6) + ";");
}

TEST(DynamicRoundTrip, EachSyntaxReadsBackWhatWasWritten) {
  for (const char* syntax : {Implicit, ExplicitLE, ExplicitBE}) {
    SCOPED_TRACE(syntax);
    DICOMDataObject source;
    source.Push(Element(0x0002, 0x0001, "OB", {0, 1}));
    source.Push(Element(0x0002, 0x0010, "UI", Text(syntax)));
    source.Push(Element(0x0008, 0x0060, "CS", Text("OT")));
    source.Push(Element(0x0008, 0x1115, "SQ", {}));
    DICOMDataObject* item = new DICOMDataObject();
    item->Push(Element(0x0008, 0x1150, "UI", Text("1.2")));
    source.PushSequenceItem(item);
    // 512 in machine order. Big endian sends it as 02 00, and the parse turns it back, so the same
    // text is expected for each syntax.
    source.Push(Element(0x0028, 0x0010, "US", {0x00, 0x02}));
    CodecService codec;
    Capture out;
    ASSERT_TRUE(codec.Dynamic_Encode(&source, out, 'e'));
    // 'e' suits all three, because the meta group is explicit little endian whatever it names.
    Parsed p = Parse(out.Take(), 'e');
    EXPECT_TRUE(p.Ok) << p.Printed;
    // Comparing pointers is enough here: the loop runs over the constants themselves.
    bool implicit = syntax == Implicit;
    std::string padded = Hex(syntax, uint32_t(std::strlen(syntax))) + (std::strlen(syntax) & 1 ? "00" : "");
    // 312e3200 is 1.2 with its NUL. The implicit case loses the letters, yet the sequence still
    // comes back with its item.
    EXPECT_EQ(p.Elements, "0002,0001 OB 0001;0002,0010 UI " + padded + std::string(";0008,0060 ") +
                              (implicit ? "--" : "CS") + " 4f54;0008,1115 " + (implicit ? "--" : "SQ") +
                              " {0008,1150 " + (implicit ? "--" : "UI") + " 312e3200;};0028,0010 " +
                              (implicit ? "--" : "US") + " 0002;");  // held in the machine's order in every syntax
  }
}

TEST(DynamicEncode, ValueTooLongForTheShortFormGoesOutAsUN) {
  DICOMDataObject source;
  // ST has a 16-bit length, at most 65535, so 70000 bytes cannot be described in its own form.
  source.Push(Element(0x0008, 0x0081, "ST", Bytes(70000, 'x')));
  CodecService codec;
  Capture out;
  ASSERT_TRUE(codec.Dynamic_Encode(&source, out, 'e'));
  const Bytes& written = out.Take();
  // 12 is the size of one long header, so nothing else, such as a group length, may be written.
  ASSERT_EQ(written.size(), 12u + 70000u);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 12), LongForm(0x0008, 0x0081, "UN", 70000));
}

TEST(DynamicStart, OnlyTheThreeModesAreTakenAndNothingIsConsumedOtherwise) {
  // 0 once gave true and wrote big-endian tags with little-endian values.
  for (int start : {0, int('a'), int('g'), -1}) {
    SCOPED_TRACE(start);
    CodecService codec;
    DICOMDataObject source;
    source.Push(Element(0x0008, 0x0060, "CS", Text("OT")));
    Capture out;
    testing::internal::CaptureStdout();
    EXPECT_FALSE(codec.Dynamic_Encode(&source, out, start));
    auto input = Input(ExplicitBody());
    // Taken before the call, so the check at the end shows that refusing the mode read nothing.
    uint32_t waiting = input->InSize;
    DICOMDataObject target;
    EXPECT_FALSE(codec.Dynamic_Parse(*input, &target, start));
    std::fflush(stdout);
    std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("DICOM ERROR Dynamic_Encode: start mode"), std::string::npos) << printed;
    EXPECT_NE(printed.find("DICOM ERROR Dynamic_Parse: start mode"), std::string::npos) << printed;
    EXPECT_TRUE(out.Take().empty());
    EXPECT_EQ(Describe(&source), "0008,0060 CS 4f54;");  // the source is left whole
    EXPECT_EQ(input->InSize, waiting);
  }
}
