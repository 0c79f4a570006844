#include "ul/PDVStream.h"

#include <gtest/gtest.h>

#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

Bytes PDV(uint8_t context, uint8_t control, const Bytes& value) {
  return Cat({U32(uint32_t(value.size() + 2)), {context, control}, value});
}
Bytes PData(std::initializer_list<Bytes> pdvs) { return PDU(0x04, Cat(pdvs)); }

// An implicit little endian command of one element, (0000,0100) = field.
Bytes CommandBytes(uint16_t field) { return {0x00, 0x00, 0x00, 0x01, 0x02, 0, 0, 0, uint8_t(field), uint8_t(field >> 8)}; }

struct Pieces {
  bool Ended = false;  // the last piece came
  std::vector<Bytes> Got;
};

Pieces ReadAll(PDU_Service& service, uint32_t capacity = 64) {
  PDVReader reader(service, false);
  Pieces pieces;
  std::vector<unsigned char> data(capacity);
  uint32_t size = 0;
  bool last = false;
  while (!pieces.Ended && reader.Next(data.data(), capacity, size, last)) {
    pieces.Got.emplace_back(data.begin(), data.begin() + size);
    pieces.Ended = last;
  }
  return pieces;
}

const Bytes AbortBytes(uint8_t source, uint8_t reason) { return {0x07, 0, 0, 0, 0, 4, 0, 0, source, reason}; }

// Context 1 accepted with implicit VR little endian, as a handshake leaves it.
void AcceptContextOne(PDU_Service& service) {
  PresentationContextAccept accepted;
  accepted.PresentationContextID = 1;
  accepted.TrnSyntax.UIDValue = "1.2.840.10008.1.2";
  service.AcceptedContexts.Add(accepted);
}

}  // namespace

// The data set starts in the command's P-DATA-TF and ends in a PDU that
// also holds the next command: the pieces come PDV by PDV (a long one in
// pieces of the capacity), and Read goes on with the next command after them.
TEST(PDVReader, PiecesAcrossPDUsAndReadGoesOnAfterThem) {
  ScriptService service;
  AcceptContextOne(service);
  service.Feed(PData({PDV(1, 0x03, CommandBytes(0x0001)), PDV(1, 0x00, Text("AAAA"))}));
  service.Feed(PData({PDV(1, 0x00, Bytes(100, 'B'))}));
  service.Feed(PData({PDV(1, 0x00, Text("CC")), PDV(1, 0x02, Text("DD")), PDV(1, 0x03, CommandBytes(0x0030))}));
  DICOMCommandObject first;
  ASSERT_TRUE(service.Read(&first));
  EXPECT_EQ(first.GetUInt16(0x0000, 0x0100), 0x0001);

  Pieces pieces = ReadAll(service);
  EXPECT_TRUE(pieces.Ended);
  const std::vector<Bytes> expected = {Text("AAAA"), Bytes(64, 'B'), Bytes(36, 'B'), Text("CC"), Text("DD")};
  EXPECT_EQ(pieces.Got, expected);

  DICOMCommandObject next;
  ASSERT_TRUE(service.Read(&next));
  EXPECT_EQ(next.GetUInt16(0x0000, 0x0100), 0x0030);
  EXPECT_TRUE(service.Written.empty());
}

// A last PDV one byte longer than the piece: pieces of 64 and 1, and the
// message ends only with the second. A message on a context never accepted
// is refused as Read refuses it, before any of its bytes are given out.
TEST(PDVReader, LastPDVInPiecesAndAContextNeverAccepted) {
  ScriptService service;
  AcceptContextOne(service);
  service.Feed(PData({PDV(1, 0x02, Bytes(65, 'E'))}));
  PDVReader reader(service, false);
  std::vector<unsigned char> data(64);
  uint32_t size = 0;
  bool last = true;
  ASSERT_TRUE(reader.Next(data.data(), 64, size, last));
  EXPECT_EQ(size, 64u);
  EXPECT_FALSE(last);
  ASSERT_TRUE(reader.Next(data.data(), 64, size, last));
  EXPECT_EQ(size, 1u);
  EXPECT_TRUE(last);
  EXPECT_FALSE(reader.Next(data.data(), 64, size, last)) << "nothing after the message's end";

  ScriptService unknown;
  AcceptContextOne(unknown);
  unknown.Feed(PData({PDV(5, 0x02, Text("AAAA"))}));
  Pieces pieces = ReadAll(unknown);
  EXPECT_TRUE(pieces.Got.empty());
  EXPECT_EQ(unknown.Failure().Kind, FailureKind::MalformedPDU);
  EXPECT_TRUE(unknown.IsFinished());
  EXPECT_EQ(unknown.Written.size(), 10u);
  EXPECT_EQ(unknown.Written[0], 0x07) << "an A-ABORT";
}

// A message that cannot go on: what the peer gets back, and the connection
// is finished. Malformed PDVs and PDUs out of place are aborted by the
// service provider with the reason that names them.
TEST(PDVReader, AMessageThatCannotGoOnEndsTheAssociation) {
  struct Case {
    const char* Name;
    Bytes After;  // what follows a first data PDV
    Bytes Answer;
    FailureKind Kind;  // in the failure record; None: the script's medium has no socket to ask
  };
  const Bytes start = PData({PDV(1, 0x00, Text("AAAA"))});
  const Bytes released = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  const FailureKind malformed = FailureKind::MalformedPDU;
  const Case cases[] = {
      {"peer vanishes", {}, {}, FailureKind::None},
      {"peer vanishes inside a PDV", Cat({{0x04, 0}, U32(100), U32(94), {1, 0}, Text("BB")}), {}, FailureKind::None},
      {"peer aborts", PDU(0x07, {0, 0, 0, 0}), {}, FailureKind::Aborted},
      {"peer releases", PDU(0x05, {0, 0, 0, 0}), released, FailureKind::Released},
      {"undefined PDU type", PDU(0x09, {0, 0, 0, 0}), AbortBytes(2, 1), malformed},
      {"association request inside the association", PDU(0x01, Bytes(68, 0)), AbortBytes(2, 2), malformed},
      {"PDV length 1", PData({Cat({U32(1), {1}})}), AbortBytes(2, 6), malformed},
      {"PDV past its PDU", Cat({{0x04, 0}, U32(10), U32(50), {1, 0}, Text("BBBB")}), AbortBytes(2, 6), malformed},
      {"command PDV inside a data set", PData({PDV(1, 0x01, Text("BB"))}), AbortBytes(2, 6), malformed},
      {"PDV of another context", PData({PDV(3, 0x02, Text("BB"))}), AbortBytes(2, 6), malformed},
      {"PDV 2 bytes past its PDU", Cat({{0x04, 0}, U32(10), U32(8), {1, 0}, Text("BBBB")}), AbortBytes(2, 6),
       malformed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptService service;
    AcceptContextOne(service);
    service.Feed(start);
    service.Feed(c.After);
    Pieces pieces = ReadAll(service);
    EXPECT_FALSE(pieces.Ended);
    ASSERT_EQ(pieces.Got.size(), 1u);
    EXPECT_EQ(pieces.Got[0], Text("AAAA"));
    EXPECT_EQ(service.Written, c.Answer);
    if (c.Kind != FailureKind::None) {
      EXPECT_EQ(service.Failure().Kind, c.Kind);
      EXPECT_TRUE(service.IsFinished());
    }
  }
}

namespace {

struct Sent {
  uint32_t PDULength, PDVLength;
  uint8_t Context, Control;
  Bytes Value;
};

std::vector<Sent> Split(const Bytes& wire) {
  std::vector<Sent> out;
  for (size_t at = 0; at + 12 <= wire.size() && wire[at] == 0x04;) {
    Sent s{uint32_t(wire[at + 2]) << 24 | uint32_t(wire[at + 3]) << 16 | uint32_t(wire[at + 4]) << 8 | wire[at + 5],
           uint32_t(wire[at + 6]) << 24 | uint32_t(wire[at + 7]) << 16 | uint32_t(wire[at + 8]) << 8 | wire[at + 9],
           wire[at + 10], wire[at + 11], {}};
    s.Value.assign(wire.begin() + long(at + 12), wire.begin() + long(at + 6 + s.PDULength));
    out.push_back(s);
    at += 6 + s.PDULength;
  }
  return out;
}

}  // namespace

// 10000 value bytes put in odd pieces go out as 4096, 4096 and 1808, the
// last fragment marked only by Finish; a command sets bit 0 on every PDV.
TEST(PDVWriter, FragmentsOfAtMost4096AndTheLastOnlyOnFinish) {
  for (bool command : {false, true}) {
    SCOPED_TRACE(command);
    ScriptService service;
    PDVWriter writer(service, 5, command);
    Bytes value(10000);
    for (size_t i = 0; i < value.size(); ++i) value[i] = uint8_t(i * 13);
    for (size_t at = 0; at < value.size(); at += 777) {
      writer.Put(value.data() + at, std::min<size_t>(777, value.size() - at));
      ASSERT_TRUE(writer.Send());
      // what went out so far never holds the last fragment
      for (const Sent& s : Split(service.Written)) EXPECT_FALSE(s.Control & 2);
    }
    ASSERT_TRUE(writer.Finish());
    std::vector<Sent> sent = Split(service.Written);
    ASSERT_EQ(sent.size(), 3u);
    const uint32_t sizes[] = {4096, 4096, 1808};
    Bytes joined;
    for (size_t i = 0; i < 3; ++i) {
      EXPECT_EQ(sent[i].PDULength, sizes[i] + 6);
      EXPECT_EQ(sent[i].PDVLength, sizes[i] + 2);
      EXPECT_EQ(sent[i].Context, 5);
      EXPECT_EQ(sent[i].Control, (command ? 1 : 0) | (i == 2 ? 2 : 0));
      joined.insert(joined.end(), sent[i].Value.begin(), sent[i].Value.end());
    }
    EXPECT_EQ(joined, value);
  }
}

// Abort sends an A-ABORT instead of the rest: no last fragment goes out.
TEST(PDVWriter, AbortEndsWithoutALastFragment) {
  ScriptService service;
  PDVWriter writer(service, 1, false);
  Bytes value(5000, 'x');
  writer.Put(value.data(), value.size());
  ASSERT_TRUE(writer.Send());
  writer.Abort();
  std::vector<Sent> sent = Split(service.Written);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Control, 0);
  const Bytes tail(service.Written.end() - 10, service.Written.end());
  EXPECT_EQ(tail, AbortBytes(0, 1));
  EXPECT_FALSE(service.IsConnected());

  // a data set that encodes to nothing still ends with one empty last fragment
  ScriptService empty;
  PDVWriter nothing(empty, 1, false);
  EXPECT_TRUE(nothing.Finish());
  sent = Split(empty.Written);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Control, 2);
  EXPECT_EQ(sent[0].PDVLength, 2u);
}

// Whatever is put between two sends is held, however much: 16 full PDVs and
// more fill the gather block exactly and go out whole, in order.
TEST(PDVWriter, HoldsEveryByteBetweenTwoSends) {
  for (size_t size : {size_t(16 * 4096), size_t(16 * 4096 + 1), size_t(40 * 4096 + 77)}) {
    SCOPED_TRACE(size);
    ScriptService service;
    PDVWriter writer(service, 3, false);
    Bytes value(size);
    for (size_t i = 0; i < size; ++i) value[i] = uint8_t(i * 7 + i / 4096);
    writer.Put(value.data(), value.size());
    ASSERT_TRUE(writer.Finish());
    Bytes joined;
    std::vector<Sent> sent = Split(service.Written);
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].Control, i + 1 == sent.size() ? 2 : 0) << i;
      joined.insert(joined.end(), sent[i].Value.begin(), sent[i].Value.end());
    }
    EXPECT_EQ(joined, value);
  }
}
