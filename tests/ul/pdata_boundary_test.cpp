// Fragment and length boundaries of P-DATA-TF and the associate PDUs, each
// followed by a real next PDU so that a decoder reading a byte too many, or a
// last-fragment flag on the wrong PDV, shows.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "tests/codec/ObjectView.h"
#include "tests/ul/PduFixture.h"
#include "ul/PDVStream.h"

using namespace pdu;

namespace {

const char Verification[] = "1.2.840.10008.1.1";
const char Implicit[] = "1.2.840.10008.1.2";
const Bytes ReleaseRQ = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};

// The verification class on context 1, accepted with syntax (implicit VR
// little endian unless told otherwise).
void Associate(PDU_Service& s, const char* syntax = Implicit) {
  PresentationContext proposed;
  proposed.PresentationContextID = 1;
  proposed.AbsSyntax.UIDValue = Verification;
  proposed.TrnSyntax.Add(TransferSyntax(UID(syntax)));
  s.Request().ProposedContexts.Add(proposed);
  PresentationContextAccept accepted;
  accepted.PresentationContextID = 1;
  accepted.Result = 0;
  accepted.TrnSyntax.UIDValue = syntax;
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

namespace {

// A service whose medium hands over at most Piece bytes per read, as a slow
// or oddly segmenting peer does.
class PieceService : public ScriptService {
 public:
  std::size_t Piece = 65536;
  int ReadRaw(char* data, uint32_t max) override {
    return ScriptService::ReadRaw(data, uint32_t(std::min<std::size_t>(max, Piece)));
  }
};

Bytes Pattern(std::size_t n, uint8_t seed) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = uint8_t(i * 31 + seed + (i >> 9));
  return out;
}

// A data set with values on both sides of the size that gets a block of its
// own (odd, exact, inside a sequence item, pixel data fragments), small
// elements between them, in one of the network encodings.
Bytes LargeValueDataSet(ByteOrder order, bool explicitVR) {
  auto element = [&](uint16_t g, uint16_t e, const char* letters, const Bytes& value, uint32_t length) {
    if (!explicitVR) return pdu::Cat({fixture::TagLength(g, e, length, order), value});
    if (length > 0xFFFF || letters[0] == 'O' || letters[0] == 'S')
      return pdu::Cat({fixture::LongForm(g, e, letters, length, order), value});
    return pdu::Cat({fixture::ShortForm(g, e, letters, uint16_t(length), order), value});
  };
  Bytes uid = {'1', '.', '2', '.', '3', 0};
  Bytes odd = Pattern(200002, 7);  // length 200001 and its pad byte
  odd.back() = 0;
  return pdu::Cat({element(0x0008, 0x0016, "UI", uid, 6), element(0x0009, 0x1010, "OB", Pattern(262150, 1), 262150),
              element(0x0009, 0x1011, "OB", odd, 200001), element(0x0009, 0x1012, "OB", Pattern(131072, 3), 131072),
              element(0x0009, 0x1013, "OB", Pattern(131070, 4), 131070),
              element(0x0009, 0x1014, "LO", {'a', 'b'}, 2),
              explicitVR ? fixture::LongForm(0x0040, 0xA730, "SQ", 0xFFFFFFFF, order) : fixture::TagLength(0x0040, 0xA730, 0xFFFFFFFF, order),
              fixture::Item(0xFFFFFFFF, order), element(0x0009, 0x1020, "OB", Pattern(140000, 5), 140000), fixture::ItemEnd(order),
              fixture::SequenceEnd(order),
              explicitVR ? fixture::LongForm(0x7FE0, 0x0010, "OB", 0xFFFFFFFF, order) : fixture::TagLength(0x7FE0, 0x0010, 0xFFFFFFFF, order),
              fixture::Item(0, order), fixture::Item(150000, order), Pattern(150000, 6), fixture::Item(10, order), Pattern(10, 8),
              fixture::SequenceEnd(order), element(0x7FE1, 0x0010, "OB", {1, 2}, 2)});
}

// The data set cut into PDVs of pdvSize bytes, perPDU of them to a P-DATA-TF.
Bytes AsPDUs(const Bytes& data, std::size_t pdvSize, std::size_t perPDU) {
  Bytes out;
  std::size_t at = 0;
  while (at < data.size()) {
    Bytes body;
    for (std::size_t k = 0; k < perPDU && at < data.size(); ++k) {
      std::size_t n = std::min(pdvSize, data.size() - at);
      bool last = at + n == data.size();
      Bytes pdv = Pdv(1, last ? 0x02 : 0x00, Bytes(data.begin() + long(at), data.begin() + long(at + n)));
      body.insert(body.end(), pdv.begin(), pdv.end());
      at += n;
    }
    Bytes pdu = PDU(0x04, body);
    out.insert(out.end(), pdu.begin(), pdu.end());
  }
  return out;
}

}  // namespace

// Large values across many PDUs and odd splits decode exactly as the same
// bytes decoded in one piece, in each network encoding.
TEST(PDataBoundary, LargeValuesAcrossManyPDUsDecodeAsInOnePiece) {
  struct Encoding {
    const char* uid;
    ByteOrder order;
    bool explicitVR;
  } encodings[] = {{Implicit, LittleEndian, false},
                   {"1.2.840.10008.1.2.1", LittleEndian, true},
                   {"1.2.840.10008.1.2.2", BigEndian, true}};
  struct Split {
    std::size_t pdv, perPDU, piece;
  } splits[] = {{3, 1, 5}, {4096, 1, 65536}, {16381, 3, 7}, {1 << 20, 1, 65536}, {100000, 2, 1 << 20}};
  for (const Encoding& e : encodings) {
    Bytes data = LargeValueDataSet(e.order, e.explicitVR);
    ScriptService reference;
    Associate(reference, e.uid);
    MemoryBuffer whole(data.data(), uint32_t(data.size()), false, e.order);
    DICOMDataObject expectedObject;
    ASSERT_TRUE(reference.ParseRawVRIntoDCM(1, whole, &expectedObject)) << e.uid;
    fixture::Elements expected = fixture::Drain(expectedObject);
    ASSERT_EQ(expected.size(), 10u);
    for (const Split& split : splits) {
      SCOPED_TRACE(::testing::Message() << e.uid << " PDVs of " << split.pdv << ", " << split.perPDU
                                        << " a PDU, reads of " << split.piece);
      PieceService s;
      Associate(s, e.uid);
      s.Piece = split.piece;
      s.Feed(AsPDUs(data, split.pdv, split.perPDU));
      s.Feed(ReleaseRQ);
      DICOMDataObject got;
      ASSERT_TRUE(s.Read(&got));
      EXPECT_TRUE(fixture::Drain(got) == expected);
      EXPECT_EQ(s.Unread(), ReleaseRQ.size());
    }
  }
}

// The codec takes a value gathered into a block of its own as that block:
// no second copy of its bytes.
TEST(PDataBoundary, DecoderAdoptsTheGatheredValueBlock) {
  ScriptService s;
  Associate(s);
  ScriptBuffer source;
  Bytes value = Pattern(300000, 9);
  source.Feed(value);
  Bytes header = fixture::TagLength(0x0009, 0x1010, uint32_t(value.size()));
  ASSERT_TRUE(s.Payload.AppendInput(header.data(), uint32_t(header.size())));
  ASSERT_TRUE(s.Payload.AppendValueFrom(source, 1000, uint32_t(value.size()), true));
  ASSERT_TRUE(s.Payload.AppendValueFrom(source, uint32_t(value.size()) - 1000, uint32_t(value.size()), false));
  ASSERT_EQ(s.Payload.Incoming.GetSize(), 2u);
  const unsigned char* gathered = s.Payload.Incoming.Get(1)->Data;
  DICOMDataObject got;
  ASSERT_TRUE(s.ImplicitLittleEndian_Parse(s.Payload, &got));
  VR* vr = got.FindVR(0x0009, 0x1010);
  ASSERT_NE(vr, nullptr);
  EXPECT_EQ(vr->Data, gathered);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(vr->Data), static_cast<uint8_t*>(vr->Data) + vr->Length), value);
}

namespace {

// The value bytes of each P-DATA-TF on the wire, checking that each PDU holds exactly one PDV.
std::vector<uint32_t> Fragments(const Bytes& wire) {
  std::vector<uint32_t> sizes;
  for (std::size_t at = 0; at + 12 <= wire.size();) {
    EXPECT_EQ(wire[at], 0x04);
    const uint32_t length = Be32(wire, at + 2);
    EXPECT_EQ(Be32(wire, at + 6), length - 4);
    sizes.push_back(length - 6);
    at += 6 + length;
  }
  return sizes;
}

// An acceptor whose peer announced maxLength in its A-ASSOCIATE-RQ.
void AcceptWithPeerMaximum(ScriptService& s, uint32_t maxLength) {
  PresentationContext proposed;
  proposed.PresentationContextID = 1;
  proposed.AbsSyntax.UIDValue = Verification;
  proposed.TrnSyntax.Add(TransferSyntax(UID(Implicit)));
  s.Request().ProposedContexts.Add(proposed);
  s.Request().UserInfo.MaxLength.MaximumLength = maxLength;
  ASSERT_TRUE(s.InterogateAAssociateRQ());
  s.Written.clear();
}

}  // namespace

// Outgoing PDUs stay within the maximum the peer announced, through Write and
// through the streaming writer alike; 0 (no limit) and 4102 or more give the
// 4096-byte fragments every peer has always seen.
TEST(PDataBoundary, FragmentsStayWithinThePeersMaximum) {
  struct Case {
    uint32_t peerMaximum;
    uint32_t fragment;  // value bytes of every PDU but the last
  } cases[] = {{0, 4096}, {16384, 4096}, {4102, 4096}, {4101, 4095}, {4096, 4090}, {1000, 994}, {7, 1}, {3, 1}};
  const uint32_t size = 10000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peerMaximum);
    std::vector<uint32_t> expected(size / c.fragment, c.fragment);
    if (size % c.fragment) expected.push_back(size % c.fragment);

    ScriptService sender;
    AcceptWithPeerMaximum(sender, c.peerMaximum);
    EXPECT_EQ(sender.OutgoingPDVLimit(), c.fragment);
    DICOMDataObject* data = DataSetOfEncodedSize(size);
    ASSERT_TRUE(sender.Write(data, UID(Verification)));
    delete data;
    EXPECT_EQ(Fragments(sender.Written), expected);

    ScriptService streamer;
    AcceptWithPeerMaximum(streamer, c.peerMaximum);
    std::vector<unsigned char> bytes(size, 0x5a);
    PDVWriter writer(streamer, 1, false);
    writer.Put(bytes.data(), 3000);
    writer.Put(bytes.data() + 3000, size - 3000);
    ASSERT_TRUE(writer.Finish());
    EXPECT_EQ(Fragments(streamer.Written), expected);
  }
}
