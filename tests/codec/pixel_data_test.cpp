// Encapsulated pixel data fragments and the value byte swap.
#include <gtest/gtest.h>

#include <string>

#include "ByteFixture.h"
#include "codec/CodecService.h"

using namespace fixture;

namespace {

// One entry per item under the pixel data element, in item order. An item whose value is null
// still gives an empty entry, so Fragments.size() counts items and not just filled ones.
struct Result {
  bool Ok;
  std::vector<Bytes> Fragments;  // value bytes of each item's (FFFE,E000)
  std::string Printed;
  uint32_t Left;  // input bytes not consumed
};

// The target gets an empty (7FE0,0010) element before the parse, and the fragments are read back
// from that element's SQObjects, one object per item. If the parse attaches nothing, Fragments
// stays empty and the caller judges by Ok and Printed.
Result ParseFragments(const Bytes& bytes, ByteOrder order = LittleEndian) {
  auto input = Input(bytes, order);
  DICOMDataObject target;
  target.Push(new VR(0x7FE0, 0x0010, 0, false));
  CodecService codec;
  testing::internal::CaptureStdout();
  bool ok = codec.EncapsulatedPixelData_Parse(*input, &target);
  std::fflush(stdout);
  Result r{ok, {}, testing::internal::GetCapturedStdout(), input->InSize};
  VR* pixel = target.FindVR(0x7FE0, 0x0010);
  if (pixel && pixel->SQObjects) {
    for (unsigned i = 0; i < pixel->SQObjects->GetSize(); ++i) {
      VR* f = pixel->SQObjects->Get(i)->FindVR(0xFFFE, 0xE000);
      EXPECT_NE(f, nullptr);
      // EXPECT_NE records the failure but does not stop the function, so this skip is what keeps a
      // null f from being dereferenced below.
      if (!f) continue;
      EXPECT_EQ(f->TypeCode, 0);
      const uint8_t* p = static_cast<const uint8_t*>(f->Data);
      r.Fragments.push_back(p ? Bytes(p, p + f->Length) : Bytes());
    }
  }
  return r;
}

}  // namespace

// The leading zero-length item is kept as an empty first fragment, not dropped, so the indexes of
// later fragments count it too.
TEST(PixelDataParse, FragmentsUpToTheDelimiter) {
  Bytes stream = Cat({Item(0), Item(4), {1, 2, 3, 4}, Item(2), {5, 6}, Item(6), {7, 8, 9, 10, 11, 12},
                      SequenceEnd(), {0xAA, 0xBB}});
  Result r = ParseFragments(stream);
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Printed, "");
  EXPECT_EQ(r.Fragments, (std::vector<Bytes>{{}, {1, 2, 3, 4}, {5, 6}, {7, 8, 9, 10, 11, 12}}));
  EXPECT_EQ(r.Left, 2u);  // the bytes after the delimiter are not read

  // Big endian headers; any other tag among the fragments is skipped.
  Result big = ParseFragments(
      Cat({Item(2, BigEndian), {1, 2}, TagLength(0x0008, 0x0010, 3, BigEndian), {9, 9, 9, 9},
           Item(2, BigEndian), {3, 4}, SequenceEnd(BigEndian)}),
      BigEndian);
  // The skipped element declares 3 bytes but four follow it: an odd length is passed over together
  // with its pad, which puts the parser on the next item header. Fragments are treated
  // differently, as the next test shows.
  EXPECT_TRUE(big.Ok);
  EXPECT_EQ(big.Fragments, (std::vector<Bytes>{{1, 2}, {3, 4}}));
}

TEST(PixelDataParse, OddFragmentIsPaddedAndTheNextHeaderFollowsItsLastByte) {
  // The stream holds five value bytes and no pad, so the second header starts at offset 8 + 5 =
  // 13. Reading six bytes would swallow the first byte of that header. The pad is added in memory
  // alone, which makes the kept value six bytes long.
  Result r = ParseFragments(Cat({Item(5), {1, 2, 3, 4, 5}, Item(2), {6, 7}, SequenceEnd()}));
  EXPECT_TRUE(r.Ok);
  EXPECT_EQ(r.Printed,
            "DICOM ERROR Odd VR length: 00000005; attempted to fix\n"
            "DICOM ERROR In image data: fffee000\n");
  EXPECT_EQ(r.Fragments, (std::vector<Bytes>{{1, 2, 3, 4, 5, 0}, {6, 7}}));
}

// Success depends on reaching the sequence delimiter, so even an empty stream fails. Kept counts
// the fragments completed before the damage; a fragment that cannot be read in full adds none. An
// undefined length is refused although a delimiter follows it.
TEST(PixelDataParse, UnterminatedOrDamagedFragmentsFail) {
  const std::string misEncoded = "DICOM ERROR Mis-encoded pixel data during load of DCM file\n";
  struct Case {
    const char* Name;
    Bytes Stream;
    size_t Kept;
  } cases[] = {
      {"no delimiter", Cat({Item(2), {1, 2}, Item(2), {3, 4}}), 2},
      {"empty input", {}, 0},
      {"cut inside an item header", Cat({Item(2), {1, 2}, {0xFE, 0xFF, 0x00}}), 1},
      {"fragment longer than the input", Cat({Item(2), {1, 2}, Item(0x7FFFFFF0), {3, 4}}), 1},
      {"fragment of undefined length", Cat({Item(), {3, 4}, SequenceEnd()}), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Result r = ParseFragments(c.Stream);
    EXPECT_FALSE(r.Ok);
    EXPECT_EQ(r.Printed, misEncoded);
    EXPECT_EQ(r.Fragments.size(), c.Kept);  // what was read stays attached
  }
}

// Only the item headers and the delimiter follow the output's byte order; the fragment bytes are
// the same in both passes. An empty fragment still gets a header with length 0, unlike an item
// that has no fragment element at all.
TEST(PixelDataEncode, StoredLengthsThenTheDelimiter) {
  for (ByteOrder order : {LittleEndian, BigEndian}) {
    Array<DICOMObject*> fragments;
    const Bytes values[] = {{1, 2}, {}, {3, 4, 5, 6}};
    for (const Bytes& v : values) {
      DICOMDataObject* item = new DICOMDataObject();
      VR* vr = new VR(0xFFFE, 0xE000, uint32_t(v.size()), true);
      // An empty vector may return a null data pointer, which memcpy must not be given even for
      // zero bytes.
      if (!v.empty()) std::memcpy(vr->Data, v.data(), v.size());
      item->Push(vr);
      item->Push(new VR(0xFFFE, 0xE00D, 0, false));  // anything after the fragment is left
      fragments.Add(item);
    }
    fragments.Add(new DICOMDataObject());  // an item without a fragment writes nothing
    CodecService codec;
    Capture out;
    out.OutEndian = order;
    EXPECT_TRUE(codec.EncapsulatedPixelData_Encode(&fragments, out));
    EXPECT_EQ(out.Take(), Cat({Item(2, order), {1, 2}, Item(0, order), Item(4, order), {3, 4, 5, 6},
                               SequenceEnd(order)}));
    // The encode leaves the items in place, so the test still has to delete them.
    for (unsigned i = 0; i < fragments.GetSize(); ++i) delete fragments.Get(i);
  }
}

// The unit swapped is 8, 4 or 2 bytes by the letters, and bytes that do not fill a last unit stay
// where they are: FL with six bytes reverses the first four and leaves 5, 6. OB, UN and UI are not
// touched.
TEST(SwapValueBytes, ByValueRepresentation) {
  struct Case {
    const char* Letters;
    Bytes In;
    Bytes Out;
  } cases[] = {
      {"FD", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"FL", {1, 2, 3, 4, 5, 6}, {4, 3, 2, 1, 5, 6}},
      {"SL", {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"UL", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {"US", {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},
      {"SS", {1, 2}, {2, 1}},
      {"OW", {1, 2, 3, 4}, {2, 1, 4, 3}},
      {"OB", {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"AT", {1, 2, 3, 4, 5}, {2, 1, 4, 3, 5}},  // two 16-bit numbers per tag
      {"OF", {1, 2, 3, 4, 5, 6, 7, 8}, {4, 3, 2, 1, 8, 7, 6, 5}},
      {"OL", {1, 2, 3, 4}, {4, 3, 2, 1}},
      {"OD", {1, 2, 3, 4, 5, 6, 7, 8, 9}, {8, 7, 6, 5, 4, 3, 2, 1, 9}},
      {"SV", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"UV", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"OV", {1, 2, 3, 4, 5, 6, 7, 8}, {8, 7, 6, 5, 4, 3, 2, 1}},
      {"UN", {1, 2, 3, 4}, {1, 2, 3, 4}},
      {"UI", {1, 2, 3, 4}, {1, 2, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Letters);
    Bytes value = c.In;
    // The VR works directly on the vector's bytes, so the result of the swap is read from value
    // and not from the VR.
    VR vr(0x0028, 0x0010, uint32_t(value.size()), value.data(), false);
    vr.TypeCode = TypeCodeOf(c.Letters);
    SwapValueBytes(&vr);
    EXPECT_EQ(value, c.Out);
  }
  VR empty;
  empty.TypeCode = TypeCodeOf("US");
  SwapValueBytes(&empty);  // no value: nothing to do
  SwapValueBytes(nullptr);
}
