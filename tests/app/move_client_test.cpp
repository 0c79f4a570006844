/*
 * Runs MoveClient against a scripted peer on the loopback address and checks the bytes it sends,
 * its result and its text on stderr. Where a test follows an exchange, Serve answers from prepared
 * replies and fills an Exchange, RunCaptured runs the client meanwhile, and the peer is joined
 * before the Exchange is read. MoveRequest gives the command expected from the client, while
 * MoveResponse makes the commands sent back to it. The titles the client uses are global settings,
 * so the fixture resets them around each test.
 */
#include "app/MoveClient.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "app/ScriptedPeer.h"
#include "app/Settings.h"

using namespace peer;

namespace {

const std::string Move = "1.2.840.10008.5.1.4.1.2.2.2";
const std::string Find = "1.2.840.10008.5.1.4.1.2.2.1";

// Message ID 5 in (0000,0110) is the number that the responses below repeat in (0000,0120). Data
// set type 0x0102 announces that an identifier follows. The destination must be passed in its
// final 16-character form, because the tests compare the whole command byte for byte.
std::string MoveRequest(const std::string& destination) {
  return Group(0x0000, {Elem(0x0000, 0x0002, Move), US(0x0000, 0x0100, 0x0021), US(0x0000, 0x0110, 5),
                        Elem(0x0000, 0x0600, destination), US(0x0000, 0x0700, 0), US(0x0000, 0x0800, 0x0102)});
}

// With only a status given, this is a response without a data set (type 0x0101) and with both
// counters at 0. The failed and warning counters are not sent at all, which is why the expected
// summaries end in "0 failed, 0 warning". Another command value makes a response of the wrong
// type.
std::string MoveResponse(uint16_t status, uint16_t remaining = 0, uint16_t completed = 0,
                         uint16_t dataSetType = 0x0101, uint16_t command = 0x8021,
                         const std::string& errorComment = "") {
  std::vector<std::string> elements = {Elem(0x0000, 0x0002, Move), US(0x0000, 0x0100, command),
                                       US(0x0000, 0x0120, 5), US(0x0000, 0x0800, dataSetType),
                                       US(0x0000, 0x0900, status)};
  // The comment (0000,0902) belongs between the status (0000,0900) and the counters (0000,1020),
  // as elements go in ascending tag order. An empty comment adds no element, and the client then
  // prints its "Remote DICOM Error code" line.
  if (!errorComment.empty()) elements.push_back(Elem(0x0000, 0x0902, errorComment));
  elements.push_back(US(0x0000, 0x1020, remaining));
  elements.push_back(US(0x0000, 0x1021, completed));
  return Group(0x0000, elements);
}

// The tests write titles into global buffers. Resetting before and after keeps a title set in one
// test from reaching the next, even when an assertion ends a test early.
class MoveClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

// The request: both contexts proposed (MOVE first), command and identifier
// on the MOVE context, the destination blank-padded or cut to 16 characters,
// the default level "STUDY" padded by the text builder, the words as for C-FIND.
TEST_F(MoveClientTest, SendsMoveRequestToTheLocalTitle) {
  struct Case {
    const char* LocalTitle;  // null: the default
    std::string Destination;
    std::vector<std::string> Words;
    std::string Level, PatientID;
  };
  // The case with the default title must stay first: the loop sets LocalAETitle without resetting
  // it, so a later null would keep the title of the case before. "STORESCP_DESTINATIO" has 19
  // characters and loses its last three; "DEST" gains twelve blanks to reach 16.
  const Case cases[] = {
      {nullptr, "none            ", {}, "STUDY ", ""},
      {"STORESCP_DESTINATIO", "STORESCP_DESTINA", {"PATIENT", "PID1"}, "PATIENT ", "PID1"},
      {"DEST", "DEST            ", {"STUDY", "12345"}, "STUDY ", "12345 "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Destination);
    if (c.LocalTitle) {
      ASSERT_TRUE(SetSetting(LocalAETitle, sizeof LocalAETitle, c.LocalTitle));
    }
    // Four leading words stand where the command line has them, so the level is word 4 and the
    // patient ID word 5.
    std::vector<std::string> storage = {"dicom", "-m", "127.0.0.1", "port"};
    storage.insert(storage.end(), c.Words.begin(), c.Words.end());
    std::vector<char*> words;
    // These pointers refer to the strings inside storage, so storage must be complete before they
    // are taken: a later insert could move the strings and leave the pointers dangling.
    for (std::string& w : storage) words.push_back(w.data());
    // Without words the client gets count 0 and a null array, which makes it use its defaults:
    // level "STUDY" and empty keys.
    int count = c.Words.empty() ? 0 : int(storage.size());
    Exchange exchange;
    ScriptedPeer scripted([&](Connection& peer) { Serve(peer, exchange, Move, 2, {{MoveResponse(0x0000), ""}}); });
    Output run = RunCaptured(
        [&] { return MoveClient("127.0.0.1", scripted.Port(), count, count ? words.data() : nullptr); });
    scripted.Join();

    EXPECT_EQ(run.Result, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "C-Move 1 Complete\ndicom: C-MOVE complete: 0 completed, 0 failed, 0 warning\n");
    // An assertion, not an expectation, because the lines below index into the vector.
    ASSERT_EQ(exchange.Proposed.size(), 2u);
    EXPECT_EQ(exchange.Proposed[0].AbstractSyntax, Move);
    EXPECT_EQ(exchange.Proposed[1].AbstractSyntax, Find);
    ASSERT_EQ(exchange.Received.size(), 2u);
    for (const Message& m : exchange.Received) EXPECT_EQ(m.Context, exchange.Proposed[0].ID);
    // Control 0x03 marks the last fragment of a command and 0x02 the last fragment of a data set,
    // so command and identifier each arrive complete in one piece.
    EXPECT_EQ(exchange.Received[0].Control, 0x03);
    EXPECT_EQ(exchange.Received[0].Bytes, MoveRequest(c.Destination));
    EXPECT_EQ(exchange.Received[1].Control, 0x02);
    // The fixed keys are sent even when empty, in ascending tag order. Only the level and the
    // patient ID change with the words.
    EXPECT_EQ(exchange.Received[1].Bytes,
              Elem(0x0008, 0x0018, "") + Elem(0x0008, 0x0020, "") + Elem(0x0008, 0x0052, c.Level) +
                  Elem(0x0008, 0x0060, "") + Elem(0x0010, 0x0010, "") + Elem(0x0010, 0x0020, c.PatientID) +
                  Elem(0x0020, 0x0011, "") + Elem(0x0020, 0x0013, ""));
    EXPECT_TRUE(exchange.Released);
  }
}

// DICOM_MOVE_DESTINATION's title goes in place of the calling title, and a
// Study Instance UID key narrows a STUDY-level move to one study.
TEST_F(MoveClientTest, MovesOneStudyToItsOwnDestination) {
  // The dictionary is needed to turn the keyword StudyInstanceUID into its tag (0020,000D).
  ASSERT_TRUE(GlobalDictionary.LoadDictionary(DICOM_SOURCE_DIR "/dd.txt"));
  // Both titles are set, so a request still carrying "ME" as its destination would fail the
  // comparison below.
  ASSERT_TRUE(SetSetting(LocalAETitle, sizeof LocalAETitle, "ME"));
  ASSERT_TRUE(SetSetting(MoveDestinationTitle, sizeof MoveDestinationTitle, "MYSTORE"));
  // The three empty words after the level hold the places of patient ID, date and series; keys
  // start only after them.
  std::vector<std::string> storage = {"dicom", "-m", "127.0.0.1", "port", "STUDY", "", "", "", "StudyInstanceUID=1.2.3"};
  std::vector<char*> words;
  for (std::string& w : storage) words.push_back(w.data());
  Exchange exchange;
  ScriptedPeer scripted([&](Connection& peer) { Serve(peer, exchange, Move, 2, {{MoveResponse(0x0000), ""}}); });
  Output run = RunCaptured([&] { return MoveClient("127.0.0.1", scripted.Port(), int(words.size()), words.data()); });
  scripted.Join();
  // Released before the assertion on the received messages, which may leave the test early, so
  // that the global table does not stay loaded for the tests that follow.
  GlobalDictionary.ReleaseTable();
  EXPECT_EQ(run.Result, 1);
  ASSERT_EQ(exchange.Received.size(), 2u);
  EXPECT_EQ(exchange.Received[0].Bytes, MoveRequest("MYSTORE         "));
  EXPECT_EQ(exchange.Received[1].Bytes,
            Elem(0x0008, 0x0018, "") + Elem(0x0008, 0x0020, "") + Elem(0x0008, 0x0052, "STUDY ") +
                Elem(0x0008, 0x0060, "") + Elem(0x0010, 0x0010, "") + Elem(0x0010, 0x0020, "") +
                Elem(0x0020, 0x000D, "1.2.3") + Elem(0x0020, 0x0011, "") + Elem(0x0020, 0x0013, ""));
}

// Following the responses: counters of pending ones, completion, errors,
// a wrong response type, a dropped association and a data set to skip.
TEST_F(MoveClientTest, FollowsResponsesToTheEnd) {
  struct Case {
    const char* Name;
    // A Reply pairs the command bytes with the data set bytes, the latter empty when no data set
    // is sent.
    std::vector<Reply> Replies;
    // When false, the peer closes after its last reply, without waiting for a release; this is how
    // a dropped association is played.
    bool PeerWaitsForRelease;
    int Result;
    std::string Err;
    bool Released;
  };
  // Only 0xFF00 keeps the client waiting for another response, and only 0x0000 gives result 1. Any
  // other status tried here ends the move with result 0, even the warning 0xB000 after 3 completed
  // images. The association is still released after a failure, an unusable status or a wrong
  // command; it is not released when the peer has dropped it. An error comment takes the place of
  // the "Remote DICOM Error code" line and appears in the summary instead.
  const Case cases[] = {
      {"two pending then success",
       {{MoveResponse(0xFF00, 2, 1), ""}, {MoveResponse(0xFF00, 1, 2), ""}, {MoveResponse(0x0000, 0, 3), ""}},
       true, 1,
       "C-Move-Rsp: (1) Images sent/ (2) Image to go\nC-Move-Rsp: (2) Images sent/ (1) Image to go\n"
       "C-Move 1 Complete\ndicom: C-MOVE complete: 3 completed, 0 failed, 0 warning\n",
       true},
      {"failure without error comment", {{MoveResponse(0xA702), ""}}, true, 0,
       "Remote DICOM Error code a702 (42754)\ndicom: C-MOVE failed: status 0xa702 (out of resources, cannot perform "
       "the sub-operations); 0 completed, 0 failed, 0 warning\n",
       true},
      {"failure with error comment", {{MoveResponse(0xC000, 0, 0, 0x0101, 0x8021, "no such study"), ""}}, true, 0,
       "dicom: C-MOVE failed: status 0xc000 (unable to process): no such study; 0 completed, 0 failed, 0 warning\n",
       true},
      {"pending FF01 and warnings take the error path", {{MoveResponse(0xFF01, 1, 1), ""}}, true, 0,
       "Remote DICOM Error code ff01 (65281)\ndicom: C-MOVE ended: status 0xff01 (pending); 1 completed, 0 failed, "
       "0 warning\n",
       true},
      {"warning", {{MoveResponse(0xB000, 0, 3), ""}}, true, 0,
       "Remote DICOM Error code b000 (45056)\ndicom: C-MOVE warning: status 0xb000 (sub-operations complete, one or "
       "more failed or warned); 3 completed, 0 failed, 0 warning\n",
       true},
      {"a data set is read and dropped first",
       {{MoveResponse(0xFF00, 1, 0, 0x0102), Elem(0x0008, 0x0058, "1.2.3.4 ")}, {MoveResponse(0x0000), ""}},
       true, 1,
       "C-Move-Rsp: (0) Images sent/ (1) Image to go\nC-Move 1 Complete\ndicom: C-MOVE complete: 0 completed, 0 "
       "failed, 0 warning\n",
       true},
      {"no status is no completion",
       {{Group(0x0000, {Elem(0x0000, 0x0002, Move), US(0x0000, 0x0100, 0x8021), US(0x0000, 0x0120, 5),
                        US(0x0000, 0x0800, 0x0101)}),
         ""}},
       true, 0, "dicom: C-MOVE-RSP without a usable status (0000,0900)\n", true},
      {"not a C-MOVE response", {{MoveResponse(0x0000, 0, 0, 0x0101, 0x8020), ""}}, true, 0,
       "not a C-Move-RSP: 8020\n", true},
      {"dropped", {{MoveResponse(0xFF00, 1, 0), ""}}, false, 0,
       "C-Move-Rsp: (0) Images sent/ (1) Image to go\nRemote modality dropped Association\n"
       "dicom: connection closed by 127.0.0.1 port PORT (waiting for C-MOVE-RSP)\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Exchange exchange;
    ScriptedPeer scripted([&](Connection& peer) { Serve(peer, exchange, Move, 2, c.Replies, c.PeerWaitsForRelease); });
    Output run = RunCaptured([&] { return MoveClient("127.0.0.1", scripted.Port(), 0, nullptr); });
    scripted.Join();
    EXPECT_EQ(run.Result, c.Result);
    EXPECT_EQ(run.Out, "");
    // The expected texts say PORT, since the number the peer listens on is known only at run time.
    EXPECT_EQ(MaskPorts(run.Err), c.Err);
    EXPECT_EQ(exchange.Released, c.Released);
  }
}

TEST_F(MoveClientTest, RejectionPrintsTheRejectionLine) {
  // The three numbers are result, source and reason, and the client prints them in that order.
  // Nothing is recorded by this peer, so no Exchange has to be read and no join is needed before
  // the checks.
  ScriptedPeer scripted([](Connection& peer) { peer.Reject(1, 2, 2); });
  Output run = RunCaptured([&] { return MoveClient("127.0.0.1", scripted.Port(), 0, nullptr); });
  EXPECT_EQ(run.Result, 0);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "AAssociateRJ: 1, 2, 2\ndicom: association rejected by 127.0.0.1 port " +
                         std::string(scripted.Port()) +
                         ": permanent; protocol version not supported (result 1, source 2, reason 2)\n");
}

}  // namespace
