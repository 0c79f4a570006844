// Association control: configuration, the acceptor's judgement, and both
// sides of the handshake on 127.0.0.1.
#include <gtest/gtest.h>

#include <cstdio>
#include <future>

#include "model/ReportError.h"
#include "tests/ul/NetFixture.h"
#include "tests/ul/PduFixture.h"

using pdu::Bytes;
using pdu::ScriptService;

namespace {

const char Verification[] = "1.2.840.10008.1.1";
const char FindRoot[] = "1.2.840.10008.5.1.4.1.2.2.1";
const char MoveRoot[] = "1.2.840.10008.5.1.4.1.2.2.2";
const char Implicit[] = "1.2.840.10008.1.2";
// Implicit is a prefix of this UID, so a comparison that stopped at the shorter length would take
// one for the other.
const char ExplicitLittleUID[] = "1.2.840.10008.1.2.1";

// Global because the error handler is a plain function with no object to write to.
std::vector<std::string> Reports;
// Joins code and text, so code 4 with "Called party not accepted" is kept as "4 Called party not
// accepted". A format without a placeholder ignores the argument.
void Collect(int code, const char* format, int argument) {
  char text[256];
  std::snprintf(text, sizeof text, format, argument);
  Reports.push_back(std::to_string(code) + " " + text);
}
// Collects for one scope. The list is emptied at the start, not at the end, so reports of an
// earlier case cannot leak into the next. The destructor sets the handler to null and does not
// restore a previous one.
struct CollectReports {
  CollectReports() {
    Reports.clear();
    ErrorHandler = Collect;
  }
  ~CollectReports() { ErrorHandler = nullptr; }
};

// Writes straight into the request instead of going through AddAbstractSyntax, so a test picks the
// identifier and the transfer syntaxes itself. In the acceptor tests this stands for a request
// that has arrived.
void Propose(PDU_Service& s, uint8_t id, const char* abstractSyntax, std::vector<const char*> syntaxes) {
  PresentationContext context;
  context.PresentationContextID = id;
  context.AbsSyntax.UIDValue = abstractSyntax;
  for (const char* t : syntaxes) context.TrnSyntax.Add(TransferSyntax(UID(t)));
  s.Request().ProposedContexts.Add(context);
}

// A policy that would take any transfer syntax and counts the questions.
class AnySyntax : public ScriptService {
 public:
  int Asked = 0;
  bool RefuseAbstract = false;
  bool CheckTransferSyntax(TransferSyntax&) override { return ++Asked, true; }
  bool CheckAbstractSyntax(AbstractSyntax&) override { return !RefuseAbstract; }
};

// The type byte is checked here and kept back from the decoder, because DecodeFrom starts at the
// byte after it.
AAssociateAC DecodeAcceptance(const Bytes& wire) {
  pdu::ScriptBuffer in;
  in.Feed(Bytes(wire.begin() + 1, wire.end()));
  AAssociateAC ac;
  EXPECT_EQ(wire.at(0), 0x02);
  EXPECT_TRUE(ac.DecodeFrom(in));
  return ac;
}

}  // namespace

TEST(Configuration, TitlesAndAbstractSyntaxes) {
  PDU_Service s;
  s.SetLocalTitle("ABCDEFGHIJKLMNOPQRST");
  s.SetRemoteTitle("ABC");
  // Titles are exactly 16 characters: the 20 letters lose their last four, and "ABC" gains 13
  // spaces.
  EXPECT_STREQ(s.Request().CallingTitle, "ABCDEFGHIJKLMNOP");
  EXPECT_STREQ(s.Request().CalledTitle, "ABC             ");
  s.AddAbstractSyntax(UID(Verification));
  s.AddAbstractSyntax(UID(FindRoot));
  s.AddAbstractSyntax(UID(Verification));
  ASSERT_EQ(s.AbstractSyntaxes.GetSize(), 2u);
  EXPECT_FALSE(s.Connect("127.0.0.1", "0")) << "port 0 does not resolve";
  // No peer has answered at this point, so 1, 3, 1 is what the service itself holds after a local
  // failure. RejectionIsKept uses other numbers to tell a received rejection from this one.
  EXPECT_EQ(s.Rejection().Result, 1);
  EXPECT_EQ(s.Rejection().Source, 3);
  EXPECT_EQ(s.Rejection().Reason, 1);
  PDU_Service none;
  EXPECT_FALSE(none.Connect("127.0.0.1", "104")) << "nothing to propose";
}

TEST(Configuration, AddContextLikeCopiesTheTransferSyntaxList) {
  PDU_Service s;
  Propose(s, 5, FindRoot, {Implicit});
  // Fails because Verification was never proposed and there is no context to copy from. The
  // repeated call below returns true yet adds nothing, which leaves two contexts.
  EXPECT_FALSE(s.AddContextLike(UID(Verification), UID(MoveRoot)));
  EXPECT_TRUE(s.AddContextLike(UID(FindRoot), UID(MoveRoot)));
  EXPECT_TRUE(s.AddContextLike(UID(FindRoot), UID(MoveRoot)));
  ASSERT_EQ(s.Request().ProposedContexts.GetSize(), 2u);
  PresentationContext& copy = s.Request().ProposedContexts.Get(1);
  // The copy keeps the identifier of its source, so both contexts now carry 5.
  EXPECT_EQ(copy.PresentationContextID, 5);
  EXPECT_TRUE(copy.AbsSyntax.UIDValue == MoveRoot);
  copy.TrnSyntax.Add(TransferSyntax(UID(ExplicitLittleUID)));
  EXPECT_EQ(s.Request().ProposedContexts.Get(0).TrnSyntax.GetSize(), 1u) << "the source keeps its own list";
}

TEST(Acceptor, JudgesEachContext) {
  // One accepted context is enough for an association. In the first row the second context gets 4
  // while 1 and 5 are taken, the latter although it lists Implicit last. In the third row a UID
  // that only begins like Implicit is refused.
  struct Case {
    const char* name;
    std::vector<std::vector<const char*>> offered;  // transfer syntaxes per context
    std::vector<uint8_t> results;
    std::vector<uint8_t> accepted;  // identifiers in AcceptedContexts
    bool associated;
  } cases[] = {
      {"implicit, explicit only, both", {{Implicit}, {ExplicitLittleUID}, {ExplicitLittleUID, Implicit}}, {0, 4, 0}, {1, 5},
       true},
      {"explicit only everywhere", {{ExplicitLittleUID}, {ExplicitLittleUID}, {ExplicitLittleUID}}, {4, 4, 4}, {}, false},
      {"implicit with a suffix", {{"1.2.840.10008.1.2.0"}, {Implicit}}, {4, 0}, {3}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CollectReports reports;
    ScriptService s;
    // Identifiers run 1, 3, 5, since DICOM allows only odd ones.
    for (std::size_t i = 0; i < c.offered.size(); ++i) Propose(s, uint8_t(2 * i + 1), Verification, c.offered[i]);
    EXPECT_EQ(s.InterogateAAssociateRQ(), c.associated);
    AAssociateAC ac = DecodeAcceptance(s.Written);
    ASSERT_EQ(ac.AcceptItems.GetSize(), c.results.size());
    // The answer holds an item for each proposed context in the order of the request, refused ones
    // included, whereas AcceptedContexts holds only those taken.
    for (std::size_t i = 0; i < c.results.size(); ++i) {
      EXPECT_EQ(ac.AcceptItems.Get(i).PresentationContextID, 2 * i + 1);
      EXPECT_EQ(ac.AcceptItems.Get(i).Result, c.results[i]);
    }
    ASSERT_EQ(s.AcceptedContexts.GetSize(), c.accepted.size());
    for (std::size_t i = 0; i < c.accepted.size(); ++i) {
      EXPECT_EQ(s.AcceptedContexts.Get(i).PresentationContextID, c.accepted[i]);
      EXPECT_TRUE(s.AcceptedContexts.Get(i).TrnSyntax.UIDValue == Implicit);
    }
    if (c.associated) {
      // A refused context is not reported as long as another one is accepted.
      EXPECT_TRUE(Reports.empty());
      EXPECT_TRUE(ac.UserInfo.ImpClass.UIDValue == ImplementationClassUID);
      EXPECT_EQ(ac.UserInfo.MaxLength.MaximumLength, 16384u);
    } else {
      std::vector<std::string> expected = {"4 No valid presentation contexts/transfer syntax found in 3 candidates",
                                           "4 In 3 presentation contexts", "4 #Possible transfer syntaxes: 1"};
      EXPECT_EQ(Reports, expected);
    }
  }
}

TEST(Acceptor, RefusedItemCarriesTheLastAcceptedSyntax) {
  ScriptService s;
  Propose(s, 1, Verification, {Implicit});
  Propose(s, 3, Verification, {ExplicitLittleUID});
  s.InterogateAAssociateRQ();
  // Context 3 was refused, yet its item names Implicit, left from context 1. The standard gives
  // the transfer syntax of a refused item no meaning, so a reader must go by Result.
  EXPECT_TRUE(s.Acceptance().AcceptItems.Get(1).TrnSyntax.UIDValue == Implicit);
}

TEST(Acceptor, PolicyHooks) {
  AnySyntax s;
  // Both UIDs are turned down by length before the hook is asked, although it would say yes. Only
  // the 19-character UID of context 3 reaches it, hence Asked is 1.
  Propose(s, 1, Verification, {"1.2.840.10008.12", "1.2.840.10008.1"});  // 16 and 15 characters
  Propose(s, 3, Verification, {ExplicitLittleUID});
  EXPECT_TRUE(s.InterogateAAssociateRQ());
  EXPECT_EQ(s.Asked, 1) << "short syntaxes are never asked about";
  EXPECT_EQ(s.Acceptance().AcceptItems.Get(0).Result, 4);
  EXPECT_EQ(s.Acceptance().AcceptItems.Get(1).Result, 0);
  EXPECT_TRUE(s.AcceptedContexts.Get(0).TrnSyntax.UIDValue == ExplicitLittleUID);

  AnySyntax refusing;
  refusing.RefuseAbstract = true;
  Propose(refusing, 1, Verification, {Implicit});
  EXPECT_FALSE(refusing.InterogateAAssociateRQ());
  // A refused abstract syntax gives 3, a context without a usable transfer syntax gives 4.
  EXPECT_EQ(refusing.Acceptance().AcceptItems.Get(0).Result, 3);
}

TEST(Acceptor, RefusedPartiesGetARejection) {
  // Which names the one check that fails; it is the index into cases, so the rows must stay in the
  // order calling title, called title, application context.
  struct Refuser : ScriptService {
    int Which;
    explicit Refuser(int which) : Which(which) {}
    bool CheckCallingTitle(const char*) override { return Which != 0; }
    bool CheckCalledTitle(const char*) override { return Which != 1; }
    bool CheckApplicationContext(ApplicationContextItem&) override { return Which != 2; }
  };
  const struct {
    uint8_t reason;
    const char* report;
  } cases[] = {{3, "4 Calling party not accepted"}, {7, "4 Called party not accepted"}, {2, "4 AppContext Not-Supported"}};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(cases[i].report);
    CollectReports reports;
    Refuser s(i);
    Propose(s, 1, Verification, {Implicit});
    EXPECT_FALSE(s.InterogateAAssociateRQ());
    // Type 3, a reserved byte and length 4, then a reserved byte, result 1, source 1 and the
    // reason. Only the last byte differs between the cases.
    EXPECT_EQ(s.Written, (Bytes{0x03, 0, 0, 0, 0, 4, 0, 1, 1, cases[i].reason}));
    EXPECT_EQ(Reports, std::vector<std::string>{cases[i].report});
  }
}

TEST(Acceptor, AdoptConnectionAnswersTheRequestOnTheHandle) {
  int pair[2];
  ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
  Bytes request = pdu::PDU(0x01, pdu::Cat({pdu::AssociateHeader("SCP", "SCU"), pdu::UidItem(0x10, "1.2.840.10008.3.1.1.1"),
                                           pdu::Context(9, Verification, {Implicit}),
                                           pdu::UserInfo(16384, "1.2.3", "X")}));
  // Sent before the service exists: the bytes wait in the socket's buffer, so one thread can play
  // both sides.
  net::SendAll(pair[1], request);
  {
    PDU_Service s;
    s.GetSocket().TimeOut = 5;
    ASSERT_TRUE(s.AdoptConnection(pair[0]));
    // Sixteen characters and the terminator; the padding is not stripped.
    char called[17], calling[17];
    s.GetCalledTitle(called);
    s.GetCallingTitle(calling);
    EXPECT_STREQ(called, "SCP             ");
    EXPECT_STREQ(calling, "SCU             ");
    AAssociateAC ac = DecodeAcceptance(net::ReadPDU(pair[1]));
    ASSERT_EQ(ac.AcceptItems.GetSize(), 1u);
    EXPECT_EQ(ac.AcceptItems.Get(0).PresentationContextID, 9);
    EXPECT_EQ(ac.AcceptItems.Get(0).Result, 0);
    // An abort from the peer. Read fails and the connection is gone, unlike after a release, where
    // the acceptor below still counts as connected.
    net::SendAll(pair[1], {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 0});
    DICOMCommandObject command;
    EXPECT_FALSE(s.Read(&command));
    EXPECT_FALSE(s.IsConnected());
  }
  // Only this end is closed here, as the other was handed to the service, which has gone out of
  // scope by now.
  close(pair[1]);
}

TEST(Requester, RejectionIsKept) {
  net::ScriptedPeer peer({0x03, 0, 0, 0, 0, 4, 0, 2, 3, 2});
  PDU_Service s;
  s.GetSocket().TimeOut = 5;
  s.AddAbstractSyntax(UID(Verification));
  EXPECT_FALSE(s.Connect("127.0.0.1", peer.PortText().c_str()));
  EXPECT_FALSE(s.IsConnected());
  EXPECT_EQ(s.Rejection().Result, 2);
  EXPECT_EQ(s.Rejection().Source, 3);
  EXPECT_EQ(s.Rejection().Reason, 2);
}

TEST(Requester, AcceptanceWithoutAcceptedContextFails) {
  // A well-formed acceptance whose only context has result 3. Connect must look at the items too,
  // since the PDU type alone would pass for success.
  Bytes reply = pdu::PDU(0x02, pdu::Cat({pdu::AssociateHeader("SCP", "SCU"), pdu::UidItem(0x10, "1.2.840.10008.3.1.1.1"),
                                         pdu::Accept(1, 3, Implicit), pdu::UserInfo(16384, "1.2.3", "X")}));
  net::ScriptedPeer peer(reply);
  PDU_Service s;
  s.GetSocket().TimeOut = 5;
  s.AddAbstractSyntax(UID(Verification));
  EXPECT_FALSE(s.Connect("127.0.0.1", peer.PortText().c_str()));
  EXPECT_FALSE(s.IsConnected());
  // The peer's thread fills After, so it may be read only once that thread has ended.
  peer.Join();
  EXPECT_TRUE(peer.After.empty()) << "closed without a release";
}

TEST(Association, NegotiateExchangeAndReleaseOnLoopback) {
  std::string port = net::FreePort();
  std::promise<void> listening;
  // Each step that fails returns its own text, so the main thread can tell how far the acceptor
  // came.
  auto acceptor = std::async(std::launch::async, [&] {
    PDU_Service a;
    a.GetSocket().TimeOut = 5;
    // Set before Listen, which does not return until a requester has come. It shows only that the
    // thread runs, so the requester still has to retry.
    listening.set_value();
    if (!a.Listen(port.c_str())) return std::string("listen failed");
    DICOMCommandObject command;
    if (!a.Read(&command)) return std::string("no command");
    if (command.GetUInt16(0x0000, 0x0100) != 0x0030) return std::string("wrong command");
    DICOMCommandObject* reply = new DICOMCommandObject;
    VR* field = new VR(0x0000, 0x0100, 2, true);
    // Low byte first: 0x30, 0x80 is the value 0x8030 that the requester checks, the echo request's
    // 0x0030 with the top bit set.
    static_cast<uint8_t*>(field->Data)[0] = 0x30;
    static_cast<uint8_t*>(field->Data)[1] = 0x80;
    reply->Push(field);
    // Goes out under FindRoot although the request came under Verification; the requester reads it
    // all the same.
    bool wrote = a.Write(reply, UID(FindRoot));
    delete reply;
    if (!wrote) return std::string("no reply written");
    DICOMCommandObject none;
    if (a.Read(&none)) return std::string("read past the release");
    // The release makes Read fail but leaves IsConnected true, and that tells it from a lost
    // connection.
    return std::string(a.IsConnected() ? "released" : "closed");
  });
  listening.get_future().wait();

  PDU_Service r;
  r.GetSocket().TimeOut = 5;
  r.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  r.AddAbstractSyntax(UID(Verification));
  r.AddAbstractSyntax(UID(FindRoot));
  r.AddAbstractSyntax(UID(MoveRoot));
  bool connected = false;
  // At most 250 tries with 20 ms between them, about five seconds of waiting.
  for (int tries = 0; tries < 250 && !connected; ++tries) {  // the acceptor may not listen yet
    connected = r.Connect("127.0.0.1", port.c_str());
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(connected);
  Array<PresentationContext>& proposed = r.Request().ProposedContexts;
  ASSERT_EQ(proposed.GetSize(), 3u);
  for (unsigned i = 0; i < 3; ++i) {
    EXPECT_EQ(proposed.Get(i).PresentationContextID % 2, 1);
    if (i) {
      EXPECT_GT(proposed.Get(i).PresentationContextID, proposed.Get(i - 1).PresentationContextID);
    }
    ASSERT_EQ(proposed.Get(i).TrnSyntax.GetSize(), 1u);
    EXPECT_TRUE(proposed.Get(i).TrnSyntax.Get(0).UIDValue == Implicit);
  }
  EXPECT_EQ(r.AcceptedContexts.GetSize(), 3u);
  EXPECT_TRUE(r.Acceptance().UserInfo.ImpVersion.UIDValue == ImplementationVersionName);
  UID syntax;
  EXPECT_TRUE(r.GetContextTransferSyntax(proposed.Get(1).PresentationContextID, syntax));
  EXPECT_TRUE(syntax == Implicit);
  // All three contexts use Implicit, so a search by transfer syntax alone stops at the first.
  // Finding the third takes the abstract syntax as well.
  EXPECT_EQ(r.FindContextByTransferSyntax(UID(Implicit)), proposed.Get(0).PresentationContextID);
  EXPECT_EQ(r.FindAcceptedContext(UID(MoveRoot), UID(Implicit)), proposed.Get(2).PresentationContextID);

  DICOMCommandObject* echo = new DICOMCommandObject;
  VR* field = new VR(0x0000, 0x0100, 2, true);
  static_cast<uint8_t*>(field->Data)[0] = 0x30;
  static_cast<uint8_t*>(field->Data)[1] = 0x00;
  echo->Push(field);
  EXPECT_TRUE(r.Write(echo, UID(Verification)));
  delete echo;
  DICOMCommandObject reply;
  if (!r.Read(&reply)) {
    // A bounded wait comes first, because get on an acceptor that hangs would block the test for
    // good instead of showing its text.
    ASSERT_EQ(acceptor.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    FAIL() << "no reply; acceptor: " << acceptor.get();
  }
  EXPECT_EQ(reply.GetUInt16(0x0000, 0x0100), 0x8030);
  EXPECT_TRUE(r.Close());
  EXPECT_FALSE(r.IsConnected());
  EXPECT_EQ(r.ReleaseReply().PDUType, 0x06);
  ASSERT_EQ(acceptor.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  EXPECT_EQ(acceptor.get(), "released");
}

TEST(Requester, CloseSendsTheReleaseRequest) {
  // Accepts context 1 by number, so the service has to give its first context that identifier.
  Bytes reply = pdu::PDU(0x02, pdu::Cat({pdu::AssociateHeader("SCP", "SCU"), pdu::UidItem(0x10, "1.2.840.10008.3.1.1.1"),
                                         pdu::Accept(1, 0, Implicit), pdu::UserInfo(16384, "1.2.3", "X")}));
  net::ScriptedPeer peer(reply);
  PDU_Service s;
  s.GetSocket().TimeOut = 1;
  s.AddAbstractSyntax(UID(Verification));
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.PortText().c_str()));
  // Size counts the six header bytes too, as the peer records the whole PDU. Request is filled
  // before the reply is sent, so it is complete once Connect returns.
  EXPECT_EQ(peer.Request.size(), size_t(s.Request().Size()));
  // The peer takes the ten bytes of the release request and closes without a reply, and Close
  // still reports success.
  EXPECT_TRUE(s.Close());
  peer.Join();
  EXPECT_EQ(peer.After, (Bytes{0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0}));
}
