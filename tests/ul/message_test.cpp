// Message exchange: fragmenting into P-DATA-TF, collecting PDVs, and every PDU
// type that can arrive while a message is awaited.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <set>

#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

// Drives the message layer of an association over scripted bytes, with no network. On the way out,
// Write encodes an object into PData's payload and EncodeTo cuts it into P-DATA-TF PDUs, which
// Split takes apart again for checking. On the way in, Feed queues PDUs and Read gathers fragments
// until one is marked last, then decodes them. Both directions need a context that was proposed
// and accepted, which Associate sets up. The read tests also pin down the exact answer to input
// that is not a proper message, and whether the connection survives it.
const char Verification[] = "1.2.840.10008.1.1";
const char Implicit[] = "1.2.840.10008.1.2";
// Type 6, a reserved byte, a big endian length of 4, then four reserved bytes: ten bytes in all.
const Bytes ReleaseRP = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};
// An A-ABORT whose source byte is 0, the service user. It serves both as input from the peer and
// as the expected answer to a data set that cannot be decoded.
const Bytes AbortBytes = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 1};
// The service provider's A-ABORT (source 2) with a reason.
Bytes ProviderAbort(uint8_t reason) { return {0x07, 0, 0, 0, 0, 4, 0, 0, 2, reason}; }

// Gives the service context id for the verification class, accepted with
// implicit VR little endian, as a handshake would have left it.
void Associate(PDU_Service& s, uint8_t id = 1) {
  // Both records are needed: the proposal links the identifier to the class, and the acceptance
  // links it to the transfer syntax.
  PresentationContext proposed;
  proposed.PresentationContextID = id;
  proposed.AbsSyntax.UIDValue = Verification;
  proposed.TrnSyntax.Add(TransferSyntax(UID(Implicit)));
  s.Request().ProposedContexts.Add(proposed);
  PresentationContextAccept accepted;
  accepted.PresentationContextID = id;
  accepted.Result = 0;
  accepted.TrnSyntax.UIDValue = Implicit;
  s.AcceptedContexts.Add(accepted);
}

// One PDU holding a single PDV. itemLength counts the identifier, the control byte and the data;
// pduLength counts four more for the item length field. In control, bit 0x01 marks a command and
// bit 0x02 the last fragment.
struct Fragment {
  uint32_t pduLength, itemLength;
  uint8_t id, control;
  Bytes data;
};

// Takes exactly one PDV per PDU for granted, as the encoder here writes them. It does not suit
// input such as a PDU with two PDVs.
std::vector<Fragment> Split(const Bytes& wire) {
  std::vector<Fragment> out;
  std::size_t at = 0;
  auto u32 = [&](std::size_t i) {
    return uint32_t(wire[i]) << 24 | uint32_t(wire[i + 1]) << 16 | uint32_t(wire[i + 2]) << 8 | wire[i + 3];
  };
  // Twelve bytes are the smallest fragment: a 6 byte PDU header, a 4 byte item length, the
  // identifier and the control byte. An empty last fragment is just that, with a pduLength of 6.
  while (at + 12 <= wire.size()) {
    EXPECT_EQ(wire[at], 0x04);
    Fragment f{u32(at + 2), u32(at + 6), wire[at + 10], wire[at + 11], {}};
    // The end is held to the bytes present, so a length that is too large does not read past the
    // wire. The check after the loop then reports it, because the position has moved beyond the
    // end.
    f.data.assign(wire.begin() + at + 12, wire.begin() + std::min(wire.size(), at + 6 + f.pduLength));
    out.push_back(f);
    at += 6 + f.pduLength;
  }
  EXPECT_EQ(at, wire.size());
  return out;
}

// The length covers the two header bytes as well as the data, so the 20 byte EchoCommand is
// announced as 22.
Bytes Pdv(uint8_t id, uint8_t control, const Bytes& data) {
  return Cat({U32(uint32_t(data.size() + 2)), {id, control}, data});
}

// (0000,0100) US 0x0030 and (0000,0110) US 7 in implicit VR little endian.
const Bytes EchoCommand = {0x00, 0x00, 0x00, 0x01, 2, 0, 0, 0, 0x30, 0x00,
                           0x00, 0x00, 0x10, 0x01, 2, 0, 0, 0, 0x07, 0x00};
// (0008,0020) DA "20240101".
const Bytes DataSet = Cat({{0x08, 0x00, 0x20, 0x00, 8, 0, 0, 0}, Text("20240101")});

// Builds the object form of EchoCommand, without a group length, since Write is expected to add
// that. The caller deletes the object.
DICOMCommandObject* MakeCommand() {
  auto* command = new DICOMCommandObject;
  auto push = [&](uint16_t element, uint16_t value) {
    VR* vr = new VR(0x0000, element, 2, true);
    // The value is stored low byte first, matching the little endian syntax it is sent in.
    static_cast<uint8_t*>(vr->Data)[0] = uint8_t(value);
    static_cast<uint8_t*>(vr->Data)[1] = uint8_t(value >> 8);
    command->Push(vr);
  };
  push(0x0100, 0x0030);
  push(0x0110, 7);
  return command;
}

}  // namespace

TEST(PDataTF, TenThousandBytesMakeThreeFragmentsInOneWrite) {
  ScriptService s;
  Bytes payload(10000);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 7);
  s.PData().Payload.WriteBytes(payload.data(), uint32_t(payload.size()));
  s.PData().MessageContextID = 5;
  // Control 0 means data, not last. The encoder sets the last bit itself, on the final fragment
  // alone.
  s.PData().MessageControl = 0;
  ASSERT_TRUE(s.PData().EncodeTo(s));
  std::vector<Fragment> f = Split(s.Written);
  ASSERT_EQ(f.size(), 3u);
  // 10000 is 2 * 4096 + 1808. The limit of 4096 applies to the data, so a full PDU is 4108 bytes
  // on the wire.
  const uint32_t sizes[] = {4096, 4096, 1808};
  const uint8_t controls[] = {0x00, 0x00, 0x02};
  Bytes joined;
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(f[i].data.size(), sizes[i]);
    EXPECT_EQ(f[i].pduLength, sizes[i] + 6);
    EXPECT_EQ(f[i].itemLength, sizes[i] + 2);
    EXPECT_EQ(f[i].control, controls[i]);
    EXPECT_EQ(f[i].id, 5);
    joined.insert(joined.end(), f[i].data.begin(), f[i].data.end());
  }
  EXPECT_EQ(joined, payload);
  EXPECT_EQ(s.Writes, 1);
  EXPECT_EQ(s.PData().Length, 0u) << "the reading length is put back";
}

TEST(PDataTF, LargeMessageKeepsOnePDVPerPDUInFewWrites) {
  ScriptService s;
  Bytes payload(300001);
  // Mixing in the higher bits makes neighbouring blocks of 4096 bytes differ, so swapped or
  // repeated fragments would show in the joined bytes.
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i ^ (i >> 8));
  s.PData().Payload.WriteBytes(payload.data(), uint32_t(payload.size()));
  s.PData().MessageContextID = 1;
  s.PData().MessageControl = 1;
  s.PData().EncodeTo(s);
  std::vector<Fragment> f = Split(s.Written);
  ASSERT_EQ(f.size(), 74u);
  Bytes joined;
  for (std::size_t i = 0; i < f.size(); ++i) {
    EXPECT_EQ(f[i].control, i + 1 == f.size() ? 0x03 : 0x01);
    joined.insert(joined.end(), f[i].data.begin(), f[i].data.end());
  }
  // 73 full fragments hold 299008 bytes, which leaves 993 for the last.
  EXPECT_EQ(f.back().data.size(), 300001u - 73 * 4096);
  EXPECT_EQ(joined, payload);
  // 74 PDUs in at most six writes: the fragments have to be gathered before they are written, not
  // sent one by one.
  EXPECT_LE(s.Writes, 6);
}

// A payload made of small copied pieces around an owned block of several MB:
// PDVs cross the chunk boundaries, every PDU but the last carries 4096 bytes,
// and the message leaves in a few writes that each end on a PDU boundary.
TEST(PDataTF, MixedChunksMakeExactPDUsInWritesOfWholePDUs) {
  struct Case {
    uint32_t before, block, after;
  };
  // The first case puts 5 copied bytes and 4091 bytes of the block into one PDV. The second starts
  // the block exactly on a PDV boundary and ends with a fragment of one byte. The third fills one
  // PDV from the block and leaves one copied byte for the next.
  for (const Case& c : {Case{5, 3u << 20, 4097}, Case{4096, (2u << 20) + 1, 0}, Case{0, 4096, 1}}) {
    SCOPED_TRACE(c.block);
    // Notes how much has been written after each write, so that these ends can be compared with
    // the PDU boundaries.
    struct Recording : ScriptService {
      std::vector<std::size_t> ends;
      int WriteRaw(const char* data, uint32_t count) override {
        ScriptService::WriteRaw(data, count);
        ends.push_back(Written.size());
        return 1;
      }
    } s;
    Bytes payload(c.before + c.block + c.after);
    for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = uint8_t(i * 13 + (i >> 12));
    if (c.before) s.PData().Payload.WriteBytes(payload.data(), c.before);
    // The block comes from malloc and is handed to the payload by WriteOwnedBlock, so the test
    // must not free it.
    auto* block = static_cast<unsigned char*>(std::malloc(c.block));
    std::memcpy(block, payload.data() + c.before, c.block);
    ASSERT_TRUE(s.PData().Payload.WriteOwnedBlock(block, c.block));
    if (c.after) s.PData().Payload.WriteBytes(payload.data() + c.before + c.block, c.after);
    s.PData().MessageContextID = 3;
    s.PData().MessageControl = 0;
    ASSERT_TRUE(s.PData().EncodeTo(s));
    std::vector<Fragment> f = Split(s.Written);
    // Rounded up: 5 + 3145728 + 4097 bytes make 770 fragments, the last with 6 bytes.
    ASSERT_EQ(f.size(), (payload.size() + 4095) / 4096);
    Bytes joined;
    std::set<std::size_t> boundaries;
    std::size_t at = 0;
    for (std::size_t i = 0; i < f.size(); ++i) {
      EXPECT_EQ(f[i].data.size(), i + 1 < f.size() ? 4096u : payload.size() - 4096 * i);
      EXPECT_EQ(f[i].control, i + 1 == f.size() ? 0x02 : 0x00);
      EXPECT_EQ(f[i].id, 3);
      joined.insert(joined.end(), f[i].data.begin(), f[i].data.end());
      at += 6 + f[i].pduLength;
      boundaries.insert(at);
    }
    EXPECT_EQ(joined, payload);
    for (std::size_t end : s.ends) EXPECT_TRUE(boundaries.count(end)) << "a write ends inside a PDU at " << end;
    // Allows one write for each full MiB on the wire and one for the rest, so at most four for the
    // first case.
    EXPECT_LE(s.Writes, int(s.Written.size() / (1u << 20)) + 1);
    // Nothing of a sent message may stay queued, or it would go out in front of the next one.
    EXPECT_EQ(s.PData().Payload.OutSize, 0u);
    EXPECT_EQ(s.PData().Payload.Outgoing.GetSize(), 0u);
  }
}

TEST(Write, CommandGoesOutAsOneLastCommandFragment) {
  ScriptService s;
  // Identifier 7 instead of the default 1 shows that Write takes it from the accepted context.
  Associate(s, 7);
  DICOMCommandObject* command = MakeCommand();
  ASSERT_TRUE(s.Write(command, UID(Verification)));
  std::vector<Fragment> f = Split(s.Written);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, 0x03);
  EXPECT_EQ(f[0].id, 7);
  // group length (0000,0000) UL 20, then the two elements
  EXPECT_EQ(f[0].data, Cat({{0, 0, 0, 0, 4, 0, 0, 0, 20, 0, 0, 0}, EchoCommand}));
  // 12 bytes of group length element and 20 of command make 32, and the PDV header adds 6.
  EXPECT_EQ(f[0].pduLength, 38u);
  EXPECT_EQ(command->Pop(), nullptr) << "the object is consumed";
  // Write empties the object but does not delete it; that stays with the caller.
  delete command;
}

TEST(Write, RefusesWithoutAProposedOrAcceptedContext) {
  ScriptService s;
  DICOMCommandObject command;
  EXPECT_FALSE(s.Write(&command, UID(Verification))) << "not proposed";
  Associate(s);
  // The context still counts as accepted, but no encoding is known for this syntax, so Write has
  // to refuse instead of guessing one.
  s.AcceptedContexts.Get(0).TrnSyntax.UIDValue = "1.2.840.10008.1.2.1.99";
  EXPECT_FALSE(s.Write(&command, UID(Verification))) << "accepted with an unknown syntax";
  DICOMDataObject empty;
  s.AcceptedContexts.Get(0).TrnSyntax.UIDValue = Implicit;
  EXPECT_TRUE(s.Write(&empty, UID(Verification)));
  // announced data sets always come: an empty one is one empty last fragment
  std::vector<Fragment> f = Split(s.Written);
  // Written was not reset since the start, so a single fragment also proves that the two refused
  // writes sent nothing.
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, 0x02);
  EXPECT_TRUE(f[0].data.empty());
}

TEST(Write, LeavesTheFileMetaGroupOut) {
  // A loaded file brings its meta group; a peer would take it as part of the data set.
  ScriptService s;
  Associate(s);
  auto* data = new DICOMDataObject;
  auto text = [&](uint16_t group, uint16_t element, const std::string& value) {
    VR* vr = new VR(group, element, uint32_t(value.size()), true);
    std::memcpy(vr->Data, value.data(), value.size());
    data->Push(vr);
  };
  // The length is given because the value starts with a zero byte; as a plain C string it would be
  // empty.
  text(0x0002, 0x0001, std::string("\0\1", 2));
  // The meta group names explicit little endian while the context was accepted with implicit. The
  // expected bytes are implicit: the context decides, not the syntax the file was stored in.
  text(0x0002, 0x0010, "1.2.840.10008.1.2.1");
  text(0x0008, 0x0020, "20240101");
  ASSERT_TRUE(s.Write(data, UID(Verification)));
  std::vector<Fragment> f = Split(s.Written);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, 0x02);
  EXPECT_EQ(f[0].data, DataSet) << "only (0008,0020), no group 0002 and no group length of it";
  EXPECT_EQ(data->Pop(), nullptr) << "the object is consumed, meta group included";
  delete data;

  // A command set is filtered the same way; group 0000 stays whole.
  s.Written.clear();
  DICOMCommandObject* command = MakeCommand();
  VR* stray = new VR(0x0002, 0x0010, 2, true);
  command->Push(stray);
  ASSERT_TRUE(s.Write(command, UID(Verification)));
  f = Split(s.Written);
  ASSERT_EQ(f.size(), 1u);
  // The group length is still 20, so the stray element is left out of the count as well as out of
  // the bytes.
  EXPECT_EQ(f[0].data, Cat({{0, 0, 0, 0, 4, 0, 0, 0, 20, 0, 0, 0}, EchoCommand}));
  delete command;

  // Only group 0002 in it: the encoding is empty and goes out as one empty last fragment.
  s.Written.clear();
  DICOMDataObject metaOnly;
  metaOnly.Push(new VR(0x0002, 0x0010, 2, true));
  EXPECT_TRUE(s.Write(&metaOnly, UID(Verification)));
  f = Split(s.Written);
  ASSERT_EQ(f.size(), 1u);
  EXPECT_EQ(f[0].control, 0x02);
  EXPECT_TRUE(f[0].data.empty());
}

TEST(Read, CollectsPDVsAcrossPDUsAndSplitsMessagesInOnePDU) {
  ScriptService s;
  Associate(s);
  // The cut after 6 bytes falls inside the first element's length field, so decoding has to wait
  // until the fragments are joined.
  Bytes first(EchoCommand.begin(), EchoCommand.begin() + 6), rest(EchoCommand.begin() + 6, EchoCommand.end());
  s.Feed(PDU(0x04, Pdv(1, 0x01, first)));
  s.Feed(PDU(0x04, Pdv(1, 0x03, rest)));
  // Two whole messages in one PDU. The first Read of them must stop at the command's last fragment
  // and leave the rest for the next call.
  s.Feed(PDU(0x04, Cat({Pdv(1, 0x03, EchoCommand), Pdv(1, 0x02, DataSet)})));

  DICOMCommandObject spread;
  ASSERT_TRUE(s.Read(&spread));
  EXPECT_EQ(spread.GetUInt16(0x0000, 0x0100), 0x0030);
  EXPECT_EQ(spread.GetUInt16(0x0000, 0x0110), 7);
  // This element was not on the wire. Read adds the transfer syntax to the object it fills.
  EXPECT_NE(spread.FindVR(0x0002, 0x0010), nullptr);

  DICOMCommandObject command;
  ASSERT_TRUE(s.Read(&command));
  EXPECT_EQ(command.GetUInt16(0x0000, 0x0110), 7);
  EXPECT_GT(s.PData().Length, 0u) << "the data set's PDV waits in the same PDU";
  DICOMDataObject data;
  ASSERT_TRUE(s.Read(&data));
  VR* date = data.FindVR(0x0008, 0x0020);
  ASSERT_NE(date, nullptr);
  EXPECT_EQ(std::string(static_cast<char*>(date->Data), date->Length), "20240101");
  EXPECT_EQ(s.Unread(), 0u);
  EXPECT_TRUE(s.Written.empty());
}

TEST(Read, WriteAndReadRoundTrip) {
  ScriptService sender, receiver;
  Associate(sender);
  Associate(receiver);
  DICOMCommandObject* command = MakeCommand();
  // More than four full PDVs of data, so the receiver has to join fragments over several PDUs.
  Bytes big(20000, 'x');
  DICOMDataObject* data = new DICOMDataObject;
  void* block = std::malloc(big.size());
  std::memcpy(block, big.data(), big.size());
  data->Push(new VR(0x0009, 0x0010, uint32_t(big.size()), block, true));
  ASSERT_TRUE(sender.Write(command, UID(Verification)));
  ASSERT_TRUE(sender.Write(data, UID(Verification)));
  receiver.Feed(sender.Written);
  DICOMCommandObject gotCommand;
  DICOMDataObject gotData;
  ASSERT_TRUE(receiver.Read(&gotCommand));
  ASSERT_TRUE(receiver.Read(&gotData));
  EXPECT_EQ(gotCommand.GetUInt16(0x0000, 0x0100), 0x0030);
  VR* value = gotData.FindVR(0x0009, 0x0010);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(Bytes(static_cast<uint8_t*>(value->Data), static_cast<uint8_t*>(value->Data) + value->Length), big);
  delete command;
  delete data;
}

TEST(Read, EveryOtherPDUType) {
  const Bytes release = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};
  // The answer is compared byte for byte with all that was written. Unknown types get reason 1,
  // known but misplaced ones reason 2, and bad PDV lengths or mixed messages reason 6. For
  // example, a PDV length of 8 promises 6 data bytes where the PDU holds 4. A stream that just
  // ends gets no answer and leaves the connection flag set.
  struct Case {
    const char* name;
    Bytes input;
    Bytes answer;
    bool connectedAfter;
  } cases[] = {
      {"release request is answered", release, ReleaseRP, true},
      {"abort closes silently", AbortBytes, {}, false},
      {"release reply closes silently", ReleaseRP, {}, false},
      {"unknown type 0x09 is aborted", {0x09, 0, 0, 0, 0, 0}, ProviderAbort(1), false},
      {"type 0x00 is aborted", {0x00, 0, 0, 0, 0, 0}, ProviderAbort(1), false},
      {"rejection is unexpected", {0x03, 0, 0, 0, 0, 4, 0, 1, 1, 1}, ProviderAbort(2), false},
      {"request is unexpected, not even read", {0x01, 0, 0, 0}, ProviderAbort(2), false},
      {"acceptance is unexpected", {0x02}, ProviderAbort(2), false},
      {"PDV longer than its PDU", PDU(0x04, Cat({U32(40), {1, 3}, Bytes(10, 0)})), ProviderAbort(6), false},
      {"PDV too short for its header", PDU(0x04, Cat({U32(1), {1, 3}})), ProviderAbort(6), false},
      {"PDV length 0", PDU(0x04, Cat({U32(0), Pdv(1, 3, EchoCommand)})), ProviderAbort(6), false},
      {"PDV length running into the next PDU", PDU(0x04, Cat({U32(8), {1, 3}, Bytes(4, 0)})), ProviderAbort(6),
       false},
      {"bytes after the last PDV too few for a length", PDU(0x04, Cat({Pdv(1, 1, {}), {0, 0}})), ProviderAbort(6),
       false},
      {"message mixing contexts", PDU(0x04, Cat({Pdv(1, 0x01, Bytes(6, 0)), Pdv(3, 0x03, Bytes(4, 0))})),
       ProviderAbort(6), false},
      {"message mixing contexts across PDUs",
       Cat({PDU(0x04, Pdv(1, 0x00, Bytes(6, 0))), PDU(0x04, Pdv(3, 0x02, Bytes(4, 0)))}), ProviderAbort(6), false},
      {"message mixing command and data", PDU(0x04, Cat({Pdv(1, 0x01, Bytes(6, 0)), Pdv(1, 0x02, Bytes(4, 0))})),
       ProviderAbort(6), false},
      {"stream ends inside a PDV", Cat({{0x04, 0}, U32(30), U32(24), {1, 3}, Bytes(5, 0)}), {}, true},
      {"undecodable data set is aborted", PDU(0x04, Pdv(1, 0x03, {0x08, 0, 0x20, 0, 0xFF, 0, 0, 0, 1})), AbortBytes,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptService s;
    Associate(s);
    s.Feed(c.input);
    DICOMDataObject data;
    EXPECT_FALSE(s.Read(&data));
    EXPECT_EQ(s.Written, c.answer);
    EXPECT_EQ(s.IsConnected(), c.connectedAfter);
    // Only the release request has this answer. The connection is still open then, but the
    // association is finished.
    if (c.answer == ReleaseRP) {
      EXPECT_TRUE(s.IsFinished());
      DICOMDataObject more;
      EXPECT_FALSE(s.Read(&more)) << "nothing more is read once the peer released";
      s.Close();
      EXPECT_EQ(s.Written, ReleaseRP) << "no release request of our own after the peer's";
    }
  }
}

// Between messages the payload is empty: bytes after a top-level sequence
// delimiter are dropped with their message, never decoded into the next.
// A delimiter of the top level ends a message only at its end: a message
// with bytes after one is refused (never taken cut short), and nothing of it
// reaches the next.
TEST(Read, BytesAfterATopLevelDelimiterAreRefused) {
  // Tag (FFFE,E0DD) with length 0, in little endian.
  const Bytes delimiter = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0};
  ScriptService s;
  Associate(s);
  s.Feed(PDU(0x04, Pdv(1, 0x03, Cat({EchoCommand, delimiter, DataSet}))));
  DICOMCommandObject first;
  EXPECT_FALSE(s.Read(&first));
  EXPECT_EQ(s.Failure().Kind, FailureKind::MalformedPDU);
  // An abort is ten bytes, so this also shows that nothing else was sent.
  EXPECT_EQ(s.Written.size(), 10u);
  EXPECT_EQ(s.Written[0], 0x07) << "an A-ABORT";
  EXPECT_EQ(s.PData().Payload.InSize, 0u);

  // A new service is needed, because the first one has ended its association with the abort.
  ScriptService ends;
  Associate(ends);
  ends.Feed(PDU(0x04, Pdv(1, 0x03, Cat({EchoCommand, delimiter}))));
  const Bytes second = {0x00, 0x00, 0x20, 0x01, 2, 0, 0, 0, 0x05, 0x00};  // (0000,0120) US 5
  ends.Feed(PDU(0x04, Pdv(1, 0x03, second)));
  // The delimiter is accepted at the very end and must be used up with its message; left in the
  // payload, it would stand before the first element of the next one.
  DICOMCommandObject whole, next;
  ASSERT_TRUE(ends.Read(&whole));
  EXPECT_EQ(whole.GetUInt16(0x0000, 0x0110), 7);
  ASSERT_TRUE(ends.Read(&next));
  EXPECT_EQ(next.GetUInt16(0x0000, 0x0120), 5);
}

// A message is decoded with the strict sequence grammar: what the lenient
// reading of a stored file takes and rebuilds oddly is refused with an
// A-ABORT, so the servers answer no success for it.
TEST(Read, MalformedSequencesAreRefusedThatAFileReadingTakes) {
  // An implicit VR header: group, element and a four byte length, each low byte first.
  auto tag = [](uint16_t group, uint16_t element, uint32_t length) {
    return Bytes{uint8_t(group), uint8_t(group >> 8), uint8_t(element), uint8_t(element >> 8),
                 uint8_t(length), uint8_t(length >> 8), uint8_t(length >> 16), uint8_t(length >> 24)};
  };
  // 0xFFFFFFFF is the undefined length, so delimiters alone mark where the sequence and its items
  // end. That is what makes a misplaced delimiter matter.
  const Bytes sequence = tag(0x0008, 0x1115, 0xFFFFFFFF), item = tag(0xFFFE, 0xE000, 0xFFFFFFFF);
  const Bytes itemEnd = tag(0xFFFE, 0xE00D, 0), sequenceEnd = tag(0xFFFE, 0xE0DD, 0);
  const Bytes one = Cat({item, DataSet, itemEnd});
  const struct {
    const char* name;
    Bytes dataSet;
  } cases[] = {
      {"element between the items of a sequence", Cat({sequence, one, DataSet, one, sequenceEnd})},
      {"item delimiter closing a sequence", Cat({sequence, one, itemEnd})},
      {"sequence delimiter closing an item", Cat({sequence, item, DataSet, sequenceEnd})},
      {"item inside an item", Cat({sequence, item, one, itemEnd, sequenceEnd})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptService s;
    Associate(s);
    s.Feed(PDU(0x04, Pdv(1, 0x02, c.dataSet)));
    DICOMDataObject data;
    EXPECT_FALSE(s.Read(&data));
    EXPECT_EQ(s.Failure().Kind, FailureKind::MalformedPDU);
    ASSERT_EQ(s.Written.size(), 10u);
    EXPECT_EQ(s.Written[0], 0x07) << "an A-ABORT";

    // The same bytes go through the parser directly and must succeed, so the strictness belongs to
    // Read and not to the parsing of stored data.
    CodecService file;
    void* block = std::malloc(c.dataSet.size());
    std::memcpy(block, c.dataSet.data(), c.dataSet.size());
    MemoryBuffer input(block, uint32_t(c.dataSet.size()), true, LittleEndian);
    DICOMDataObject stored;
    EXPECT_TRUE(file.ImplicitLittleEndian_Parse(input, &stored)) << "a stored data set keeps the lenient reading";
  }
}

TEST(Read, EmptyPDUAfterACompletedMessageDecodesAnEmptyMessage) {
  ScriptService s;
  Associate(s);
  s.Feed(PDU(0x04, Pdv(1, 0x03, EchoCommand)));
  // A PDU of length 0 has no PDV at all. Read still returns true here and leaves the object
  // without a command.
  s.Feed(PDU(0x04, {}));
  DICOMCommandObject first, second;
  ASSERT_TRUE(s.Read(&first));
  EXPECT_TRUE(s.Read(&second));
  EXPECT_EQ(second.FindVR(0x0000, 0x0100), nullptr);
}

// Sizes never wrap: a message whose bytes would pass the most a size holds
// (lowered here from 4 GB) is refused with the provider's A-ABORT before
// its last PDV is taken; one that fits exactly is read.
TEST(Read, MessagePastTheSizeLimitIsAborted) {
  const Bytes value(600, 'v');
  Bytes element = Cat({{0x09, 0, 0x10, 0x10, 0x58, 0x02, 0, 0}, value});  // (0009,1010), 600 bytes
  // The element is 8 header bytes and 600 of value, 608 in all, cut into 300 and 308.
  Bytes first(element.begin(), element.begin() + 300), second(element.begin() + 300, element.end());
  Bytes stream = Cat({PDU(0x04, Pdv(1, 0x00, first)), PDU(0x04, Pdv(1, 0x02, second))});
  // 607 is one byte too few and 608 fits exactly. The limit counts the joined data, without PDU
  // and PDV headers.
  for (uint32_t limit : {uint32_t(element.size()) - 1, uint32_t(element.size())}) {
    SCOPED_TRACE(limit);
    ScriptService s;
    Associate(s);
    s.PData().MessageSizeLimit = limit;
    s.Feed(stream);
    DICOMDataObject data;
    bool fits = limit >= element.size();
    EXPECT_EQ(s.Read(&data), fits);
    // The message is well formed and merely too large, so the abort carries reason 0 and not the 6
    // used for bad PDVs.
    EXPECT_EQ(s.Written, fits ? Bytes{} : ProviderAbort(0));
    EXPECT_EQ(s.IsConnected(), fits);
    if (!fits) {
      // The headers of the second PDU are already read at this point; the 308 bytes left are its
      // data, refused from the announced length alone.
      EXPECT_EQ(s.Unread(), 308u) << "the PDV past the limit is not taken";
    }
  }
}
