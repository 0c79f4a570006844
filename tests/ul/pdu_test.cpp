// PDU records against byte fixtures: decode, check, encode back; damaged input.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <thread>

#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

const std::string Verification = "1.2.840.10008.1.1";  // 17 characters
const std::string Implicit = "1.2.840.10008.1.2";
const std::string AppContext = "1.2.840.10008.3.1.1.1";
const std::string ClassUID = "1.2.3.4.5.6.7.8.9.10";  // 20 characters
const std::string Version = "1.00.0/WIN32";
const Bytes Sentinel = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};

// The fixed part is 68 bytes and the PDU header 6, so the items start at offset 74 of the result.
// The outer length covers whatever is passed in, which lets a test damage one item while the PDU's
// own length stays right.
Bytes RequestBytes(const Bytes& items) {
  return PDU(0x01, Cat({AssociateHeader("CALLED", "CALLING"), items}));
}

// Adds up to 127 bytes: 25 for the application context, 50 for the presentation context and 52 for
// the user information. The role selection test also uses these items as its expected encoding, so
// a change here shifts more than the round trip.
Bytes StandardItems() {
  return Cat({UidItem(0x10, AppContext), Context(1, Verification, {Implicit}),
              UserInfo(16384, ClassUID, Version)});
}

// Feeds bytes after their type byte, as the caller of DecodeFrom has read it,
// followed by a release request to show whether the decoder stayed in step.
template <class PDU>
bool Decode(PDU& pdu, const Bytes& bytes, bool& inStep) {
  ScriptBuffer in;
  in.Feed(Bytes(bytes.begin() + 1, bytes.end()));
  in.Feed(Sentinel);
  // Lengths inside a PDU are big endian: the bytes 00 00 00 C3 must read as 195.
  in.InEndian = BigEndian;
  bool ok = pdu.DecodeFrom(in);
  uint8_t next = 0;
  // Worked out for failed decodes too, because a refused PDU must still be consumed up to its end.
  // The byte value alone proves little, since a leftover byte could also be 0x05. With 9 bytes
  // unread as well, the byte just read must be the first of the sentinel.
  inStep = in.ReadBytes(&next, 1) && next == 0x05 && in.Unread() == Sentinel.size() - 1;
  return ok;
}

// Each call encodes into a fresh buffer, so the result holds this PDU alone. The optional counter
// tells how many separate writes the encoder made.
template <class PDU>
Bytes Encode(PDU& pdu, int* writes = nullptr) {
  ScriptBuffer out;
  pdu.EncodeTo(out);
  if (writes) *writes = out.Writes;
  return out.Written;
}

}  // namespace

TEST(AssociateRQ, StandardRequestDecodesAndEncodesToTheSameBytes) {
  Bytes bytes = RequestBytes(StandardItems());
  // 6 header bytes, 68 of fixed part and 127 of items. Checked first, so that a changed fixture is
  // not mistaken for a decoder error.
  ASSERT_EQ(bytes.size(), 201u);
  AAssociateRQ rq;
  bool inStep = false;
  ASSERT_TRUE(Decode(rq, bytes, inStep));
  EXPECT_TRUE(inStep);
  EXPECT_EQ(rq.Length, 195u);
  // Titles are 16-character fields filled up with spaces. The decoder keeps the padding, here 6
  // letters and 10 spaces, and the string has to end right after it.
  EXPECT_STREQ(rq.CalledTitle, "CALLED          ");
  EXPECT_STREQ(rq.CallingTitle, "CALLING         ");
  EXPECT_TRUE(rq.AppContext.UIDValue == AppContext.c_str());
  ASSERT_EQ(rq.ProposedContexts.GetSize(), 1u);
  PresentationContext& pc = rq.ProposedContexts.Get(0);
  EXPECT_EQ(pc.PresentationContextID, 1);
  EXPECT_TRUE(pc.AbsSyntax.UIDValue == Verification.c_str());
  ASSERT_EQ(pc.TrnSyntax.GetSize(), 1u);
  EXPECT_TRUE(pc.TrnSyntax.Get(0).UIDValue == Implicit.c_str());
  EXPECT_EQ(rq.UserInfo.MaxLength.MaximumLength, 16384u);
  EXPECT_TRUE(rq.UserInfo.ImpClass.UIDValue == ClassUID.c_str());
  EXPECT_TRUE(rq.UserInfo.ImpVersion.UIDValue == Version.c_str());
  EXPECT_EQ(rq.UserInfo.UnparsedLength, 0u);

  // Size() includes the 6 bytes of type, reserved byte and length that the Length field leaves
  // out: 195 + 6.
  EXPECT_EQ(rq.Size(), 201u);
  // 4 bytes for the identifier and its reserved bytes, then two syntax sub-items of 4 + 17 bytes
  // each. The item's own 4-byte header is not counted.
  EXPECT_EQ(pc.Length, 46);
  // Maximum length 4 + 4, class UID 4 + 20, version name 4 + 12.
  EXPECT_EQ(rq.UserInfo.Length, 48);
  int writes = 0;
  EXPECT_EQ(Encode(rq, &writes), bytes);
  EXPECT_EQ(writes, 1) << "one PDU, one write to the medium";
}

TEST(AssociateAC, AcceptanceDecodesAndEncodesToTheSameBytes) {
  Bytes bytes = PDU(0x02, Cat({AssociateHeader("SCP", "SCU"), UidItem(0x10, AppContext), Accept(1, 0, Implicit),
                               Accept(3, 4, Implicit), UserInfo(16384, ClassUID, Version)}));
  AAssociateAC ac;
  ac.AcceptItems.Add(PresentationContextAccept());  // emptied by the decoder
  bool inStep = false;
  ASSERT_TRUE(Decode(ac, bytes, inStep));
  EXPECT_TRUE(inStep);
  // Would be 3 if the item added before decoding had survived.
  ASSERT_EQ(ac.AcceptItems.GetSize(), 2u);
  EXPECT_EQ(ac.AcceptItems.Get(0).PresentationContextID, 1);
  EXPECT_EQ(ac.AcceptItems.Get(0).Result, 0);
  EXPECT_EQ(ac.AcceptItems.Get(1).PresentationContextID, 3);
  EXPECT_EQ(ac.AcceptItems.Get(1).Result, 4);
  EXPECT_TRUE(ac.AcceptItems.Get(1).TrnSyntax.UIDValue == Implicit.c_str());
  EXPECT_EQ(Encode(ac), bytes);
}

TEST(ShortPDUs, DefaultsAndFixturesRoundTrip) {
  AAssociateRJ rj;
  AReleaseRQ releaseRQ;
  AReleaseRP releaseRP;
  AAbortRQ abort;
  // After the 6-byte header come a reserved byte, then result, source and reason. An abort instead
  // has two reserved bytes before its source and reason.
  EXPECT_EQ(Encode(rj), (Bytes{0x03, 0, 0, 0, 0, 4, 0, 1, 3, 1}));
  EXPECT_EQ(Encode(releaseRQ), (Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(Encode(releaseRP), (Bytes{0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
  EXPECT_EQ(Encode(abort), (Bytes{0x07, 0, 0, 0, 0, 4, 0, 0, 0, 1}));

  Bytes rejection = {0x03, 0, 0, 0, 0, 4, 0, 2, 3, 2};
  bool inStep = false;
  // The object that was just encoded is reused, so the decoded fields have to replace the
  // defaults: result and reason both go from 1 to 2.
  EXPECT_TRUE(Decode(rj, rejection, inStep));
  EXPECT_TRUE(inStep);
  EXPECT_EQ(rj.Result, 2);
  EXPECT_EQ(rj.Source, 3);
  EXPECT_EQ(rj.Reason, 2);
  EXPECT_EQ(Encode(rj), rejection);

  Bytes peerAbort = {0x07, 0, 0, 0, 0, 4, 0, 0, 2, 6};
  EXPECT_TRUE(Decode(abort, peerAbort, inStep));
  EXPECT_EQ(abort.Source, 2);
  EXPECT_EQ(abort.Reason, 6);
  EXPECT_EQ(Encode(abort), peerAbort);
}

// Separates sub-items that are merely not negotiated, which decode, from lengths that contradict
// the item around them, which fail. An inner length must never carry the decoder past the
// enclosing item or the PDU. The overlong UIDs, 70 and 65 characters, lie on the far side of the
// 64-character limit for UIDs, the second by just one.
TEST(AssociateRQ, DamagedRequests) {
  const Bytes roleSelection = Item(0x54, Cat({U16(uint16_t(Verification.size())), Text(Verification), {1, 0}}));
  const Bytes asyncWindow = Item(0x53, Cat({U16(1), U16(1)}));
  const Bytes appItem = UidItem(0x10, AppContext);
  const Bytes context = Context(1, Verification, {Implicit});
  struct Case {
    const char* name;
    Bytes pdu;
    bool decodes;
    // True in every row: even a refused request is read to its end, so the next PDU on the
    // connection starts at the right byte.
    bool inStep;
  } cases[] = {
      {"item type not listed", RequestBytes(Cat({appItem, Item(0x60, Bytes(10, 7)), context})), false, true},
      {"role selection is skipped and counted",
       RequestBytes(Cat({appItem, context,
                         Item(0x50, Cat({Item(0x51, U32(16384)), UidItem(0x52, ClassUID), roleSelection,
                                         UidItem(0x55, Version)}))})),
       true, true},
      {"asynchronous window as the last sub-item",
       RequestBytes(Cat({appItem, context,
                         Item(0x50, Cat({Item(0x51, U32(16384)), UidItem(0x52, ClassUID), UidItem(0x55, Version),
                                         asyncWindow}))})),
       true, true},
      {"sub-item running past its user information item",
       RequestBytes(Cat({appItem, context,
                         Item(0x50, Cat({Item(0x51, U32(16384)), UidItem(0x52, ClassUID), {0x55, 0}, U16(40),
                                         Text(Version)}))})),
       false, true},
      {"user information ending inside a sub-item header",
       RequestBytes(Cat({appItem, context, Item(0x50, Cat({Item(0x51, U32(16384)), {0x52, 0}}))})), false, true},
      {"user information item running past the PDU",
       RequestBytes(Cat({appItem, context, {0x50, 0}, U16(200), Item(0x51, U32(16384))})), false, true},
      {"abstract syntax of 70 characters",
       RequestBytes(Cat({appItem, Context(1, std::string(70, '1'), {Implicit}), UserInfo(16384, ClassUID, Version)})),
       false, true},
      {"class UID of 65 characters",
       RequestBytes(Cat({appItem, context, UserInfo(16384, std::string(65, '2'), Version)})), false, true},
      {"request without items", RequestBytes({}), true, true},
      {"transfer syntax running past the PDU",
       RequestBytes(Cat({appItem, Item(0x20, Cat({{1, 0, 0, 0}, UidItem(0x30, Verification), {0x40, 0}, U16(60)}))})),
       false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new object for each case, so nothing decoded earlier can hide a field that was left unset.
    AAssociateRQ rq;
    bool inStep = false;
    EXPECT_EQ(Decode(rq, c.pdu, inStep), c.decodes);
    EXPECT_EQ(inStep, c.inStep);
  }
}

// Valid peers send sub-items this library does not negotiate, or leave out
// optional ones: each is skipped by its own length, nothing is refused.
TEST(AssociateRQ, UserInformationVariantsOfValidPeers) {
  const Bytes maxLength = Item(0x51, U32(16384));
  const Bytes classItem = UidItem(0x52, ClassUID);
  const Bytes versionItem = UidItem(0x55, Version);
  const Bytes asyncWindow = Item(0x53, Cat({U16(1), U16(1)}));
  const Bytes extended = Item(0x56, Cat({U16(uint16_t(Verification.size())), Text(Verification), {1, 0, 1}}));
  const Bytes common = Item(0x57, Cat({U16(uint16_t(Verification.size())), Text(Verification), U16(0), U16(0)}));
  const Bytes identity = Item(0x58, Cat({{1, 1}, U16(5), Text("alice"), U16(0)}));
  struct Case {
    const char* name;
    Bytes subItems;
    bool hasVersion;
    uint32_t unparsed;
  } cases[] = {
      {"without version name", Cat({maxLength, classItem}), false, 0},
      {"without class UID", Cat({maxLength, versionItem}), true, 0},
      {"without maximum length", Cat({classItem, versionItem}), true, 0},
      {"asynchronous window before the version name", Cat({maxLength, classItem, asyncWindow, versionItem}), true,
       uint32_t(asyncWindow.size())},
      {"extended and common extended negotiation",
       Cat({maxLength, classItem, versionItem, extended, common}), true, uint32_t(extended.size() + common.size())},
      {"user identity and no version name", Cat({maxLength, classItem, identity}), false,
       uint32_t(identity.size())},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Bytes bytes = RequestBytes(Cat({UidItem(0x10, AppContext), Context(1, Verification, {Implicit}),
                                    Item(0x50, c.subItems)}));
    AAssociateRQ rq;
    bool inStep = false;
    EXPECT_TRUE(Decode(rq, bytes, inStep));
    EXPECT_TRUE(inStep);
    ASSERT_EQ(rq.ProposedContexts.GetSize(), 1u);
    // Skipped sub-items count with their 4-byte headers: 8 for the asynchronous window, 26 + 27 =
    // 53 for the two extended negotiations, 15 for the user identity.
    EXPECT_EQ(rq.UserInfo.UnparsedLength, c.unparsed);
    EXPECT_EQ(rq.UserInfo.ImpVersion.UIDValue.Length, c.hasVersion ? Version.size() : 0u);
    // Comparing the front is enough because the table puts the maximum length first wherever it
    // has one. The size check comes first, since std::equal would otherwise read past the end of a
    // shorter list.
    bool hasMax = c.subItems.size() >= maxLength.size() && std::equal(maxLength.begin(), maxLength.end(), c.subItems.begin());
    EXPECT_EQ(rq.UserInfo.MaxLength.MaximumLength, hasMax ? 16384u : 0u);
  }
}

TEST(AssociateRQ, LongerThanOneMegabyteIsRefusedBeforeItsItems) {
  // only the header and fixed part of a PDU claiming 1 MB + 1 arrive: the
  // decoder must not wait for, or make room for, the items
  Bytes bytes = PDU(0x01, Cat({AssociateHeader("A", "B"), UidItem(0x10, AppContext)}));
  const uint32_t claimed = 1048577;
  // The length field sits at offsets 2 to 5, high byte first. 1048577 is 0x00100001, so the bytes
  // become 00 10 00 01.
  bytes[2] = uint8_t(claimed >> 24);
  bytes[3] = uint8_t(claimed >> 16);
  bytes[4] = uint8_t(claimed >> 8);
  bytes[5] = uint8_t(claimed);
  // Fed directly rather than through Decode: a sentinel would only look like more of the claimed
  // items.
  ScriptBuffer in;
  in.Feed(Bytes(bytes.begin() + 1, bytes.end()));
  AAssociateRQ rq;
  EXPECT_FALSE(rq.DecodeFrom(in));
  // Of the 74 bytes before the items, the type byte was never fed and 73 are read. What remains is
  // the 25-byte application context item.
  EXPECT_EQ(in.Unread(), bytes.size() - 74) << "items are not read";
  EXPECT_TRUE(rq.AppContext.UIDValue.Length == 0);

  // exactly 1 MB of items that nobody keeps (an unknown sub-item's worth per
  // user information item) is read through and decodes
  Bytes filler;
  // Item lengths are 16-bit, so the bulk has to be spread over many items. Each round adds 65004
  // bytes, and 16 rounds give 1040064. With the fixed part and the application context the PDU
  // length is 1040157, still below the cap of 1048576.
  while (filler.size() + 4 + 65000 + 4 <= 1048576 - 68 - 25 - 4 - 1000)
    filler = Cat({filler, Item(0x50, Item(0x59, Bytes(65000 - 4, 0)))});
  Bytes big = RequestBytes(Cat({UidItem(0x10, AppContext), filler}));
  AAssociateRQ rq2;
  bool inStep = false;
  EXPECT_TRUE(Decode(rq2, big, inStep));
  EXPECT_TRUE(inStep);
}

TEST(AssociateRQ, ExactlyOneMegabyteIsOnTheAcceptedSideOfTheCap) {
  const uint32_t cap = 1048576;
  const Bytes head = Cat({AssociateHeader("A", "B"), UidItem(0x10, AppContext)});
  Bytes filler;
  // The 8 stands for the two nested item headers. Going on only while more than 65004 + 8 bytes
  // are missing leaves more than 8 for the closing item, so its size cannot wrap below zero, and
  // at most 65012, which still fits a 16-bit length.
  while (cap - head.size() - filler.size() > 65004 + 8)
    filler = Cat({filler, Item(0x50, Item(0x59, Bytes(64996, 0)))});
  // Fills the gap exactly: 93 bytes of head and 16 rounds leave 8419, so the value gets 8411 bytes
  // and its two headers the other 8.
  filler = Cat({filler, Item(0x50, Item(0x59, Bytes(cap - head.size() - filler.size() - 8, 0)))});
  Bytes bytes = PDU(0x01, Cat({head, filler}));
  ASSERT_EQ(bytes.size(), 6u + cap) << "the PDU length field reads 1048576";
  AAssociateRQ rq;
  bool inStep = false;
  EXPECT_TRUE(Decode(rq, bytes, inStep));
  EXPECT_TRUE(inStep);
  EXPECT_EQ(rq.Length, cap);
  EXPECT_TRUE(rq.AppContext.UIDValue == AppContext.c_str());
}

// A maximum length sub-item longer than its 4-byte value is skipped by its own
// length, so the class UID sub-item after it is still found.
TEST(AssociateRQ, LongMaximumLengthSubItemIsSkippedByItsLength) {
  // The surplus word is built to look like a class UID header with length 4. A decoder that read 4
  // bytes and carried on would take it for one and swallow the real header behind it.
  Bytes bytes = RequestBytes(Cat({UidItem(0x10, AppContext), Context(1, Verification, {Implicit}),
                                  Item(0x50, Cat({Item(0x51, Cat({U32(16384), U32(0x52000004)})),
                                                  UidItem(0x52, ClassUID)}))}));
  AAssociateRQ rq;
  bool inStep = false;
  EXPECT_TRUE(Decode(rq, bytes, inStep));
  EXPECT_TRUE(inStep);
  EXPECT_EQ(rq.UserInfo.MaxLength.MaximumLength, 16384u);
  EXPECT_TRUE(rq.UserInfo.ImpClass.UIDValue == ClassUID.c_str());
  EXPECT_EQ(rq.UserInfo.UnparsedLength, 0u);
}

TEST(AssociateRQ, RoleSelectionIsKeptOffTheWire) {
  const Bytes role = Item(0x54, Cat({U16(uint16_t(Verification.size())), Text(Verification), {1, 0}}));
  Bytes bytes = RequestBytes(Cat({UidItem(0x10, AppContext), Context(1, Verification, {Implicit}),
                                  Item(0x50, Cat({Item(0x51, U32(16384)), UidItem(0x52, ClassUID), role,
                                                  UidItem(0x55, Version)}))}));
  AAssociateRQ rq;
  bool inStep = false;
  ASSERT_TRUE(Decode(rq, bytes, inStep));
  // The sub-item counts as unparsed, all 25 bytes of it, although its fields are stored in
  // RoleSelect as well.
  EXPECT_EQ(rq.UserInfo.UnparsedLength, role.size());
  EXPECT_TRUE(rq.UserInfo.RoleSelect.SOPClassUID == Verification.c_str());
  EXPECT_EQ(rq.UserInfo.RoleSelect.SCURole, 1);
  // The received user information was 73 bytes long. Encoding must bring the length back to 48
  // along with dropping the sub-item, or the bytes would differ.
  EXPECT_EQ(Encode(rq), RequestBytes(StandardItems()));
}

TEST(AssociateRQ, ShortPDULengthFails) {
  Bytes bytes = PDU(0x01, Cat({AssociateHeader("A", "B")}));
  // The correct length is 68, which fits the lowest byte, so changing this one byte is enough.
  bytes[5] = 67;  // PDU length below the fixed part
  AAssociateRQ rq;
  bool inStep = false;
  EXPECT_FALSE(Decode(rq, bytes, inStep));
  EXPECT_EQ(rq.ProposedContexts.GetSize(), 0u);
}

TEST(AssociateRQ, TruncatedStreamFails) {
  Bytes bytes = RequestBytes(StandardItems());
  ScriptBuffer in;
  // The cut at offset 120 falls inside the abstract syntax UID, after 9 of its 17 characters. No
  // sentinel follows, as its bytes would be taken for the missing ones.
  in.Feed(Bytes(bytes.begin() + 1, bytes.begin() + 120));
  AAssociateRQ rq;
  EXPECT_FALSE(rq.DecodeFrom(in));
}

TEST(AssociateAC, ProposalItemInAnAcceptanceFails) {
  Bytes bytes = PDU(0x02, Cat({AssociateHeader("SCP", "SCU"), UidItem(0x10, AppContext),
                               Context(1, Verification, {Implicit}), UserInfo(16384, ClassUID, Version)}));
  AAssociateAC ac;
  bool inStep = false;
  EXPECT_FALSE(Decode(ac, bytes, inStep));
  EXPECT_TRUE(inStep) << "the rest of the PDU is consumed";
}

TEST(NextIdentifier, OddAndPlainDraws) {
  // The counter is shared by the whole program and moves whenever a context is constructed, so the
  // test sets its own starting point.
  NextIdentifier = 6;
  // An odd draw skips an even value: from 6 it returns 7 and leaves 8. From 9, already odd, it
  // returns 9 and skips nothing.
  EXPECT_EQ(DrawOddIdentifier(), 7u);
  EXPECT_EQ(NextIdentifier.load(), 8u);
  EXPECT_EQ(DrawPlainIdentifier(), 8u);
  EXPECT_EQ(DrawOddIdentifier(), 9u);
  EXPECT_EQ(NextIdentifier.load(), 10u);
  PresentationContext proposal;
  // Constructing a proposal makes an odd draw, so 10 is passed over. The acceptance below makes a
  // plain draw and gets the even 12.
  EXPECT_EQ(proposal.PresentationContextID, 11);
  PresentationContextAccept answer;
  EXPECT_EQ(answer.PresentationContextID, 12);
  EXPECT_EQ(answer.Result, 2);
}

TEST(NextIdentifier, ConcurrentDrawsNeverRepeat) {
  NextIdentifier = 1;
  // Sized before the threads start, so the references they hold stay valid, and each thread
  // appends to its own vector without a lock.
  std::vector<std::vector<uint32_t>> drawn(4);
  std::vector<std::thread> threads;
  for (auto& mine : drawn)
    threads.emplace_back([&mine] {
      // Alternates both kinds of draw, so that the skipping of even values runs against plain
      // draws in other threads.
      for (int i = 0; i < 5000; ++i) mine.push_back(i % 2 ? DrawOddIdentifier() : DrawPlainIdentifier());
    });
  for (auto& t : threads) t.join();
  std::set<uint32_t> all;
  for (auto& mine : drawn) all.insert(mine.begin(), mine.end());
  // 4 threads with 5000 draws each. The set merges equal values, so a single identifier handed out
  // twice would make it smaller.
  EXPECT_EQ(all.size(), 20000u);
}
