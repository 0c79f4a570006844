/*
 * Drives the gateway's relay over loopback sockets, with a scripted requester on one side and a
 * scripted remote on the other, and compares what both ends saw with what was sent. A test first
 * creates the remote, because its port goes into the relay's parameters, then runs the requester's
 * script through RunRelay(), and joins the remote before reading what its script recorded.
 * RunCase() does this for table-driven cases, while tests that need raw PDUs, timing or another
 * verbosity bring their own scripts. The return relay's ports and its started flag are
 * process-wide, so the fixture resets them around each test.
 */
#include "app/ForwardGateway.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "app/GatewayFixture.h"
#include "app/ReturnRelay.h"
#include "app/Settings.h"

using namespace gateway;

namespace {

// Resets on both sides of a test, since the return ports and ReturnStarted outlive a single relay
// and a started return relay would otherwise change the outcome of the next test.
class ForwardGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

// One request and the remote's answers to it.
struct Turn {
  uint8_t Context;  // the requester's context for it
  // Empty Data means that no data set is sent or awaited after the command. It has to agree with
  // the data set flag given to the command builder, or one end waits for a message that never
  // comes.
  std::string Command, Data;
  std::vector<Reply> Replies;
  // Counted from the front of Replies. It is 0 where the gateway drops the reply, as with a
  // response of the wrong type, so the requester's script does not wait for it.
  size_t Relayed;  // how many replies reach the requester
};

struct RelayCase {
  const char* Name;
  // Selects the gateway's behaviour: in these tests F repairs stored patient IDs, P offers the
  // print classes and b redirects moves, while e leaves the messages as they are.
  char Letter;
  std::vector<std::string> Proposed;        // by the requester
  std::vector<std::string> RemoteProposals;  // what the remote is offered
  std::string RemoteContext;                 // abstract syntax of the context a request goes on when its class has none
  std::vector<Turn> Turns;
  bool GatewayReleases;  // after a failure: both associations released by the gateway
  std::string Err;
};

// What both ends saw of one relayed association.
struct Seen {
  // The remote's script fills the proposals, AtRemote, the titles and RemoteReleased, and the
  // requester's script fills the rest. Neither writes a field of the other, and the test reads
  // them after both have ended.
  std::vector<Proposal> RemoteProposals;
  std::vector<Message> AtRemote, AtRequester;
  std::string Calling, Called;
  bool RemoteReleased = false, RequesterReleased = false, RequesterGotRelease = false;
};

// The Affected SOP Class UID of a command built by Command(), without its pad.
std::string ClassOf(const std::string& command) {
  // The group length element takes 4 bytes of tag, 4 of length and 4 of value, so the SOP class
  // element starts at 12, its length field at 16 and its text at 20.
  const size_t at = 12;  // after the group length element
  // The low two of the four length bytes are enough, as a UID has at most 64 characters. The 17
  // characters of 1.2.840.10008.1.1 are stored as 18 with the pad, which is then taken off again.
  uint32_t length = uint8_t(command[at + 4]) | uint8_t(command[at + 5]) << 8;
  std::string uid = command.substr(at + 8, length);
  while (!uid.empty() && uid.back() == '\0') uid.pop_back();
  return uid;
}

// The abstract syntax of the remote context a turn goes on: its own class's when the remote was offered it.
std::string RemoteSyntax(const RelayCase& c, const Turn& t) {
  const std::string uid = ClassOf(t.Command);
  for (const std::string& offered : c.RemoteProposals)
    if (offered == uid) return uid;
  // The fallback covers a request sent on a context of another class, such as a C-ECHO on an
  // association that proposed just a print class.
  return c.RemoteContext;
}

Output RunCase(const RelayCase& c, Seen& seen) {
  // Plays the remote: for each turn it reads the request, then sends the scripted replies. An
  // early return leaves AtRemote short, which the size checks in the tests report.
  ScriptedPeer remote([&](Connection& peer) {
    if (!peer.Accept()) return;
    seen.RemoteProposals = peer.Proposed;
    seen.Calling = peer.CallingTitle;
    seen.Called = peer.CalledTitle;
    for (const Turn& t : c.Turns) {
      // Looked up from the proposals, not taken from the turn: the requester's context number and
      // the remote's are separate, and the replies must go out on the remote's.
      uint8_t id = peer.ContextFor(RemoteSyntax(c, t));
      Message m;
      if (!peer.Receive(m)) return;
      seen.AtRemote.push_back(m);
      if (!t.Data.empty()) {
        if (!peer.Receive(m)) return;
        seen.AtRemote.push_back(m);
      }
      for (const Reply& r : t.Replies) {
        if (!peer.SendCommand(id, r.Command)) return;
        if (!r.Data.empty() && !peer.SendData(id, r.Data)) return;
      }
    }
    // released after a failure, or when the requester released
    seen.RemoteReleased = peer.AnswerRelease();
  });
  // Plays the requester. It sends a turn and reads the replies due to it before the next turn, so
  // requests never overlap on the association.
  Output run = RunRelay(Parameters(remote.Port(), c.Letter), [&](Requester& r) {
    if (!r.Associate("STORESCU", "ARCHIVE", c.Proposed)) return;
    for (const Turn& t : c.Turns) {
      r.C.SendCommand(t.Context, t.Command);
      if (!t.Data.empty()) r.C.SendData(t.Context, t.Data);
      for (size_t i = 0; i < t.Relayed; ++i) {
        Message m;
        if (!r.C.Receive(m)) return;
        seen.AtRequester.push_back(m);
        if (!t.Replies[i].Data.empty()) {
          if (!r.C.Receive(m)) return;
          seen.AtRequester.push_back(m);
        }
      }
    }
    // After a failure the roles turn round: the gateway sends the A-RELEASE-RQ (0x05) and the
    // requester has to answer with an A-RELEASE-RP (0x06), whose body is four reserved bytes.
    // Otherwise the requester starts the release itself.
    if (c.GatewayReleases) {
      uint8_t type;
      std::string body;
      seen.RequesterGotRelease = r.C.ReadPDU(type, body) && type == 0x05 && r.C.Send(PDU(0x06, std::string(4, 0)));
    } else {
      seen.RequesterReleased = r.Release();
    }
  });
  // The remote's script writes into seen by reference, so it must have ended before the caller
  // looks at it.
  remote.Join();
  return run;
}

const std::string Image = Elem(0x0008, 0x0016, SecondaryCapture) + Elem(0x0008, 0x0018, "1.2.3.4") +
                          Elem(0x0010, 0x0010, "DOE^JOHN") + Elem(0x0010, 0x0020, "12345");
// Text values are padded with a blank by hand to an even length: both "STUDY " and "12345 " have 6
// characters.
const std::string Query = Elem(0x0008, 0x0052, "STUDY ") + Elem(0x0010, 0x0020, "12345 ");
std::string Match(const std::string& uid) { return Elem(0x0008, 0x0052, "STUDY ") + Elem(0x0020, 0x000D, uid); }
// A C-STORE request that announces a data set. Its instance UID is the one in Image, but the class
// is free, so Image also serves for a CT store: the relay is expected to pass the bytes on, not to
// compare the two.
std::string Store(const std::string& sopClass, uint16_t id) {
  return Command(sopClass, 0x0001, id, true, {US(0x0000, 0x0700, 0), Elem(0x0000, 0x1000, "1.2.3.4")});
}

// Requests and responses travel byte for byte, the titles pass through, the
// remote is offered the first request's SOP class (or the print classes) and
// every class the requester's association accepted, each request goes on
// its own class's remote context and its responses come back on the context
// it came on, pending responses are relayed until the final one, an
// N-service is answered once, a failure or a response of the wrong type ends
// both associations with a release, and the requester's release is relayed.
TEST_F(ForwardGatewayTest, RelaysRequestsAndResponses) {
  const std::vector<std::string> print = {"1.2.840.10008.5.1.1.9",   "1.2.840.10008.1.1",
                                          "1.2.840.10008.5.1.1.18",  "1.2.840.10008.5.1.1.1",
                                          "1.2.840.10008.5.1.1.2",   "1.2.840.10008.5.1.1.4",
                                          "1.2.840.10008.5.1.1.4.1", "1.2.840.10008.5.1.1.16"};
  const std::string nset = "1.2.840.10008.5.1.1.2";
  // In the print case the C-ECHO's class is not among the offered ones, so it travels on the first
  // print context. The wrong-type case answers a store (0x0001) with 0x8030 where 0x8001 is due.
  // The number in the Forwarding lines is not the message ID: a second request with ID 2 still
  // prints 1.
  const RelayCase cases[] = {
      {"echo", 'e', {Verification}, {Verification}, Verification,
       {{1, Command(Verification, 0x0030, 1, false), "", {{Response(Verification, 0x8030, 0), ""}}, 1}},
       false, "Forwarding CECHO-RQ 1\n"},
      {"print classes", 'P', {print[0]}, print, print[0],
       {{1, Command(Verification, 0x0030, 1, false), "", {{Response(Verification, 0x8030, 0), ""}}, 1}},
       false, "Forwarding CECHO-RQ 1\n"},
      {"second SOP class on its own context", 'e', {SecondaryCapture, CTImage}, {SecondaryCapture, CTImage},
       SecondaryCapture,
       {{1, Store(SecondaryCapture, 1), Image, {{Response(SecondaryCapture, 0x8001, 0), ""}}, 1},
        {3, Store(CTImage, 2), Image, {{Response(CTImage, 0x8001, 0), ""}}, 1}},
       false, "Forwarding CSTORE-RQ 1\nForwarding CSTORE-RQ 1\n"},
      {"pending until final, then the next request", 'e', {StudyFind}, {StudyFind}, StudyFind,
       {{1, Command(StudyFind, 0x0020, 1, true), Query,
         {{Response(StudyFind, 0x8020, 0xFF00, true), Match("1.1")},
          {Response(StudyFind, 0x8020, 0xFF00, true), Match("1.2")},
          {Response(StudyFind, 0x8020, 0xFF00, true), Match("1.3")},
          {Response(StudyFind, 0x8020, 0x0000), ""}},
         4},
        {1, Command(Verification, 0x0030, 2, false), "", {{Response(Verification, 0x8030, 0), ""}}, 1}},
       false, "Forwarding CFIND-RQ 1\nForwarding CECHO-RQ 1\n"},
      {"an N-service answered once, even when pending", 'e', {nset}, {nset}, nset,
       {{1, Command(nset, 0x0120, 1, true), Image, {{Response(nset, 0x8120, 0xFF00), ""}}, 1},
        {1, Command(nset, 0x0120, 2, true), Image, {{Response(nset, 0x8120, 0x0000), ""}}, 1}},
       false, "Forwarding NSET-RQ 1\nForwarding NSET-RQ 1\n"},
      {"failure relayed, then both released", 'e', {SecondaryCapture}, {SecondaryCapture}, SecondaryCapture,
       {{1, Store(SecondaryCapture, 1), Image, {{Response(SecondaryCapture, 0x8001, 0xA700), ""}}, 1}},
       true, "Forwarding CSTORE-RQ 1\n"},
      {"wrong response type not relayed, both released", 'e', {SecondaryCapture}, {SecondaryCapture},
       SecondaryCapture,
       {{1, Store(SecondaryCapture, 1), Image, {{Response(SecondaryCapture, 0x8030, 0x0000), ""}}, 0}},
       true, "Forwarding CSTORE-RQ 1\n"},
  };
  for (const RelayCase& c : cases) {
    SCOPED_TRACE(c.Name);
    // Taken before RunCase() creates the remote, so the comparison at the end covers the sockets
    // of the remote as well as those of the relay.
    int descriptors = OpenDescriptors();
    Seen seen;
    Output run = RunCase(c, seen);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, c.Err);
    EXPECT_EQ(seen.Calling, Title16("STORESCU"));
    EXPECT_EQ(seen.Called, Title16("ARCHIVE"));
    std::vector<std::string> offered;
    for (const Proposal& p : seen.RemoteProposals) offered.push_back(p.AbstractSyntax);
    EXPECT_EQ(offered, c.RemoteProposals);
    // Finds the context ID under which the remote was offered the turn's class. It yields 0 if
    // there is none; valid context IDs are odd, so the context comparison below then fails instead
    // of matching by chance.
    auto remoteContext = [&](const Turn& t) {
      for (const Proposal& p : seen.RemoteProposals)
        if (p.AbstractSyntax == RemoteSyntax(c, t)) return p.ID;
      return uint8_t(0);
    };

    // Flattens the turns into the order in which messages should arrive: a command, then its data
    // set if it has one. The ID vectors run parallel to the byte vectors, so each push to one
    // needs a push to the other.
    std::vector<std::string> sent, answered;
    std::vector<uint8_t> sentOn, answeredOn;
    for (const Turn& t : c.Turns) {
      sent.push_back(t.Command);
      sentOn.push_back(remoteContext(t));
      if (!t.Data.empty()) {
        sent.push_back(t.Data);
        sentOn.push_back(remoteContext(t));
      }
      // Replies beyond Relayed are left out here, so a reply that the gateway should have held
      // back makes the size check fail.
      for (size_t i = 0; i < t.Relayed; ++i) {
        answered.push_back(t.Replies[i].Command);
        answeredOn.push_back(t.Context);
        if (!t.Replies[i].Data.empty()) {
          answered.push_back(t.Replies[i].Data);
          answeredOn.push_back(t.Context);
        }
      }
    }
    // An assertion, not an expectation, because the loop below indexes AtRemote by the number of
    // messages sent.
    ASSERT_EQ(seen.AtRemote.size(), sent.size());
    for (size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(seen.AtRemote[i].Bytes, sent[i]) << "message " << i;
      EXPECT_EQ(seen.AtRemote[i].Context, sentOn[i]) << "message " << i;
    }
    ASSERT_EQ(seen.AtRequester.size(), answered.size());
    for (size_t i = 0; i < answered.size(); ++i) {
      EXPECT_EQ(seen.AtRequester[i].Bytes, answered[i]) << "response " << i;
      EXPECT_EQ(seen.AtRequester[i].Context, answeredOn[i]) << "response " << i;
    }
    EXPECT_TRUE(seen.RemoteReleased);
    // Exactly one side starts the requester's release, so these two flags are always opposites;
    // both false means that the association ended in some other way.
    EXPECT_EQ(seen.RequesterGotRelease, c.GatewayReleases);
    EXPECT_EQ(seen.RequesterReleased, !c.GatewayReleases);
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

// With f the stored data set is repaired on its way; what the remote gets is
// the repaired data set, and other requests' data sets pass unchanged.
TEST_F(ForwardGatewayTest, PatientIDRepairedOnStoredDataSets) {
  // Builds the same data set around a given ID, so the expected result is the sent one with just
  // the ID exchanged, and a change to another element would show.
  auto image = [](const std::string& id) {
    return Elem(0x0008, 0x0016, SecondaryCapture) + Elem(0x0008, 0x0018, "1.2.3.4") + Elem(0x0010, 0x0010, "DOE^JOHN") +
           Elem(0x0010, 0x0020, id);
  };
  // Carries the very ID that is shortened in the store. If the repair were applied to other
  // requests, this query would reach the remote with 12345678.
  const std::string find = Elem(0x0008, 0x0052, "STUDY ") + Elem(0x0010, 0x0020, "0012345678");
  RelayCase c{"repair", 'F', {SecondaryCapture}, {SecondaryCapture}, SecondaryCapture,
              {{1, Store(SecondaryCapture, 1), image("0012345678"), {{Response(SecondaryCapture, 0x8001, 0), ""}}, 1},
               {1, Command(StudyFind, 0x0020, 2, true), find, {{Response(StudyFind, 0x8020, 0), ""}}, 1}},
              false, "Forwarding CSTORE-RQ 1\nForwarding CFIND-RQ 1\n"};
  Seen seen;
  Output run = RunCase(c, seen);
  const std::string frame(64, '-');
  EXPECT_EQ(run.Out, frame + "\nstripped leading zeros of patient ID: 0012345678 to 12345678\n" + frame + "\n");
  EXPECT_EQ(run.Err, c.Err);
  // Two commands with their data sets, so the data sets stand at 1 and 3.
  ASSERT_EQ(seen.AtRemote.size(), 4u);
  EXPECT_EQ(seen.AtRemote[1].Bytes, image("12345678"));
  EXPECT_EQ(seen.AtRemote[3].Bytes, find);
}

// Only f repairs: through e, p and b a stored Patient ID the repair would
// shorten reaches the remote unchanged, and nothing is printed.
TEST_F(ForwardGatewayTest, PatientIDPassesUnchangedWithoutRepair) {
  // The ID is one that the repair turns into 12345678, so a repair under the wrong letter would
  // change the bytes.
  const std::string image = Elem(0x0008, 0x0016, SecondaryCapture) + Elem(0x0008, 0x0018, "1.2.3.4") +
                            Elem(0x0010, 0x0010, "DOE^JOHN") + Elem(0x0010, 0x0020, "0012345678");
  const std::string printMeta = "1.2.840.10008.5.1.1.9";
  for (char letter : {'e', 'p', 'b'}) {
    SCOPED_TRACE(letter);
    // With p the store's class is not the proposed one, so the request goes out on the print
    // context. The empty list of remote proposals makes RemoteSyntax() fall back to this context,
    // and this test does not compare the list.
    const std::string context = letter == 'p' ? printMeta : SecondaryCapture;
    // every message travels on the first context: with p, the print meta class's on both sides
    RelayCase c{"no repair", letter, {context}, {}, context,
                {{1, Store(SecondaryCapture, 1), image, {{Response(SecondaryCapture, 0x8001, 0), ""}}, 1}},
                false, "Forwarding CSTORE-RQ 1\n"};
    Seen seen;
    Output run = RunCase(c, seen);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, c.Err);
    ASSERT_EQ(seen.AtRemote.size(), 2u);
    EXPECT_EQ(seen.AtRemote[1].Bytes, image);
  }
}

// DICOM answers no C-CANCEL: the relay forwards it, waits for nothing, and
// takes the peer's release at once.
TEST_F(ForwardGatewayTest, CancelIsForwardedAndTheReleaseTakenAtOnce) {
  // Names the C-FIND by its message ID, 1, in (0000,0120), and 0x0101 says that no data set
  // follows. It has no SOP class element, so ClassOf() could not read it and the test uses scripts
  // of its own.
  const std::string cancel = Group(0x0000, {US(0x0000, 0x0100, 0x0FFF), US(0x0000, 0x0120, 1),
                                            US(0x0000, 0x0800, 0x0101)});
  std::string atRemote;
  ScriptedPeer remote([&](Connection& peer) {
    Message m;
    if (!peer.Accept() || !peer.Receive(m) || !peer.Receive(m)) return;
    uint8_t id = peer.ContextFor(StudyFind);
    peer.SendCommand(id, Response(StudyFind, 0x8020, 0xFF00, true));
    peer.SendData(id, Match("1.1"));
    peer.SendCommand(id, Response(StudyFind, 0x8020, 0x0000));
    // The fourth message is the cancel. The remote sends nothing back for it and goes straight on
    // to the release.
    if (peer.Receive(m)) atRemote = m.Bytes;
    peer.AnswerRelease();
  });
  bool released = false;
  std::chrono::steady_clock::duration releaseTook{};
  Output run = RunRelay(Parameters(remote.Port(), 'e', 1), [&](Requester& r) {
    if (!r.Associate("FINDSCU", "ARCHIVE", {StudyFind})) return;
    r.C.SendCommand(1, Command(StudyFind, 0x0020, 1, true));
    r.C.SendData(1, Query);
    Message m;
    // Three messages: the pending response, its data set and the final response. They must be read
    // first, or Release() would find them in place of the release answer.
    for (int i = 0; i < 3; ++i) r.C.Receive(m);
    r.C.SendCommand(1, cancel);
    // The clock starts after the cancel is sent, so a relay that waited for a response to it would
    // show up in the time the release takes.
    auto begin = std::chrono::steady_clock::now();
    released = r.Release();
    releaseTook = std::chrono::steady_clock::now() - begin;
  });
  remote.Join();
  EXPECT_TRUE(released);
  EXPECT_LT(releaseTook, std::chrono::seconds(2));
  EXPECT_EQ(atRemote, cancel);
  // The line about waiting for CCANCEL-RSP is printed for this request too, although the release
  // shows that no response is awaited.
  EXPECT_EQ(run.Err,
            "Forwarding CFIND-RQ 1\nWaiting for CFIND-RSP\nForwarding CFIND-RSP\nForwarding CFIND-RSP data field\n"
            "Forwarding CFIND-RSP\nForwarding CCANCEL-RQ 1\nWaiting for CCANCEL-RSP\n");
}

// Between requests, a peer that goes wrong ends the remote association with
// an A-ABORT; a peer that releases has the remote released too.
TEST_F(ForwardGatewayTest, RemoteAbortedWhenThePeerGoesWrong) {
  struct Case {
    const char* Name;
    std::string Then;  // after the first exchange; empty: the peer closes
    uint8_t AtRemote;  // the PDU the remote gets next, 0 for the connection's close
  };
  // The second case announces a PDV of 90 bytes in a PDU whose body has 8: 4 for the length, 2 for
  // context and control, and 2 of data.
  const Case cases[] = {
      {"undefined PDU", PDU(0x09, "xxxx"), 0x07},
      {"PDV past its PDU", PDU(0x04, U32BE(90) + char(1) + char(3) + "xx"), 0x07},
      {"peer aborts", PDU(0x07, std::string(4, '\0')), 0x07},
      {"peer vanishes", "", 0x07},
      {"peer releases", PDU(0x05, std::string(4, '\0')), 0x05},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    // No case expects 0xFF, so a remote script that stops before its last read fails the test.
    uint8_t next = 0xFF;
    ScriptedPeer remote([&](Connection& peer) {
      Message m;
      if (!peer.Accept() || !peer.Receive(m)) return;
      peer.SendCommand(peer.ContextFor(Verification), Response(Verification, 0x8030, 0));
      uint8_t type;
      std::string body;
      // Reads a raw PDU so that the type itself can be compared: 0x07 is an A-ABORT and 0x05 an
      // A-RELEASE-RQ.
      next = peer.ReadPDU(type, body) ? type : 0;
    });
    RunRelay(Parameters(remote.Port()), [&](Requester& r) {
      Message m;
      // One complete exchange comes first. It makes the gateway open the remote association and
      // leaves the relay between two requests, which is the state under test.
      if (!r.Associate("A", "B", {Verification}) || !r.C.SendCommand(1, Command(Verification, 0x0030, 1, false)) ||
          !r.C.Receive(m))
        return;
      if (c.Then.empty()) return;
      r.C.Send(c.Then);
      uint8_t type;
      std::string body;
      // Keeps the connection open until the gateway reacts. If the script ended here, the peer's
      // close could cause the abort instead of the PDU just sent.
      r.C.ReadPDU(type, body);
    });
    remote.Join();
    EXPECT_EQ(next, c.AtRemote);
  }
}

// Each verbosity level adds its own dumps; 0 prints only the Forwarding lines.
TEST_F(ForwardGatewayTest, VerbosityChoosesWhatIsPrinted) {
  struct Case {
    int Verbosity;
    // Expected number of occurrences, in the order of the headings array below; the two must be
    // kept in step.
    std::vector<int> Headings;  // banner, command, find data, response command, response data, store data
    std::string Err;
  };
  const std::string waiting =
      "Forwarding CFIND-RQ 1\nWaiting for CFIND-RSP\nForwarding CFIND-RSP\nForwarding CFIND-RSP data field\n"
      "Forwarding CFIND-RSP\nForwarding CSTORE-RQ 1\nWaiting for CSTORE-RSP\nForwarding CSTORE-RSP\n";
  // Two requests give two command dumps from level 1. Level 2 adds the find data and three
  // response commands, two for the find and one for the store. Level 3 adds the single response
  // data set and level 4 the stored one. Standard error is the same from 1 to 4.
  const Case cases[] = {
      {0, {0, 0, 0, 0, 0, 0}, "Forwarding CFIND-RQ 1\nForwarding CSTORE-RQ 1\n"},
      {1, {1, 2, 0, 0, 0, 0}, waiting},
      {2, {1, 2, 1, 3, 0, 0}, waiting},
      {3, {1, 2, 1, 3, 1, 0}, waiting},
      {4, {1, 2, 1, 3, 1, 1}, waiting},
  };
  const char* headings[] = {
      "\n\n********************************************************\nA-ASSOCIATE-RQ Packet Dump\n",
      "--------------- command for request (1) -----------------\n",
      "--------------- data for CFIND request (1) -----------------\n",
      "--------------- response (command) (1) -----------------\n",
      "--------------- response (data) (1) -----------------\n",
      "--------------- data for CSTORE request (1) -----------------\n"};
  auto count = [](const std::string& text, const std::string& part) {
    int n = 0;
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Verbosity);
    // Just a holder for the turns here: its name and Err are not read, and the store goes out on
    // the find context because that is the one proposed.
    RelayCase relay{"", 'e', {StudyFind}, {StudyFind}, StudyFind,
                    {{1, Command(StudyFind, 0x0020, 1, true), Query,
                      {{Response(StudyFind, 0x8020, 0xFF00, true), Match("1.1")}, {Response(StudyFind, 0x8020, 0), ""}},
                      2},
                     {1, Store(SecondaryCapture, 2), Image, {{Response(SecondaryCapture, 0x8001, 0), ""}}, 1}},
                    false, ""};
    ScriptedPeer remote([&](Connection& peer) {
      if (!peer.Accept()) return;
      uint8_t id = peer.ContextFor(StudyFind);
      for (const Turn& t : relay.Turns) {
        Message m;
        // Both turns carry a data set, so two reads per turn are right; a turn without one would
        // block here.
        if (!peer.Receive(m) || !peer.Receive(m)) return;
        for (const Reply& r : t.Replies) {
          peer.SendCommand(id, r.Command);
          if (!r.Data.empty()) peer.SendData(id, r.Data);
        }
      }
      peer.AnswerRelease();
    });
    Output run = RunRelay(Parameters(remote.Port(), 'e', c.Verbosity), [&](Requester& r) {
      if (!r.Associate("FINDSCU", "ARCHIVE", {StudyFind})) return;
      for (const Turn& t : relay.Turns) {
        r.C.SendCommand(1, t.Command);
        r.C.SendData(1, t.Data);
        for (size_t i = 0; i < t.Relayed; ++i) {
          Message m;
          r.C.Receive(m);
          if (!t.Replies[i].Data.empty()) r.C.Receive(m);
        }
      }
      r.Release();
    });
    remote.Join();
    EXPECT_EQ(run.Err, c.Err);
    for (size_t h = 0; h < 6; ++h) EXPECT_EQ(count(run.Out, headings[h]), c.Headings[h]) << headings[h];
    if (c.Verbosity == 0) {
      // Stricter than the counts above: at level 0 nothing at all may reach standard output, not
      // even text without a heading.
      EXPECT_EQ(run.Out, "");
    }
  }
}

// With b the move destination goes out as "GATEWAY " and the first C-MOVE
// of the process starts the return relay, which forwards to the host named
// by the destination on ReturnRemotePort; a second C-MOVE starts nothing.
TEST_F(ForwardGatewayTest, MoveRedirectedThroughOneReturnRelay) {
  // Filled by the script of the second remote, which stands for the move destination; it may be
  // read after returnRemote.Join().
  Exchange returned;
  ScriptedPeer returnRemote([&](Connection& peer) {
    Serve(peer, returned, Verification, 1, {{Response(Verification, 0x8030, 0), ""}});
  });
  std::string returnListen = ClosedPort();
  // Both ports must be set before the first C-MOVE, which is what starts the return relay.
  ASSERT_TRUE(SetSetting(ReturnListenPort, sizeof ReturnListenPort, returnListen.c_str()));
  ASSERT_TRUE(SetSetting(ReturnRemotePort, sizeof ReturnRemotePort, returnRemote.Port()));

  auto move = [](uint16_t id, const std::string& destination) {
    return Command(StudyMove, 0x0021, id, true, {Elem(0x0000, 0x0600, destination), US(0x0000, 0x0700, 0)});
  };
  const std::string done = Response(StudyMove, 0x8021, 0x0000);
  RelayCase c{"move", 'b', {StudyMove}, {StudyMove}, StudyMove,
              {{1, move(1, "127.0.0.1 "), Query, {{done, ""}}, 1}, {1, move(2, "127.0.0.1 "), Query, {{done, ""}}, 1}},
              false, "Forwarding CMOVE-RQ 1\nForwarding CMOVE-RQ 1\n"};
  Seen seen;
  Output run = RunCase(c, seen);
  // One line for two moves shows that the second started nothing. The blank before the line end is
  // the pad of the destination.
  EXPECT_EQ(run.Out, "Start return connection  to 127.0.0.1 \n");
  EXPECT_EQ(run.Err, c.Err);
  // The commands stand at 0 and 2, each followed by its query.
  ASSERT_EQ(seen.AtRemote.size(), 4u);
  EXPECT_EQ(seen.AtRemote[0].Bytes, move(1, "GATEWAY "));
  EXPECT_EQ(seen.AtRemote[2].Bytes, move(2, "GATEWAY "));
  EXPECT_EQ(ReturnStarted.load(), 1);

  // The return relay: a C-ECHO on ReturnListenPort reaches the return remote.
  bool echoed = false;
  // The return relay may not be listening yet when the first relay returns, so the connection is
  // retried every 50 ms, for about 5 s. Once connected, the exchange is tried a single time.
  for (int attempt = 0; attempt < 100 && !echoed; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(std::stoi(returnListen)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      Connection connection(fd);
      Requester r(connection);
      Message m;
      echoed = r.Associate("MOVESCU", "DEST", {Verification}) &&
               connection.SendCommand(1, Command(Verification, 0x0030, 7, false)) && connection.Receive(m) &&
               m.Bytes == Response(Verification, 0x8030, 0) && r.Release();
      ::close(fd);
      break;
    }
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  returnRemote.Join();
  EXPECT_TRUE(echoed);
  EXPECT_TRUE(returned.Released) << "the return relay relays the destination's release";

  // Without b the destination passes unchanged and no relay starts.
  ResetSettings();
  // The reset above set ReturnStarted back to 0, so the last check speaks for this move alone.
  RelayCase plain{"plain move", 'e', {StudyMove}, {StudyMove}, StudyMove,
                  {{1, move(1, "STORESCP"), Query, {{done, ""}}, 1}}, false, "Forwarding CMOVE-RQ 1\n"};
  Seen plainSeen;
  run = RunCase(plain, plainSeen);
  EXPECT_EQ(run.Out, "");
  ASSERT_EQ(plainSeen.AtRemote.size(), 2u);
  EXPECT_EQ(plainSeen.AtRemote[0].Bytes, move(1, "STORESCP"));
  EXPECT_EQ(ReturnStarted.load(), 0);
}

// True once something is bound to the port (within 5 s).
bool WaitBound(const char* port) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(uint16_t(std::stoi(port)));
    // A trial bind fails while another socket holds the port. Unlike a connection, it gives the
    // return relay no peer to serve; on success the socket is closed again and the port is free
    // for the relay.
    bool bound = ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0;
    ::close(fd);
    if (bound) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return false;
}

TEST_F(ForwardGatewayTest, ReturnRelayStartsOnceForSimultaneousMoves) {
  ASSERT_TRUE(SetSetting(ReturnListenPort, sizeof ReturnListenPort, ClosedPort().c_str()));
  std::atomic<int> started{0};
  Output run = RunCaptured([&] {
    std::vector<std::thread> threads;
    // Sixteen threads race for the start. StartReturnRelay() returns true to the one that wins, so
    // the counter and the single printed line must agree.
    for (int i = 0; i < 16; ++i)
      threads.emplace_back([&] {
        if (StartReturnRelay("10.0.0.1")) ++started;
      });
    for (std::thread& t : threads) t.join();
    return 0;
  });
  EXPECT_EQ(started.load(), 1);
  EXPECT_EQ(run.Out, "Start return connection  to 10.0.0.1\n");
  // The port is polled because the call can return before the relay has bound it.
  EXPECT_TRUE(WaitBound(ReturnListenPort));
  EXPECT_EQ(ReturnStarted.load(), 1);

  ResetSettings();
  // The reset before this line matters: with ReturnStarted still 1 the call would return false for
  // that reason and the empty port would go untested.
  ReturnListenPort[0] = '\0';  // no return port: no relay
  EXPECT_FALSE(StartReturnRelay("10.0.0.1"));
  EXPECT_EQ(ReturnStarted.load(), 0);
}

TEST_F(ForwardGatewayTest, ReturnRelayHostFromTheDestination) {
  const std::pair<const char*, const char*> cases[] = {
      {"192.168.1.20", "192.168.1.20"}, {"127.0.0.1 ", "127.0.0.1 "}, {"A10.1.2.3", "10.1.2.3"},
      {"STORESCP", ""}, {"", ""}, {"9", "9"}, {"X", ""}};
  for (const auto& [destination, host] : cases) {
    char out[64];
    ReturnRelayHost(destination, out);
    EXPECT_STREQ(out, host) << destination;
  }
}

// A remote that rejects: the long request dump, the rejection line and the
// cause line as before, and the requester's request answered by the gateway
// with a failure status whose comment names the remote and the cause; the
// requester's association stands and is released as usual.
TEST_F(ForwardGatewayTest, RemoteRejectionAnsweredToTheRequester) {
  // Result 1, source 2, reason 2, the three numbers that come back in the AAssociateRJ line below.
  ScriptedPeer remote([](Connection& peer) { peer.Reject(1, 2, 2); });
  // Counted while the remote object exists, as is the count at the end, so the two can be
  // compared.
  int descriptors = OpenDescriptors();
  Message answer;
  bool released = false;
  Output run = RunRelay(Parameters(remote.Port()), [&](Requester& r) {
    if (!r.Associate("STORESCU", "ARCHIVE", {Verification})) return;
    r.C.SendCommand(1, Command(Verification, 0x0030, 5, false));
    if (r.C.Receive(answer)) released = r.Release();
  });
  remote.Join();
  // With a port of five digits the text has 63 characters and the blank makes it 64, the most that
  // this element may hold. Longer wording would need to be cut.
  std::string comment = "remote 127.0.0.1:" + std::string(remote.Port()) + " rejected: protocol version not supported";
  if (comment.size() % 2) comment += ' ';  // a text value is padded with a blank
  // The gateway builds this response itself: 0x8030 answers the C-ECHO, 5 repeats its message ID,
  // 0x0101 says that no data set follows, and 0x0110 is the processing failure status.
  EXPECT_EQ(answer.Bytes, Group(0x0000, {Elem(0x0000, 0x0002, Verification), US(0x0000, 0x0100, 0x8030),
                                         US(0x0000, 0x0120, 5), US(0x0000, 0x0800, 0x0101),
                                         US(0x0000, 0x0900, 0x0110), Elem(0x0000, 0x0902, comment)}));
  EXPECT_EQ(answer.Context, 1);
  EXPECT_TRUE(released);
  EXPECT_EQ(run.Out,
            "A-ASSOCIATE-RQ Packet Dump\n\n\tCalling Application Title : \"STORESCU        \"\n"
            "\tCalled Application Title : \"ARCHIVE         \"\n\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
            "\tNumber of Proposed Presentation Contexts: 1\n\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"
            "\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n");
  // Ports differ from run to run, so they are masked before the comparison.
  EXPECT_EQ(MaskPorts(run.Err),
            "AAssociateRJ: 1, 2, 2\ndicom: association from 127.0.0.1 port PORT (STORESCU calling ARCHIVE): remote: "
            "association rejected by 127.0.0.1 port PORT: permanent; protocol version not supported (result 1, "
            "source 2, reason 2)\n");
  EXPECT_EQ(OpenDescriptors(), descriptors);
}

// A peer or remote that misbehaves ends its relay, which returns with every
// descriptor closed; nothing is forwarded that did not arrive whole.
TEST_F(ForwardGatewayTest, MisbehavingEndsOnlyTheRelayAndClosesItsDescriptors) {
  struct Case {
    const char* Name;
    std::function<void(Requester&)> Requester;
    // Null where the remote has no part to play; its script then returns as soon as it gets a
    // connection.
    std::function<void(Connection&)> Remote;
  };
  const std::string echo = Command(Verification, 0x0030, 1, false);
  const Case cases[] = {
      {"garbage instead of a request", [](Requester& r) { r.C.Send(std::string(64, '\x7f')); }, nullptr},
      {"closed before the request", [](Requester&) {}, nullptr},
      {"abort after the association",
       [](Requester& r) {
         if (r.Associate("A", "B", {Verification})) r.C.Send(PDU(0x07, std::string(4, 0)));
       },
       nullptr},
      {"garbage PDU after the association",
       [](Requester& r) {
         if (r.Associate("A", "B", {Verification})) r.C.Send(PDU(0x09, "xxxx"));
       },
       nullptr},
      {"vanished before the data set",
       [](Requester& r) {
         // The command announces a data set, but the script ends and the connection closes. The
         // relay must not report the store as forwarded.
         if (r.Associate("A", "B", {SecondaryCapture})) r.C.SendCommand(1, Store(SecondaryCapture, 1));
       },
       nullptr},
      {"remote vanishes while the response is awaited",
       [&](Requester& r) {
         if (!r.Associate("A", "B", {Verification})) return;
         r.C.SendCommand(1, echo);
         uint8_t type;
         std::string body;
         // Waits for the relay to end the association, so the failure comes from the remote's side
         // and not from a requester that has already left.
         r.C.ReadPDU(type, body);
       },
       [](Connection& peer) {
         Message m;
         if (peer.Accept()) peer.Receive(m);
       }},
      {"remote answers garbage",
       [&](Requester& r) {
         if (!r.Associate("A", "B", {Verification})) return;
         r.C.SendCommand(1, echo);
         uint8_t type;
         std::string body;
         r.C.ReadPDU(type, body);
       },
       [](Connection& peer) {
         Message m;
         if (peer.Accept() && peer.Receive(m)) peer.Send(std::string(32, '\x55'));
         uint8_t type;
         std::string body;
         // Holds the connection open after the garbage, so the relay has to act on the bytes and
         // not on a close.
         peer.ReadPDU(type, body);
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    bool remoteReached = false;
    ScriptedPeer remote([&](Connection& peer) {
      remoteReached = true;
      if (c.Remote) c.Remote(peer);
    });
    std::string port = remote.Port();
    int descriptors = OpenDescriptors();
    Output run = RunRelay(Parameters(port.c_str()), c.Requester);
    if (!c.Remote) {
      // nothing reached the remote: let its listener go
      int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      sockaddr_in address{};
      address.sin_family = AF_INET;
      address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      address.sin_port = htons(uint16_t(std::stoi(port)));
      ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
      ::close(fd);
    }
    // Join() needs the script to have had its connection, which is why the cases without a remote
    // part connect once themselves.
    remote.Join();
    if (!c.Remote) {
      EXPECT_TRUE(remoteReached);  // reached only by the nudge above
    }
    EXPECT_EQ(run.Err.find("Forwarding CSTORE"), std::string::npos) << run.Err;
    EXPECT_EQ(OpenDescriptors(), descriptors);
  }
}

TEST_F(ForwardGatewayTest, ListenerRefusesLongWordsAndReportsAPortInUse) {
  // One character over the limit, while fits63 is exactly at it. The last case passes the length
  // check with fits63 and gets as far as listening.
  const std::string long64(64, '1');
  const std::string fits63(63, 'x');
  struct Case {
    std::string Listen, Host, Port, Out, Err;
  };
  int busy = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  socklen_t size = sizeof address;
  // Binding to port 0 lets the system pick a free port, and getsockname() then tells which. The
  // socket stays open through the loop so that the port remains taken.
  ASSERT_EQ(::bind(busy, reinterpret_cast<sockaddr*>(&address), size), 0);
  ::listen(busy, 1);
  ::getsockname(busy, reinterpret_cast<sockaddr*>(&address), &size);
  std::string inUse = std::to_string(ntohs(address.sin_port));
  const Case cases[] = {
      {long64, "127.0.0.1", "104", "", "forwarding word longer than 63 characters: " + long64 + "\n"},
      {"0", long64, "104", "", "forwarding word longer than 63 characters: " + long64 + "\n"},
      {"0", "127.0.0.1", long64, "", "forwarding word longer than 63 characters: " + long64 + "\n"},
      {inUse, fits63, fits63, "failed to listen\n", "dicom: cannot listen on port " + inUse + ": Address already in use\n"},
  };
  for (const Case& c : cases) {
    // The result is 0 for a refused word and for a failed listen alike, so the captured text is
    // what tells the cases apart.
    Output run = RunCaptured([&] { return ForwardListener(c.Listen.c_str(), c.Host.c_str(), c.Port.c_str(), 0, 'e'); });
    EXPECT_EQ(run.Result, 0);
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Err, c.Err);
  }
  ::close(busy);
}

}  // namespace
