/*
 * Fixes how CodecService reads and writes implicit VR data: which malformed input is reported and
 * read on, which stops the parse, and the exact bytes an encode gives. Most parse tests send bytes
 * through ParseImplicit, which drains the object into plain Elements for comparison. Without a
 * handler the reports are printed to standard output, where ParseImplicitPrinted captures them. A
 * ReportLog in scope collects them instead, and its presence can turn a tolerated error into a
 * failed parse, so where it is declared matters.
 */
#include <gtest/gtest.h>
#include <pthread.h>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"
#include "tests/codec/ObjectView.h"

using namespace fixture;

namespace {

constexpr uint16_t kPN = TypeCodeOf("PN");

struct Parsed {
  bool Result;
  Elements Items;
  uint32_t Left;  // input bytes not read
};

// Without a dictionary no element gets a type, since implicit VR carries none in the stream.
Parsed ParseImplicit(const Bytes& bytes, RTC* dictionary = nullptr) {
  CodecService codec;
  codec.AttachRTC(dictionary, false);
  auto input = Input(bytes);
  DICOMDataObject object;
  bool result = codec.ImplicitLittleEndian_Parse(*input, &object);
  // The object is drained whatever the result, so a test can see which elements were kept before a
  // failure.
  return {result, Drain(object), input->InSize};
}

// Returns the printed text and hands the parse back through the reference. It must be called with
// no ReportLog in scope, or the reports go there.
std::string ParseImplicitPrinted(const Bytes& bytes, Parsed& parsed) {
  testing::internal::CaptureStdout();
  parsed = ParseImplicit(bytes);
  return testing::internal::GetCapturedStdout();
}

Bytes Name8() { return Text("DOE^JOHN"); }

}  // namespace

TEST(ImplicitParse, OneElementTakesTypeFromDictionaryWhenAttached) {
  // Written out in little endian: group 0010, element 0010, then the four-byte length 8 with no
  // type letters between.
  Bytes bytes = Cat({{0x10, 0x00, 0x10, 0x00, 0x08, 0x00, 0x00, 0x00}, Name8()});
  Parsed plain = ParseImplicit(bytes);
  ASSERT_TRUE(plain.Result);
  ASSERT_EQ(plain.Items.size(), 1u);
  EXPECT_EQ(plain.Items[0].Group, 0x0010);
  EXPECT_EQ(plain.Items[0].Element, 0x0010);
  EXPECT_EQ(plain.Items[0].Length, 8u);
  // Zero stands for a type not known.
  EXPECT_EQ(plain.Items[0].TypeCode, 0);
  EXPECT_EQ(plain.Items[0].Value, Name8());

  auto dictionary = Dictionary({"(0010,0010) VR=\"PN\" Keyword=\"PatientName\""});
  Parsed typed = ParseImplicit(bytes, dictionary.get());
  ASSERT_EQ(typed.Items.size(), 1u);
  EXPECT_EQ(typed.Items[0].TypeCode, kPN);
}

TEST(ImplicitParse, UndefinedLengthSequenceWithTwoItemsThenMoreElements) {
  // The second item has one element more than the first, so elements put into the wrong item would
  // show in the counts.
  Bytes bytes = Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF),
                     Item(), TagLength(0x0008, 0x1150, 2), Text("A1"), ItemEnd(),
                     Item(), TagLength(0x0008, 0x1150, 2), Text("B2"), TagLength(0x0008, 0x1155, 4),
                     Text("1.23"), ItemEnd(),
                     SequenceEnd(),
                     TagLength(0x0010, 0x0010, 8), Name8()});
  Parsed p = ParseImplicit(bytes);
  ASSERT_TRUE(p.Result);
  ASSERT_EQ(p.Items.size(), 2u);
  const Element& seq = p.Items[0];
  EXPECT_EQ(seq.Element, 0x1115);
  // The undefined length 0xFFFFFFFF of the stream is not kept; a parsed sequence has length 0 and
  // its content in Items.
  EXPECT_EQ(seq.Length, 0u);
  ASSERT_EQ(seq.Items.size(), 2u);
  ASSERT_EQ(seq.Items[0].size(), 1u);
  EXPECT_EQ(seq.Items[0][0].Value, Text("A1"));
  ASSERT_EQ(seq.Items[1].size(), 2u);
  EXPECT_EQ(seq.Items[1][1].Value, Text("1.23"));
  // The element after the sequence delimiter belongs to the top level again.
  EXPECT_EQ(p.Items[1].Group, 0x0010);
  EXPECT_EQ(p.Items[1].Value, Name8());
}

TEST(ImplicitParse, DefinedLengthSequenceIsRecognisedOnlyThroughTheDictionary) {
  Bytes item = Cat({TagLength(0x0008, 0x1150, 2), Text("A1")});
  // The item's content is 10 bytes, header 8 and value 2, so with the item header the sequence is
  // 18 bytes long.
  Bytes itemBytes = Cat({Item(uint32_t(item.size())), item});
  Bytes bytes = Cat({TagLength(0x0008, 0x1115, uint32_t(itemBytes.size())), itemBytes,
                     TagLength(0x0008, 0x1140, 0),  // empty sequence by the dictionary
                     TagLength(0x0010, 0x0010, 8), Name8()});
  auto dictionary = Dictionary({"(0008,1115) VR=\"SQ\" Keyword=\"ReferencedSeriesSequence\"",
                                "(0008,1140) VR=\"SQ\" Keyword=\"ReferencedImageSequence\""});

  Parsed plain = ParseImplicit(bytes);
  ASSERT_TRUE(plain.Result);
  ASSERT_EQ(plain.Items.size(), 3u);
  EXPECT_FALSE(plain.Items[0].HasItems);
  // Without the dictionary the 18 bytes stay one raw value, item header included.
  EXPECT_EQ(plain.Items[0].Value, itemBytes);

  Parsed typed = ParseImplicit(bytes, dictionary.get());
  ASSERT_TRUE(typed.Result);
  ASSERT_EQ(typed.Items.size(), 3u);
  EXPECT_EQ(typed.Items[0].Length, 0u);
  ASSERT_EQ(typed.Items[0].Items.size(), 1u);
  EXPECT_EQ(typed.Items[0].Items[0][0].Value, Text("A1"));
  EXPECT_EQ(typed.Items[1].Element, 0x1140);
  // A length of 0 with type SQ gives a sequence without items, not an attempt to read one.
  EXPECT_TRUE(typed.Items[1].Items.empty());
  EXPECT_EQ(typed.Items[1].Length, 0u);
  EXPECT_EQ(typed.Items[2].Value, Name8());
}

TEST(ImplicitParse, OddLengthIsReadAsEvenWithTheLengthReports) {
  // Length 3 is followed by four bytes. Reading four keeps the next header aligned; reading three
  // would start it on the pad byte.
  Bytes bytes = Cat({TagLength(0x0028, 0x0010, 3), {0x01, 0x02, 0x03, 0x00},
                     TagLength(0x0028, 0x0011, 2), {0x00, 0x02}});
  Parsed p;
  std::string out = ParseImplicitPrinted(bytes, p);
  EXPECT_EQ(out,
            "DICOM ERROR Implicit_Parse encountered an invalid element length during load of DCM file (in 00280010)\n"
            "DICOM ERROR Length = 3\n"
            "DICOM ERROR Continuing parsing");
  ASSERT_TRUE(p.Result);
  ASSERT_EQ(p.Items.size(), 2u);
  EXPECT_EQ(p.Items[0].Length, 4u);
  EXPECT_EQ(p.Items[0].Value, (Bytes{0x01, 0x02, 0x03, 0x00}));
  EXPECT_EQ(p.Items[1].Value, (Bytes{0x00, 0x02}));
}

// Length above the group length: printed and continued without a handler; with
// one, the parse stops only for a length above 0xFFFF in a group whose length is not 0.
TEST(ImplicitParse, LengthAboveGroupLengthWithAndWithoutHandler) {
  struct Case {
    uint32_t GroupLength;
    uint32_t Length;
    bool Handler;
    bool Result;
    size_t Reports;
  };
  // 0x10000 is above a group length of 4 and above 0xFFFF, so with a handler the parse stops after
  // three reports, without the one about continuing. A group length of 0, or a length of 0x100,
  // gives all four and goes on. Within a group length of 0x20000 there is nothing to report.
  const Case cases[] = {
      {4, 0x10000, false, true, 4},  {4, 0x10000, true, false, 3}, {0, 0x10000, true, true, 4},
      {4, 0x100, true, true, 4},     {0x20000, 0x10000, true, true, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "group length " << c.GroupLength << " length " << c.Length
                                    << (c.Handler ? " with" : " without") << " handler");
    Bytes value(c.Length, 0x41);
    Bytes bytes = Cat({TagLength(0x0009, 0x0000, 4), U32(c.GroupLength), TagLength(0x0009, 0x0010, c.Length),
                       value});
    Parsed p;
    size_t reports = 0;
    if (c.Handler) {
      // Declared inside the branch so that the other cases run without a handler.
      ReportLog log;
      p = ParseImplicit(bytes);
      reports = log.Reports.size();
      // Guards the indexing below: the case without an error has no reports to look at.
      if (reports >= 3) {
        EXPECT_EQ(log.Reports[0].Code, 2);
        // Group and element are packed into one number, group in the upper 16 bits.
        EXPECT_EQ(log.Reports[0].Argument, 0x00090010);
        EXPECT_EQ(log.Reports[1].Format, "Length = %d\n");
        EXPECT_EQ(log.Reports[2].Format, "Group Length = %u\n");
        EXPECT_EQ(log.Reports[2].Argument, int(c.GroupLength));
      }
    } else {
      std::string out = ParseImplicitPrinted(bytes, p);
      EXPECT_EQ(out, "DICOM ERROR Implicit_Parse encountered an invalid element length during load of DCM file "
                     "(in 00090010)\nDICOM ERROR Length = 65536\nDICOM ERROR Group Length = 4\n"
                     "DICOM ERROR Continuing parsing");
      // Set by hand, because the comparison above has already matched the four printed messages.
      reports = 4;
    }
    EXPECT_EQ(p.Result, c.Result);
    EXPECT_EQ(reports, c.Reports);
    // The input holds two elements, yet one is expected: the group length is not handed out.
    EXPECT_EQ(p.Items.size(), c.Result ? 1u : 0u);
  }
}

TEST(ImplicitParse, ElementOrderMessageWithoutHandlerKeepsBoth_WithHandlerStops) {
  Bytes bytes = Cat({TagLength(0x0010, 0x0020, 2), Text("42"), TagLength(0x0010, 0x0010, 8), Name8()});
  Parsed p;
  std::string out = ParseImplicitPrinted(bytes, p);
  // The tag in the message is the element before the misplaced one, not the misplaced one itself.
  EXPECT_EQ(out, "DICOM ERROR (Imp) Encountered an invalid element order during load of DCM file (in 00100020)\n");
  ASSERT_TRUE(p.Result);
  ASSERT_EQ(p.Items.size(), 2u);
  EXPECT_EQ(p.Items[0].Element, 0x0010);  // the object orders them
  EXPECT_EQ(p.Items[1].Element, 0x0020);

  // From here on a handler is present, so the same bytes now fail.
  ReportLog log;
  Parsed stopped = ParseImplicit(bytes);
  EXPECT_FALSE(stopped.Result);
  // The element read before the error stays in the object; the one out of order does not.
  ASSERT_EQ(stopped.Items.size(), 1u);
  EXPECT_EQ(stopped.Items[0].Element, 0x0020);
  ASSERT_EQ(log.Reports.size(), 1u);
}

TEST(ImplicitParse, GroupOrderMessage) {
  Bytes bytes = Cat({TagLength(0x0010, 0x0020, 2), Text("42"), TagLength(0x0008, 0x0060, 2), Text("MR")});
  // Unlike the element order case, this prints "after" with the last tag read, and both elements
  // are kept.
  Parsed p;
  std::string out = ParseImplicitPrinted(bytes, p);
  EXPECT_EQ(out, "DICOM ERROR (Imp) Encountered an invalid group order during load of DCM file (after 00100020)\n");
  EXPECT_TRUE(p.Result);
  EXPECT_EQ(p.Items.size(), 2u);
}

TEST(ImplicitParse, TopLevelDelimiterEndsTheParse) {
  Bytes bytes = Cat({TagLength(0x0008, 0x0060, 2), Text("MR"), SequenceEnd(), TagLength(0x0010, 0x0010, 8),
                     Name8()});
  Parsed p = ParseImplicit(bytes);
  EXPECT_TRUE(p.Result);
  EXPECT_EQ(p.Items.size(), 1u);
  // The 16 bytes are the header and value of the name after the delimiter, left unread in the
  // input.
  EXPECT_EQ(p.Left, 16u);
}

TEST(ImplicitParse, DefinedLengthNonItemInGroupFFFEIsASequenceError) {
  // Element E00E is neither an item nor one of the two delimiters, and it has a defined length.
  Bytes bytes = Cat({TagLength(0x0008, 0x0060, 2), Text("MR"), TagLength(0xFFFE, 0xE00E, 2), Text("xx")});
  Parsed p;
  std::string out = ParseImplicitPrinted(bytes, p);
  EXPECT_EQ(out, "DICOM ERROR Sequence parse error during load of DCM file (after fffee00e)\n");
  EXPECT_FALSE(p.Result);
  // The modality read before the error is still there.
  EXPECT_EQ(p.Items.size(), 1u);
}

// A length from the stream is believed only when the bytes are there: a huge
// length on a short input fails without any allocation report.
TEST(ImplicitParse, LengthBeyondTheInputFailsBeforeAllocating) {
  // Four value bytes are present. The first length would be negative as a signed 32-bit number,
  // the second is the largest even positive one, and 10 is only slightly too long. All are even,
  // so the odd-length report does not come into it.
  for (uint32_t length : {0xFFFFFFF0u, 0x7FFFFFFEu, 10u}) {
    SCOPED_TRACE(length);
    Bytes bytes = Cat({TagLength(0x0008, 0x0060, 2), Text("MR"), TagLength(0x7FE0, 0x0010, length), Text("abcd")});
    ReportLog log;
    Parsed p = ParseImplicit(bytes);
    EXPECT_FALSE(p.Result);
    EXPECT_EQ(p.Items.size(), 1u);
    for (const auto& r : log.Reports) EXPECT_NE(r.Code, 1) << r.Format;
  }
}

namespace {

// A medium that hands out its bytes a few at a time, as a file or a socket does.
class Trickle : public Buffer {
 public:
  explicit Trickle(Bytes bytes) : bytes_(std::move(bytes)) {}
  // Gives at most three bytes a call, fewer when the caller asks for less or less remains, and -1
  // once all are handed out.
  int ReadRaw(char* data, uint32_t max) override {
    if (pos_ == bytes_.size()) return -1;
    uint32_t n = std::min<uint32_t>({max, 3, uint32_t(bytes_.size() - pos_)});
    std::memcpy(data, bytes_.data() + pos_, n);
    pos_ += n;
    return int(n);
  }
  // The parse only reads, so writing is a stub that the base class requires.
  int WriteRaw(const char*, uint32_t) override { return 0; }

 private:
  Bytes bytes_;
  size_t pos_ = 0;
};

// Nests depth undefined-length sequences, each in one item.
Bytes NestedSequences(int depth) {
  // Built from the inside out: each round puts 16 bytes before and 16 after, so depth 200 is 16 +
  // 200 * 32 = 6416 bytes.
  Bytes inner = Cat({TagLength(0x0010, 0x0010, 8), Name8()});
  for (int i = 0; i < depth; ++i)
    inner = Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), inner, ItemEnd(), SequenceEnd()});
  return inner;
}

}  // namespace

// The loop itself stops when nothing waits; inside one element the parser asks
// the medium for the rest of the header and the value.
TEST(ImplicitParse, ElementThatArrivesInPiecesIsAskedForUntilComplete) {
  Bytes item = Cat({TagLength(0x0008, 0x1150, 2), Text("A1"), TagLength(0x0008, 0x1155, 4), Text("1.23")});
  // The item holds 10 + 12 = 22 bytes and the sequence value 30, so headers and values at both
  // levels cross the three-byte pieces.
  Bytes value = Cat({Item(uint32_t(item.size())), item});
  Trickle medium(Cat({TagLength(0x0008, 0x1115, uint32_t(value.size())), value}));
  // Needed because a parse that starts with nothing waiting would end at once with no elements.
  medium.Fill();  // three bytes wait when the parse starts
  // The sequence has a defined length, so without this entry it would be read as a plain value.
  auto dictionary = Dictionary({"(0008,1115) VR=\"SQ\" Keyword=\"ReferencedSeriesSequence\""});
  CodecService codec;
  codec.AttachRTC(dictionary.get(), false);
  DICOMDataObject object;
  ASSERT_TRUE(codec.ImplicitLittleEndian_Parse(medium, &object));
  Elements items = Drain(object);
  ASSERT_EQ(items.size(), 1u);
  ASSERT_EQ(items[0].Items.size(), 1u);
  ASSERT_EQ(items[0].Items[0].size(), 2u);
  EXPECT_EQ(items[0].Items[0][1].Value, Text("1.23"));
}

TEST(ImplicitParse, NestingIsBounded) {
  Parsed fine = ParseImplicit(NestedSequences(30));
  EXPECT_TRUE(fine.Result);

  ReportLog log;
  Parsed deep = ParseImplicit(NestedSequences(200));
  EXPECT_FALSE(deep.Result);
  ASSERT_FALSE(log.Reports.empty());
  // The last report is examined, since the refusal ends the parse.
  EXPECT_EQ(log.Reports.back().Code, 2);
  EXPECT_EQ(log.Reports.back().Format, "Sequence nesting too deep during load of DCM file (in %08x)\n");
}

// The gateway parses on threads with a 512 KB stack: the deepest accepted nesting
// and a refused deeper one both fit.
TEST(ImplicitParse, NestingFitsTheRelayThreadStack) {
  // The results start as the opposite of what is expected, so a thread body that did not run would
  // fail the test.
  struct Run {
    Bytes Fits = NestedSequences(32);
    Bytes TooDeep = NestedSequences(200);
    bool FitsResult = false;
    bool TooDeepResult = true;
  } run;
  // It captures nothing, so it converts to the plain function pointer pthread_create takes; inputs
  // and results travel through the argument.
  auto body = [](void* arg) -> void* {
    auto* r = static_cast<Run*>(arg);
    ReportLog quiet;
    r->FitsResult = ParseImplicit(r->Fits).Result;
    r->TooDeepResult = ParseImplicit(r->TooDeep).Result;
    return nullptr;
  };
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // 524288 is 512 * 1024. The size has to be set before the thread is created, as it is fixed from
  // then on.
  pthread_attr_setstacksize(&attr, 524288);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attr, body, &run), 0);
  // The join makes the results ready to read and keeps run alive until the thread is done with it.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
  EXPECT_TRUE(run.FitsResult);
  EXPECT_FALSE(run.TooDeepResult);
}

TEST(ImplicitEncode, PadsOddValuesLeavesOutGroupLengthsAndEmptiesTheSource) {
  CodecService codec;
  DICOMDataObject object;
  // Pushed out of tag order and with seven characters: the output must start with group 0008, and
  // the name must be written with length 8 and a zero pad.
  object.Push(MakeVR(0x0010, 0x0010, Text("DOE^JON")));
  object.Push(MakeVR(0x0008, 0x0060, Text("MR")));
  Capture out;
  ASSERT_TRUE(codec.ImplicitLittleEndian_Encode(&object, out));
  EXPECT_EQ(out.Take(), Cat({TagLength(0x0008, 0x0060, 2), Text("MR"), TagLength(0x0010, 0x0010, 8),
                             Text("DOE^JON"), {0x00}}));
  // Encoding pops each element, so the object cannot be encoded a second time.
  EXPECT_EQ(object.Pop(), nullptr);
}

TEST(ImplicitEncode, CommandGroupLengthIsWrittenAndSequencesInUndefinedForm) {
  CodecService codec;
  DICOMCommandObject command;
  command.Push(MakeVR(0x0000, 0x0100, U16(0x0030)));
  Capture out;
  ASSERT_TRUE(codec.ImplicitLittleEndian_Encode(&command, out));
  // The group length was not pushed; the encoder works it out as 10, the 8-byte header plus the
  // 2-byte value.
  EXPECT_EQ(out.Take(), Cat({TagLength(0x0000, 0x0000, 4), U32(10), TagLength(0x0000, 0x0100, 2), U16(0x0030)}));

  DICOMDataObject object;
  // An empty element opens the sequence, and the items pushed next attach to it, so the order of
  // these calls matters.
  object.Push(MakeVR(0x0008, 0x1115, {}));
  auto* item = new DICOMDataObject;
  item->Push(MakeVR(0x0008, 0x1150, Text("A1")));
  object.PushSequenceItem(item);
  object.PushSequenceItem(new DICOMDataObject);
  Capture big;
  // Implicit_Encode follows the byte order set on the output buffer, so it must be set before the
  // call.
  big.OutEndian = BigEndian;
  ASSERT_TRUE(codec.Implicit_Encode(&object, big));
  // Tags and lengths are swapped but the text is not. The empty second item still gets its header
  // and its delimiter.
  EXPECT_EQ(big.Take(), Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF, BigEndian), {0xFF, 0xFE, 0xE0, 0x00},
                             U32(0xFFFFFFFF), TagLength(0x0008, 0x1150, 2, BigEndian), Text("A1"),
                             ItemEnd(BigEndian), Item(0xFFFFFFFF, BigEndian), ItemEnd(BigEndian),
                             SequenceEnd(BigEndian)}));
}
