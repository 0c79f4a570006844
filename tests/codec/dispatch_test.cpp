/*
 * Checks how a transfer syntax UID selects a codec: the table and its exact lookup, decoding by
 * context id, encoding for the first table row that has an accepted context, and the byte order
 * the fixed-syntax wrappers leave behind. TestService answers the context lookups from a plain
 * list, so no association is needed, and counts implicit parses on their way to the base class.
 * Results are read with Drain, which empties the object, so an object can be examined only once.
 */
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"
#include "tests/codec/ObjectView.h"

using namespace fixture;

namespace {

// Accepted contexts as the association would list them, and a count of the
// implicit parses made, to see that nested calls use the virtual operations.
class TestService : public CodecService {
 public:
  // Searched from the front by both lookups, so with a duplicate id or syntax the earlier pair
  // wins.
  std::vector<std::pair<uint8_t, std::string>> Accepted;
  int ImplicitParses = 0;

  bool GetContextTransferSyntax(uint8_t id, UID& out) override {
    for (auto& [pcid, syntax] : Accepted)
      if (pcid == id) {
        out.Set(syntax.c_str());
        return true;
      }
    return false;
  }
  // Zero stands for no match, so no entry in Accepted may use 0 as its id.
  uint8_t FindContextByTransferSyntax(const UID& syntax) override {
    for (auto& [pcid, text] : Accepted)
      if (syntax == text.c_str()) return pcid;
    return 0;
  }
  // The count goes up on entry, so parses that later fail are counted too. The qualified call runs
  // the base codec; an unqualified one would recurse into this override.
  bool Implicit_Parse(Buffer& input, DICOMObject* target, int reserved) override {
    ++ImplicitParses;
    return CodecService::Implicit_Parse(input, target, reserved);
  }
};

const char* const kImplicit = "1.2.840.10008.1.2";
const char* const kExplicitLittle = "1.2.840.10008.1.2.1";
const char* const kExplicitBig = "1.2.840.10008.1.2.2";
const char* const kJpegBaseline = "1.2.840.10008.1.2.4.50";

// Both forms come to 10 bytes: explicit is 4 of tag, 2 of letters, 2 of length and 2 of value;
// implicit trades letters and short length for a 32-bit length.
Bytes Modality(bool isExplicit) {
  return Cat({isExplicit ? ShortForm(0x0008, 0x0060, "CS", 2) : TagLength(0x0008, 0x0060, 2), Text("MR")});
}

}  // namespace

TEST(TransferSyntaxTable, RowsInOrderAndExactLookup) {
  // Row order is part of the contract, because EncodeForAcceptedSyntax prefers the earliest row
  // with an accepted context.
  const char* const uids[26] = {
      "1.2.840.10008.1.2",      "1.2.840.10008.1.2.1",    "1.2.840.10008.1.2.2",    "1.2.840.10008.1.2.5",
      "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.52", "1.2.840.10008.1.2.4.53",
      "1.2.840.10008.1.2.4.54", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.56", "1.2.840.10008.1.2.4.57",
      "1.2.840.10008.1.2.4.58", "1.2.840.10008.1.2.4.59", "1.2.840.10008.1.2.4.60", "1.2.840.10008.1.2.4.61",
      "1.2.840.10008.1.2.4.62", "1.2.840.10008.1.2.4.63", "1.2.840.10008.1.2.4.64", "1.2.840.10008.1.2.4.65",
      "1.2.840.10008.1.2.4.66", "1.2.840.10008.1.2.4.70", "1.2.840.10008.1.2.4.80", "1.2.840.10008.1.2.4.81",
      "1.2.840.10008.1.2.4.90", "1.2.840.10008.1.2.4.91"};
  for (int row = 0; row < 26; ++row) {
    EXPECT_STREQ(TransferSyntaxTable[row].UID, uids[row]);
    EXPECT_EQ(TransferSyntaxTable[row].Mode, row == 0 ? 'd' : row == 2 ? 'f' : 'e');
    EXPECT_EQ(FindTransferSyntaxRow(uids[row]), row);
  }
  EXPECT_EQ(TransferSyntaxTable[26].UID, nullptr);
  // Near misses: a longer UID, a trailing dot, a trailing space, an empty string and a bare
  // prefix. None may match a row.
  for (const char* other : {"1.2.840.10008.1.2.1.99", "1.2.840.10008.1.2.", "1.2.840.10008.1.2 ", "", "1.2.840.10008"})
    EXPECT_EQ(FindTransferSyntaxRow(other), -1) << other;
  EXPECT_EQ(ByteOrderOfMode('d'), LittleEndian);
  EXPECT_EQ(ByteOrderOfMode('e'), LittleEndian);
  EXPECT_EQ(ByteOrderOfMode('f'), BigEndian);
}

TEST(ParseRawVRIntoDCM, DecodesWithTheContextSyntaxAndRecordsIt) {
  struct Case {
    const char* Syntax;
    bool Explicit;
    uint32_t Length;
  };
  // Length is the UID's character count, 17, 19 or 22: a newly added (0002,0010) keeps an odd
  // length, unlike the reused element in the next test.
  const Case cases[] = {{kImplicit, false, 17}, {kExplicitLittle, true, 19}, {kJpegBaseline, true, 22}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Syntax);
    TestService service;
    // Context 1 names another syntax, so taking the first entry instead of looking up id 7 would
    // record the wrong UID.
    service.Accepted = {{1, kExplicitBig}, {7, c.Syntax}};
    auto input = Input(Modality(c.Explicit));
    DICOMDataObject object;
    ASSERT_TRUE(service.ParseRawVRIntoDCM(7, *input, &object));
    Elements items = Drain(object);
    ASSERT_EQ(items.size(), 2u);
    EXPECT_EQ(items[0].Group, 0x0002);
    EXPECT_EQ(items[0].Length, c.Length);
    EXPECT_EQ(std::string(items[0].Value.begin(), items[0].Value.end()), c.Syntax);
    EXPECT_EQ(items[1].Value, Text("MR"));
    EXPECT_EQ(items[1].TypeCode, c.Explicit ? TypeCodeOf("CS") : 0);
  }
}

TEST(ParseRawVRIntoDCM, ReusedSyntaxElementIsPaddedToEven) {
  TestService service;
  service.Accepted = {{1, kImplicit}};
  DICOMCommandObject command;
  // The old value has 22 characters and the new one 17, so the element must shrink to 18 bytes:
  // the UID plus one NUL.
  command.Push(MakeVR(0x0002, 0x0010, Text("1.2.840.10008.1.2.4.91")));
  auto input = Input(Cat({TagLength(0x0000, 0x0100, 2), U16(0x8030)}));
  ASSERT_TRUE(service.ParseRawVRIntoDCM(1, *input, &command));
  Elements items = Drain(command);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Group, 0x0000);
  EXPECT_EQ(items[1].Length, 18u);
  EXPECT_EQ(items[1].Value, Cat({Text(kImplicit), {0x00}}));
}

TEST(ParseRawVRIntoDCM, UnknownContextIsReported_UnknownSyntaxIsSilent) {
  TestService service;
  service.Accepted = {{1, kImplicit}, {3, "1.2.840.10008.1.2.1.99"}};
  auto input = Input(Modality(false));
  DICOMDataObject object;
  testing::internal::CaptureStdout();
  EXPECT_FALSE(service.ParseRawVRIntoDCM(5, *input, &object));
  EXPECT_FALSE(service.ParseRawVRIntoDCM(3, *input, &object));
  // Both calls ran under one capture, so this exact match also proves that the second one printed
  // nothing.
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "DICOM ERROR no UID associated with PCID 5 during load of DCM file in ParseRawVRIntoDCM\n");
  // All 10 bytes are still waiting: neither failure consumed input, and no (0002,0010) was added
  // to the object.
  EXPECT_EQ(input->InSize, 10u);
  EXPECT_TRUE(Drain(object).empty());
}

TEST(ParseRawVRIntoDCM, FailedCodecKeepsTheSyntaxAndWhatWasDecoded) {
  TestService service;
  service.Accepted = {{1, kImplicit}};
  // The second header promises 40 bytes and only 5 follow, so the parse fails after the first
  // element is stored.
  auto input = Input(Cat({Modality(false), TagLength(0x0010, 0x0010, 40), Text("short")}));
  DICOMDataObject object;
  EXPECT_FALSE(service.ParseRawVRIntoDCM(1, *input, &object));
  Elements items = Drain(object);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].Group, 0x0002);
  EXPECT_EQ(items[1].Value, Text("MR"));
}

TEST(EncodeForAcceptedSyntax, FirstTableRowWithAnAcceptedContextWins) {
  struct Case {
    std::vector<std::pair<uint8_t, std::string>> Accepted;
    uint8_t Id;
    Bytes Expected;
  };
  // In the first two cases the winner is listed second: implicit is row 0 and explicit little
  // endian row 1, ahead of JPEG baseline at row 4. The last two cases have nothing the table
  // knows, so the id is 0 and nothing is written.
  const Case cases[] = {
      {{{1, kExplicitLittle}, {3, kImplicit}}, 3, Modality(false)},
      {{{1, kJpegBaseline}, {5, kExplicitLittle}}, 5, Modality(true)},
      {{{9, kJpegBaseline}}, 9, Modality(true)},
      {{{2, kExplicitBig}}, 2, Cat({ShortForm(0x0008, 0x0060, "CS", 2, BigEndian), Text("MR")})},
      {{{1, "1.2.840.10008.1.2.1.99"}}, 0, {}},
      {{}, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.Id));
    TestService service;
    service.Accepted = c.Accepted;
    DICOMDataObject object;
    object.Push(MakeVR(0x0008, 0x0060, Text("MR"), "CS"));
    Capture out;
    EXPECT_EQ(service.EncodeForAcceptedSyntax(&object, out), c.Id);
    EXPECT_EQ(out.Take(), c.Expected);
    EXPECT_EQ(Drain(object).size(), c.Id ? 0u : 1u);  // untouched when nothing fits
  }
  TestService service;
  Capture out;
  EXPECT_EQ(service.EncodeForAcceptedSyntax(nullptr, out), 0);
}

TEST(CodecService, WrappersLeaveTheirByteOrder) {
  CodecService codec;
  DICOMDataObject object;
  Capture out;
  // Starting from little endian makes the switch visible, even though the object is empty and has
  // no element to write.
  out.OutEndian = LittleEndian;
  codec.ExplicitBigEndian_Encode(&object, out);
  EXPECT_EQ(out.OutEndian, BigEndian);
  codec.ImplicitLittleEndian_Encode(&object, out);
  EXPECT_EQ(out.OutEndian, LittleEndian);

  auto input = Input(Cat({ShortForm(0x0008, 0x0060, "CS", 2, BigEndian), Text("MR")}));
  DICOMDataObject target;
  ASSERT_TRUE(codec.ExplicitBigEndian_Parse(*input, &target));
  EXPECT_EQ(input->InEndian, BigEndian);  // group 0008 switched it
}

TEST(CodecService, NestedParsesGoThroughTheVirtualOperations) {
  TestService service;
  // One item holds an element and the other is empty; the empty one still costs a parse of its
  // own.
  auto input = Input(Cat({TagLength(0x0008, 0x1115, 0xFFFFFFFF), Item(), Modality(false), ItemEnd(), Item(),
                          ItemEnd(), SequenceEnd()}));
  DICOMDataObject object;
  ASSERT_TRUE(service.ImplicitLittleEndian_Parse(*input, &object));
  EXPECT_EQ(service.ImplicitParses, 4);  // the call, the sequence, two items
}

TEST(CodecService, IdentityAndDictionary) {
  CodecService codec;
  UID uid, name;
  ASSERT_TRUE(codec.GetImplementationClassUIDText(uid));
  ASSERT_TRUE(codec.GetImplementationVersionNameText(name));
  EXPECT_STREQ(uid.GetBuffer(), ImplementationClassUID);
  EXPECT_STREQ(name.GetBuffer(), ImplementationVersionName);
  EXPECT_GT(uid.GetSize(), 0u);
  EXPECT_GT(name.GetSize(), 0u);

  EXPECT_EQ(codec.AttachedRTC(), nullptr);
  UID syntax;
  EXPECT_FALSE(codec.GetContextTransferSyntax(1, syntax));
  EXPECT_EQ(codec.FindContextByTransferSyntax(UID(kImplicit)), 0);
  // An owned dictionary is released when replaced and with the service (checked by the sanitizer build).
  codec.AttachRTC(new RTC(true, nullptr), true);
  codec.AttachRTC(new RTC(true, nullptr), true);
  EXPECT_NE(codec.AttachedRTC(), nullptr);
}
