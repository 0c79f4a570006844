// Fragment and length boundaries of P-DATA-TF and the associate PDUs, each
// followed by a real next PDU so that a decoder reading a byte too many, or a
// last-fragment flag on the wrong PDV, shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

const char Verification[] = "1.2.840.10008.1.1";
const char Implicit[] = "1.2.840.10008.1.2";
const Bytes ReleaseRQ = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};

// The verification class on context 1, accepted with implicit VR little endian.
void Associate(PDU_Service& s) {
  PresentationContext proposed;
  proposed.PresentationContextID = 1;
  proposed.AbsSyntax.UIDValue = Verification;
  proposed.TrnSyntax.Add(TransferSyntax(UID(Implicit)));
  s.Request().ProposedContexts.Add(proposed);
  PresentationContextAccept accepted;
  accepted.PresentationContextID = 1;
  accepted.Result = 0;
  accepted.TrnSyntax.UIDValue = Implicit;
  s.AcceptedContexts.Add(accepted);
}

uint32_t Be32(const Bytes& b, std::size_t at) {
  return uint32_t(b[at]) << 24 | uint32_t(b[at + 1]) << 16 | uint32_t(b[at + 2]) << 8 | b[at + 3];
}

// One private element whose implicit encoding is exactly size (even) bytes.
DICOMDataObject* DataSetOfEncodedSize(uint32_t size) {
  uint32_t length = size - 8;
  void* block = std::malloc(length);
  for (uint32_t i = 0; i < length; ++i) static_cast<uint8_t*>(block)[i] = uint8_t(i * 13 + 1);
  auto* data = new DICOMDataObject;
  data->Push(new VR(0x0009, 0x1010, length, block, true));
  return data;
}

Bytes Pdv(uint8_t id, uint8_t control, const Bytes& data) {
  return Cat({U32(uint32_t(data.size() + 2)), {id, control}, data});
}

}  // namespace

// Sizes at and around multiples of the 4096-byte fragment: the last-fragment
// bit sits on the last PDU only, no empty PDU follows, and the message read
// back is complete after exactly that PDU.
TEST(PDataBoundary, FragmentsAtMultiplesOfTheMaximum) {
  struct Case {
    uint32_t size;
    std::vector<uint32_t> fragments;
  } cases[] = {
      {4094, {4094}}, {4096, {4096}}, {4098, {4096, 2}}, {8192, {4096, 4096}}, {12288, {4096, 4096, 4096}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.size);
    ScriptService sender;
    Associate(sender);
    DICOMDataObject* data = DataSetOfEncodedSize(c.size);
    ASSERT_TRUE(sender.Write(data, UID(Verification)));
    delete data;
    const Bytes& wire = sender.Written;
    std::size_t at = 0;
    for (std::size_t i = 0; i < c.fragments.size(); ++i) {
      ASSERT_LE(at + 12, wire.size());
      EXPECT_EQ(wire[at], 0x04);
      EXPECT_EQ(Be32(wire, at + 2), c.fragments[i] + 6);
      EXPECT_EQ(Be32(wire, at + 6), c.fragments[i] + 2);
      EXPECT_EQ(wire[at + 11], i + 1 == c.fragments.size() ? 0x02 : 0x00) << "fragment " << i;
      at += 6 + c.fragments[i] + 6;
    }
    EXPECT_EQ(at, wire.size()) << "nothing after the last fragment";

    // A receiver completes the message on the last PDU and not before: with
    // the last PDU held back, Read finds the stream ending and fails.
    std::size_t lastStart = wire.size() - (6 + c.fragments.back() + 6);
    ScriptService early;
    Associate(early);
    early.Feed(Bytes(wire.begin(), wire.begin() + lastStart));
    DICOMDataObject partial;
    if (c.fragments.size() > 1) {
      EXPECT_FALSE(early.Read(&partial)) << "a message completed before its last PDU";
    }
    ScriptService receiver;
    Associate(receiver);
    receiver.Feed(wire);
    receiver.Feed(ReleaseRQ);
    DICOMDataObject got;
    ASSERT_TRUE(receiver.Read(&got));
    VR* value = got.FindVR(0x0009, 0x1010);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->Length, c.size - 8);
    EXPECT_EQ(receiver.Unread(), ReleaseRQ.size()) << "the next PDU is left for the next Read";
  }
}

// A PDV whose item length runs past its PDU into the next one is refused
// before any of its value is taken, so the next PDU is still whole: the
// association ends with the provider's A-ABORT (invalid parameter value).
TEST(PDataBoundary, PDVRunningIntoTheNextPDUTakesNothingOfIt) {
  const Bytes value(8, 0x41);
  for (uint32_t overrun : {1u, 2u, 4u, 100u}) {
    SCOPED_TRACE(overrun);
    ScriptService s;
    Associate(s);
    // PDU length 14: a 4-byte item length, identifier, control and 8 value bytes
    Bytes pdu = Cat({{0x04, 0}, U32(14), U32(10 + overrun), {1, 0x02}, value});
    Bytes next = PDU(0x04, Pdv(1, 0x02, {0x08, 0, 0x20, 0, 2, 0, 0, 0, '2', '4'}));
    s.Feed(pdu);
    s.Feed(next);
    DICOMDataObject data;
    EXPECT_FALSE(s.Read(&data));
    EXPECT_EQ(data.FindVR(0x0008, 0x0020), nullptr);
    EXPECT_GE(s.Unread(), next.size()) << "bytes of the next PDU were read as the PDV's value";
    EXPECT_FALSE(s.IsConnected());
    EXPECT_EQ(s.Written, Bytes({0x07, 0, 0, 0, 0, 4, 0, 0, 2, 6}));
  }
  // exactly fitting: the same bytes with the right item length decode
  ScriptService s;
  Associate(s);
  s.Feed(Cat({{0x04, 0}, U32(14), U32(10), {1, 0x02}, {0x09, 0, 0x10, 0, 0, 0, 0, 0}}));
  s.Feed(ReleaseRQ);
  DICOMDataObject data;
  EXPECT_TRUE(s.Read(&data));
  EXPECT_EQ(s.Unread(), ReleaseRQ.size());
}

// An associate PDU whose length is below its 68-byte fixed part fails after
// the fixed part and leaves the next PDU alone, however large that one is.
TEST(PDataBoundary, AssociateLengthBelowTheFixedPartLeavesTheNextPDU) {
  Bytes big = PDU(0x04, Pdv(1, 0x02, Bytes(70000, 0)));  // more than one 64 KB read step
  for (uint8_t type : {uint8_t(0x01), uint8_t(0x02)}) {
    for (uint32_t length : {0u, 10u, 67u}) {
      SCOPED_TRACE(::testing::Message() << "type " << int(type) << " length " << length);
      ScriptBuffer in;
      in.InEndian = BigEndian;
      in.Feed(Cat({{0}, U32(length), AssociateHeader("CALLED", "CALLING")}));
      in.Feed(big);
      bool ok = type == 0x01 ? AAssociateRQ().DecodeFrom(in) : AAssociateAC().DecodeFrom(in);
      EXPECT_FALSE(ok);
      EXPECT_EQ(in.Unread(), big.size());
      uint8_t next = 0;
      EXPECT_TRUE(in.ReadBytes(&next, 1));
      EXPECT_EQ(next, 0x04);
    }
  }
}
