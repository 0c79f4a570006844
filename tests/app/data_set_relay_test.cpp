// The gateway's data path at the byte level, with scripted peers on both
// sides: data sets go on as their PDVs arrive, in the form the whole-message
// relay gives them, and one that fails midway never reaches the remote whole.
#include "app/DataSetRelay.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/GatewayFixture.h"
#include "app/Settings.h"
#include "net/Socket.h"

using namespace gateway;

namespace {

class DataSetRelayTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override {
    ResetSettings();
    Socket::DefaultTimeOut = 300;
  }
};

std::string Undefined(uint16_t group, uint16_t element) { return U16LE(group) + U16LE(element) + U32LE(0xFFFFFFFF); }
std::string Delimiter(uint16_t element) { return U16LE(0xFFFE) + U16LE(element) + U32LE(0); }

const std::string Store = Command(SecondaryCapture, 0x0001, 1, true,
                                  {US(0x0000, 0x0700, 0), Elem(0x0000, 0x1000, "1.2.3.4")});
const std::string Stored = Response(SecondaryCapture, 0x8001, 0);

// A data set of about 300 KB with what the relay leaves out (the file meta
// group, group lengths), and the same without them.
struct LargeDataSet {
  std::string Sent, Expected;
  LargeDataSet() {
    std::string pixels(300001, '\0');
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = char(i * 31 + i / 4099);
    const std::string meta = Group(0x0002, {Elem(0x0002, 0x0010, "1.2.840.10008.1.2")});
    const std::vector<std::string> identity = {Elem(0x0008, 0x0016, SecondaryCapture), Elem(0x0008, 0x0018, "1.2.3.4")};
    const std::string sequence = Undefined(0x0008, 0x1115) + Undefined(0xFFFE, 0xE000) +
                                 Elem(0x0008, 0x1150, SecondaryCapture) + Delimiter(0xE00D) + Delimiter(0xE0DD);
    const std::vector<std::string> patient = {Elem(0x0010, 0x0010, "DOE^JOHN"), Elem(0x0010, 0x0020, "0012345678")};
    Sent = meta + Group(0x0008, identity) + sequence + Group(0x0010, patient) + Elem(0x7FE0, 0x0010, pixels);
    Expected = identity[0] + identity[1] + sequence + patient[0] + patient[1] + Elem(0x7FE0, 0x0010, pixels);
  }
};

// Sends a message in PDVs of step bytes, each PDU in two sends split at an odd place.
bool SendInPDVs(Connection& c, const std::string& bytes, size_t step, bool last = true) {
  for (size_t at = 0; at < bytes.size(); at += step) {
    std::string value = bytes.substr(at, step);
    bool end = last && at + step >= bytes.size();
    std::string pdu = PDU(0x04, U32BE(uint32_t(value.size() + 2)) + char(1) + char(end ? 0x02 : 0x00) + value);
    if (!c.Send(pdu.substr(0, 7)) || !c.Send(pdu.substr(7))) return false;
  }
  return true;
}

// What the remote saw of one data set: its PDVs, and how the stream ended.
struct AtRemote {
  std::string Command;
  std::vector<Message> PDVs;
  uint8_t EndedBy = 0;  ///< type of the PDU after the PDVs; 0 when the connection closed
  bool Whole() const { return !PDVs.empty() && (PDVs.back().Control & 2); }
  std::string Bytes() const {
    std::string all;
    for (const Message& m : PDVs) all += m.Bytes;
    return all;
  }
};

// Accepts, takes the command, then records each PDV of the data set, and
// answers the store when it came whole.
void RecordStore(Connection& peer, AtRemote& seen) {
  Message command;
  if (!peer.Accept() || !peer.Receive(command)) return;
  seen.Command = command.Bytes;
  for (;;) {
    uint8_t type;
    std::string body;
    if (!peer.ReadPDU(type, body)) return;
    if (type != 0x04) {
      seen.EndedBy = type;
      return;
    }
    for (size_t at = 0; at + 6 <= body.size();) {
      uint32_t length = (uint32_t(uint8_t(body[at])) << 24) | (uint32_t(uint8_t(body[at + 1])) << 16) |
                        (uint32_t(uint8_t(body[at + 2])) << 8) | uint8_t(body[at + 3]);
      seen.PDVs.push_back({uint8_t(body[at + 4]), uint8_t(body[at + 5]), body.substr(at + 6, length - 2)});
      at += 4 + length;
    }
    if (seen.Whole()) break;
  }
  peer.SendCommand(peer.ContextFor(SecondaryCapture), Stored);
  uint8_t type;
  std::string body;
  seen.EndedBy = peer.ReadPDU(type, body) ? type : 0;
  if (seen.EndedBy == 0x05) peer.Send(PDU(0x06, std::string(4, '\0')));
}

// Relays one store of the data set at the verbosity; the remote's view.
AtRemote RelayStore(const std::string& data, int verbosity, Output& run) {
  AtRemote seen;
  ScriptedPeer remote([&](Connection& peer) { RecordStore(peer, seen); });
  run = RunRelay(Parameters(remote.Port(), 'e', verbosity), [&](Requester& r) {
    if (!r.Associate("STORESCU", "ARCHIVE", {SecondaryCapture})) return;
    Message response;
    if (r.C.SendCommand(1, Store) && SendInPDVs(r.C, data, 16000) && r.C.Receive(response)) r.Release();
  });
  remote.Join();
  return seen;
}

}  // namespace

// A large data set reaches the remote in PDVs of at most 4096 bytes, the
// last fragment on the last, equal byte for byte to what the whole-message
// relay (verbosity 4, which prints it) sends: no group 0002, no group lengths.
TEST_F(DataSetRelayTest, LargeDataSetArrivesAsTheWholeMessageRelaySendsIt) {
  LargeDataSet data;
  Output streamed, whole;
  AtRemote fast = RelayStore(data.Sent, 0, streamed);
  AtRemote printed = RelayStore(data.Sent, 4, whole);
  EXPECT_EQ(streamed.Out, "");
  EXPECT_EQ(streamed.Err, "Forwarding CSTORE-RQ 1\n");
  EXPECT_NE(whole.Out.find("--------------- data for CSTORE request (1) -----------------\n"), std::string::npos);
  for (const AtRemote* seen : {&fast, &printed}) {
    SCOPED_TRACE(seen == &fast ? "streamed" : "whole message");
    EXPECT_EQ(seen->Command, Store);
    ASSERT_TRUE(seen->Whole());
    EXPECT_EQ(seen->Bytes(), data.Expected);
    for (size_t i = 0; i < seen->PDVs.size(); ++i) {
      EXPECT_LE(seen->PDVs[i].Bytes.size(), 4096u);
      EXPECT_EQ(seen->PDVs[i].Control, i + 1 == seen->PDVs.size() ? 0x02 : 0x00) << i;
      EXPECT_EQ(seen->PDVs[i].Context, seen->PDVs[0].Context);
    }
    EXPECT_EQ(seen->EndedBy, 0x05);  // the requester's release is relayed to the remote
  }
  EXPECT_EQ(fast.PDVs.size(), printed.PDVs.size());
}

// The incoming peer fails after part of the data set: the remote has seen
// some of it, never a last fragment, and then an A-ABORT.
TEST_F(DataSetRelayTest, DataSetThatFailsMidwayEndsTheRemoteWithAnAbort) {
  struct Case {
    const char* Name;
    std::string Then;  // sent after the first part; empty: the peer closes
    bool TimesOut;
    std::string Cause;  // of the relay's end, after the peer's name
  };
  const Case cases[] = {
      {"peer vanishes", "", false, "connection closed (waiting for the request's data set)"},
      {"peer aborts", PDU(0x07, std::string(4, '\0')), false,
       "association aborted (waiting for the request's data set): service user; reason not significant (source 0, "
       "reason 0)"},
      {"peer times out", "", true, "no answer within 1 s (waiting for the request's data set)"},
      {"malformed PDV", PDU(0x04, U32BE(50) + char(1) + char(0) + "xx"), false,
       "malformed PDU (waiting for the request's data set): PDV item longer than its P-DATA-TF"},
      {"PDV of another context", PDU(0x04, U32BE(4) + char(3) + char(2) + "xx"), false,
       "malformed PDU (waiting for the request's data set): message whose PDVs name different presentation "
       "contexts"},
      {"data set ends inside an element",
       PDU(0x04, U32BE(10) + char(1) + char(2) + U16LE(0x7FE1) + U16LE(0x10) + U32LE(100)), false,
       "malformed PDU (waiting for the request's data set): message that does not decode"},
  };
  LargeDataSet data;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Socket::DefaultTimeOut = c.TimesOut ? 1 : 300;
    AtRemote seen;
    ScriptedPeer remote([&](Connection& peer) { RecordStore(peer, seen); });
    auto begin = std::chrono::steady_clock::now();
    Output run = RunRelay(Parameters(remote.Port()), [&](Requester& r) {
      if (!r.Associate("STORESCU", "ARCHIVE", {SecondaryCapture})) return;
      r.C.SendCommand(1, Store);
      SendInPDVs(r.C, data.Sent.substr(0, 100000), 16000, false);
      if (!c.Then.empty()) r.C.Send(c.Then);
      if (c.TimesOut) {
        uint8_t type;
        std::string body;
        r.C.ReadPDU(type, body);  // until the relay gives up and closes
      }
    });
    remote.Join();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(8));
    // the specified line, then why the relay ended
    const std::string first = "Forwarding CSTORE-RQ 1\ndicom: association from 127.0.0.1 port ";
    const std::string last = " (STORESCU calling ARCHIVE): " + c.Cause + "\n";
    EXPECT_EQ(run.Err.substr(0, first.size()), first);
    EXPECT_TRUE(run.Err.size() > first.size() + last.size() &&
                run.Err.compare(run.Err.size() - last.size(), last.size(), last) == 0)
        << run.Err;
    EXPECT_FALSE(seen.PDVs.empty());
    EXPECT_FALSE(seen.Whole());
    EXPECT_EQ(seen.EndedBy, 0x07);
  }
}
