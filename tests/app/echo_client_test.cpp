/*
 * Runs EchoClient() against a scripted peer on the loopback address and compares the association,
 * the bytes sent, the printed output and the messages with what is expected. Each script plays the
 * remote side while RunCaptured() collects the client's result, Out and Err. Where a script
 * records values in the test's variables, Join() comes before they are read. The helpers build the
 * request, the response and the two association dumps, so the cases differ in their private texts
 * and in how the peer ends the exchange.
 */
#include "app/EchoClient.h"

#include <gtest/gtest.h>

#include <string>

#include "app/Settings.h"
#include "app/ScriptedPeer.h"

using namespace peer;

namespace {

const std::string Verification = "1.2.840.10008.1.1";

// Private elements follow the command group as they are, with no group length of their own, and
// the command group's length does not count them.
std::string EchoRequest(const std::vector<std::string>& privateElements = {}) {
  std::string bytes = Group(0x0000, {Elem(0x0000, 0x0002, Verification), US(0x0000, 0x0100, 0x0030),
                                     US(0x0000, 0x0110, 1), US(0x0000, 0x0800, 0x0101)});
  // The encoder writes the command group length only.
  for (const std::string& e : privateElements) bytes += e;
  return bytes;
}

// The value 1 in (0000,0120) refers back to the message ID 1 that the request carries in
// (0000,0110).
std::string EchoResponse(uint16_t status) {
  return Group(0x0000, {Elem(0x0000, 0x0002, Verification), US(0x0000, 0x0100, 0x8030),
                        US(0x0000, 0x0120, 1), US(0x0000, 0x0800, 0x0101), US(0x0000, 0x0900, status)});
}

// Titles appear padded with spaces to 16 characters, so ECHOSCU is followed by nine. When no
// association comes about, this dump is the whole of the standard output.
std::string RequestDump() {
  return "A-ASSOCIATE-RQ Packet Dump\n\n"
         "\tCalling Application Title : \"ECHOSCU         \"\n"
         "\tCalled Application Title : \"ARCHIVE         \"\n"
         "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
         "\tNumber of Proposed Presentation Contexts: 1\n"
         "\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"
         "\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n";
}

// The client chooses the presentation context ID, so the tests pass in the one the peer saw
// instead of fixing a number.
std::string AcceptanceDump(int id) {
  return "A-ASSOCIATE-AC Packet Dump\n\n"
         "\tCalling Application Title : \"ECHOSCU         \"\n"
         "\tCalled Application Title : \"ARCHIVE         \"\n"
         "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
         "\tNumber of Accepted Presentation Contexts: 1\n"
         "\t[0] Presentation Context ID=" +
         std::to_string(id) + "\n\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n";
}

class EchoClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The settings are global, so values left by an earlier test are cleared before the titles
    // that the dumps expect are set.
    ResetSettings();
    SetSetting(LocalAETitle, sizeof LocalAETitle, "ECHOSCU");
    SetSetting(RemoteAETitle, sizeof RemoteAETitle, "ARCHIVE");
  }
  void TearDown() override { ResetSettings(); }
};

// The request bytes (group length 56, message ID 1, the private texts padded
// by the encoder only), both dumps, the response printed element by element
// in tag order (with the transfer syntax the exchange records), the release,
// and success although the status is a failure: the client does not judge it.
TEST_F(EchoClientTest, SendsOneEchoAndPrintsEveryResponseElement) {
  struct Case {
    const char *Text1, *Text2;
    // The elements expected after the command: Text1 goes out as (9999,0300) and Text2 as
    // (9999,0400). An empty text sends no element at all, as the third case shows with (9999,0400)
    // alone.
    std::vector<std::string> Private;
  };
  const Case cases[] = {
      {"", "", {}},
      {"AB", "XYZ", {Elem(0x9999, 0x0300, "AB"), Elem(0x9999, 0x0400, "XYZ")}},
      {"", "LOG", {Elem(0x9999, 0x0400, "LOG")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.Text1) + "|" + c.Text2);
    Message request;
    bool released = false;
    uint8_t id = 0;
    std::string calling;
    ScriptedPeer scripted([&](Connection& peer) {
      if (!peer.Accept()) return;
      id = peer.ContextFor(Verification);
      calling = peer.CallingTitle;
      if (!peer.Receive(request)) return;
      // 0x0110 is a failure status. It comes back as 272 in the printed element and as the last
      // line of the error output.
      peer.SendCommand(id, EchoResponse(0x0110));
      released = peer.AnswerRelease();
    });
    Output run = RunCaptured([&] { return EchoClient("127.0.0.1", scripted.Port(), c.Text1, c.Text2); });
    scripted.Join();

    EXPECT_EQ(run.Result, 1);
    EXPECT_EQ(calling, "ECHOSCU         ");
    // 0 is not a valid presentation context ID. If the script stopped at Accept(), id still has
    // its initial value, and the comparisons below would mean nothing.
    ASSERT_NE(id, 0);
    EXPECT_EQ(request.Context, id);
    // Bit 0 marks a command and bit 1 the last fragment, so the whole request came in one PDV.
    EXPECT_EQ(request.Control, 0x03);
    EXPECT_EQ(request.Bytes, EchoRequest(c.Private));
    // The first element is a 4-byte tag, a 4-byte length and then the value, which therefore
    // starts at offset 8. The 56 is 8 + 18 for the padded UID plus three US elements of 10 bytes
    // each.
    EXPECT_EQ(request.Bytes.substr(8, 4), U32LE(56));
    EXPECT_TRUE(released);
    // The response's group length is 26 for the UID element plus four US elements of 10, so 66.
    // The peer's UID arrives padded to 18 bytes, while the recorded transfer syntax shows its bare
    // 17 characters. Its group length of 26 still counts the padded form, 8 + 18.
    EXPECT_EQ(run.Out, RequestDump() + AcceptanceDump(id) +
                           "(0000, 0000, 04, Type Unknown) [66|42]\n"
                           "(0000, 0002, 18, Type Unknown) \"1.2.840.10008.1.1\"\n"
                           "(0000, 0100, 02, Type Unknown) (32816|8030)\n"
                           "(0000, 0120, 02, Type Unknown) (1|1)\n"
                           "(0000, 0800, 02, Type Unknown) (257|101)\n"
                           "(0000, 0900, 02, Type Unknown) (272|110)\n"
                           "(0002, 0000, 04, Type Unknown) [26|1a]\n"
                           "(0002, 0010, 17, Type Unknown) \"1.2.840.10008.1.2\"\n");
    // Part of each Object line varies between runs, so the text is compared after masking, with
    // ADDR in that place. There is one such line for each of the eight elements printed above, and
    // the status message comes after them all.
    EXPECT_EQ(MaskIdentities(run.Err),
              "Sending CEcho-RQ 1\nWaiting for CEcho-RSP\n"
              "Object: (0000, 0000), 4 Length\nADDR   "
              "Object: (0000, 0002), 18 Length\nADDR   "
              "Object: (0000, 0100), 2 Length\nADDR   "
              "Object: (0000, 0120), 2 Length\nADDR   "
              "Object: (0000, 0800), 2 Length\nADDR   "
              "Object: (0000, 0900), 2 Length\nADDR   "
              "Object: (0002, 0000), 4 Length\nADDR   "
              "Object: (0002, 0010), 17 Length\nADDR   "
              "dicom: C-ECHO failed: status 0x0110 (processing failure)\n");
  }
}

// Read as 0 a missing status would be success: the client says there was none,
// and still returns true, as for any response.
TEST_F(EchoClientTest, AResponseWithoutStatusIsTold) {
  ScriptedPeer scripted([&](Connection& peer) {
    if (!peer.Accept()) return;
    uint8_t id = peer.ContextFor(Verification);
    Message request;
    if (!peer.Receive(request)) return;
    peer.SendCommand(id, Group(0x0000, {Elem(0x0000, 0x0002, Verification), US(0x0000, 0x0100, 0x8030),
                                        US(0x0000, 0x0120, 1), US(0x0000, 0x0800, 0x0101)}));
    peer.AnswerRelease();
  });
  Output run = RunCaptured([&] { return EchoClient("127.0.0.1", scripted.Port(), "", ""); });
  scripted.Join();
  EXPECT_EQ(run.Result, 1);
  const std::string told = "dicom: C-ECHO-RSP without a usable status (0000,0900)\n";
  // Must stop the test when it fails: with a shorter text the subtraction below would wrap around
  // and substr() would throw.
  ASSERT_GE(run.Err.size(), told.size());
  EXPECT_EQ(run.Err.substr(run.Err.size() - told.size()), told) << run.Err;
}

// Not accepted: the request dump, then the rejection's fields (or what the
// service holds when no rejection came); no acceptance dump, result 0.
TEST_F(EchoClientTest, RejectionPrintsRequestDumpAndRejectionLine) {
  {
    // The arguments are result, source and reason, and the message repeats them in that order.
    ScriptedPeer scripted([](Connection& peer) { peer.Reject(1, 1, 3); });
    Output run = RunCaptured([&] { return EchoClient("127.0.0.1", scripted.Port(), "", ""); });
    EXPECT_EQ(run.Result, 0);
    EXPECT_EQ(run.Out, RequestDump());
    EXPECT_EQ(run.Err, "AAssociateRJ: 1, 1, 3\ndicom: association rejected by 127.0.0.1 port " +
                           std::string(scripted.Port()) +
                           ": permanent; calling AE title not recognised (result 1, source 1, reason 3)\n");
  }
  {
    // Nothing listens on this port, so the 1, 3, 1 expected below does not come from a peer. The
    // string has to outlive the call, which gets a pointer into it.
    std::string closed = ClosedPort();
    Output run = RunCaptured([&] { return EchoClient("127.0.0.1", closed.c_str(), "", ""); });
    EXPECT_EQ(run.Result, 0);
    EXPECT_EQ(run.Out, RequestDump());
    EXPECT_EQ(run.Err, "AAssociateRJ: 1, 3, 1\ndicom: cannot connect to 127.0.0.1 port " + closed +
                           ": Connection refused\n");
  }
}

// No response: the peer takes the request and drops the connection, or
// answers with an abort; the client returns 0 and says which.
TEST_F(EchoClientTest, NoResponseGivesFalse) {
  // In both cases the association is accepted first, so the acceptance dump is printed even though
  // the result is 0.
  for (bool abort : {false, true}) {
    SCOPED_TRACE(abort ? "abort" : "close");
    uint8_t id = 0;
    ScriptedPeer scripted([&](Connection& peer) {
      Message request;
      if (!peer.Accept() || !peer.Receive(request)) return;
      id = request.Context;
      // The braces make a string of four zero bytes, where a literal of zeros would end at the
      // first. The last two are the source 0 and reason 0 in the message. Without the abort the
      // script simply ends and the client sees the connection close.
      if (abort) peer.Send(PDU(0x07, std::string{0, 0, 0, 0}));
    });
    Output run = RunCaptured([&] { return EchoClient("127.0.0.1", scripted.Port(), "", ""); });
    scripted.Join();
    EXPECT_EQ(run.Result, 0);
    EXPECT_EQ(run.Out, RequestDump() + AcceptanceDump(id));
    const std::string peer = "127.0.0.1 port " + std::string(scripted.Port());
    EXPECT_EQ(run.Err, "Sending CEcho-RQ 1\nWaiting for CEcho-RSP\n" +
                           (abort ? "dicom: association aborted by " + peer +
                                        " (waiting for C-ECHO-RSP): service user; reason not significant (source 0, "
                                        "reason 0)\n"
                                  : "dicom: connection closed by " + peer + " (waiting for C-ECHO-RSP)\n"));
  }
}

}  // namespace
