/*
 * Tests QueryClient against a scripted peer on the loopback address, from the words of the command
 * line to the bytes sent, and from the responses to the printed matches and the result. As a rule
 * a test prepares the replies, lets Serve play them while RunCaptured runs the client, joins the
 * peer and then compares what the Exchange recorded. MakeTextVR, which makes padded text elements,
 * is tested on its own. Expected output depends on the global dictionary: tests that load it
 * release it again, because the printed matches are expected as "Type Unknown".
 */
#include "app/QueryClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "app/ScriptedPeer.h"
#include "app/Settings.h"
#include "model/VR.h"

using namespace peer;

namespace {

const std::string Find = "1.2.840.10008.5.1.4.1.2.2.1";
// What the exchange records with every object it reads, printed like any other element.
const std::string SyntaxLines =
    "(0002, 0000, 04, Type Unknown) [26|1a]\n(0002, 0010, 17, Type Unknown) \"1.2.840.10008.1.2\"\n";

// Message ID 3 returns in (0000,0120) of the responses, and type 0x0102 announces the identifier
// that follows as a second message.
std::string FindRequest() {
  return Group(0x0000, {Elem(0x0000, 0x0002, Find), US(0x0000, 0x0100, 0x0020), US(0x0000, 0x0110, 3),
                        US(0x0000, 0x0700, 0), US(0x0000, 0x0800, 0x0102)});
}

// The identifier as the implicit encoder writes it: no group length outside group 0000.
std::string Identifier(const std::string& date, const std::string& level, const std::string& patientID,
                       const std::string& series) {
  // Empty keys are still sent, in ascending tag order. Callers pass values with their blank
  // already added, such as "STUDY ", so that the padding done by the client is what gets compared.
  return Elem(0x0008, 0x0018, "") + Elem(0x0008, 0x0020, date) + Elem(0x0008, 0x0052, level) +
         Elem(0x0008, 0x0060, "") + Elem(0x0010, 0x0010, "") + Elem(0x0010, 0x0020, patientID) +
         Elem(0x0020, 0x0011, series) + Elem(0x0020, 0x0013, "");
}

// Type 0x0101 means that no data set follows; any other value announces one. The command can be
// changed to play a response of the wrong kind.
std::string FindResponse(uint16_t status, uint16_t dataSetType, uint16_t command = 0x8020) {
  return Group(0x0000, {Elem(0x0000, 0x0002, Find), US(0x0000, 0x0100, command), US(0x0000, 0x0120, 3),
                        US(0x0000, 0x0800, dataSetType), US(0x0000, 0x0900, status)});
}

std::string Match(const std::string& name) {
  return Elem(0x0010, 0x0010, name) + Elem(0x0010, 0x0020, "12345 ");
}
// A match as printed: no group length lines; names of eight characters.
std::string MatchLines(const std::string& name) {
  // The length 08 is fixed in the text, so a name of another size would not match. Names of 8 and
  // IDs of 6 bytes also stay clear of lengths 2 and 4, which print as numbers for unknown tags.
  return "(0002, 0010, 17, Type Unknown) \"1.2.840.10008.1.2\"\n(0010, 0010, 08, Type Unknown) \"" + name +
         "\"\n(0010, 0020, 06, Type Unknown) \"12345 \"\n";
}

// Settings are global, so they are put back on both sides of a test and none depends on what ran
// before it.
class QueryClientTest : public ::testing::Test {
 protected:
  void SetUp() override { ResetSettings(); }
  void TearDown() override { ResetSettings(); }
};

TEST(MakeTextVRTest, EvenTextsAreReferredOddOnesCopiedWithABlank) {
  struct Case {
    const char* Text;
    uint32_t Length;
    bool Owned;
    const char* Value;
  };
  // An even text is used in place, so the caller's buffer must outlive the element. "PATIENT" has
  // 7 characters and needs a copy of 8 with the blank. The empty text counts as even: length 0,
  // but still a pointer to the caller's buffer and not null.
  const Case cases[] = {{"", 0, false, ""}, {"SERIES", 6, false, "SERIES"}, {"PATIENT", 8, true, "PATIENT "},
                        {"7", 2, true, "7 "}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Text);
    char text[16];
    std::strcpy(text, c.Text);
    VR* vr = MakeTextVR(0x0010, 0x0020, text);
    EXPECT_EQ(vr->Group, 0x0010);
    EXPECT_EQ(vr->Element, 0x0020);
    EXPECT_EQ(vr->Length, c.Length);
    EXPECT_EQ(vr->OwnsData != 0, c.Owned);
    EXPECT_EQ(vr->Data == text, !c.Owned);
    ASSERT_NE(vr->Data, nullptr);
    // Built from the length, as the value need not end in a NUL.
    EXPECT_EQ(std::string(static_cast<char*>(vr->Data), vr->Length), c.Value);
    delete vr;  // frees the owned copy only
    EXPECT_STREQ(text, c.Text);
  }
}

// The request command and the identifier built from the words: the defaults,
// odd words padded with one blank, an empty patient ID; keys past the series
// replace the fixed element of their tag or are added in tag order.
TEST_F(QueryClientTest, SendsFindRequestAndIdentifierFromTheWords) {
  // Needed for the keys given by keyword; 0020,0013 shows that a key may also be given by its tag.
  ASSERT_TRUE(GlobalDictionary.LoadDictionary(DICOM_SOURCE_DIR "/dd.txt"));
  struct Case {
    std::vector<std::string> Words;  // from the level on
    std::string Expected;
  };
  // The words are level, patient ID, date and series, then any number of keys. In the SERIES case
  // the empty patient ID stays empty, "7" becomes "7 ", and the empty fifth word adds nothing. In
  // the last case PatientName and 0020,0013 fill elements that are there anyway, while
  // AccessionNumber, without a value, adds an empty (0008,0050) between the date and the level.
  const Case cases[] = {
      {{}, Identifier("", "STUDY ", "", "")},
      {{"PATIENT", "12345"}, Identifier("", "PATIENT ", "12345 ", "")},
      {{"SERIES", "", "20240102", "7", ""}, Identifier("20240102", "SERIES", "", "7 ")},
      {{"STUDY", "", "", "", "StudyInstanceUID=1.2.3", "PatientName=DOE^J", "AccessionNumber", "0020,0013=4"},
       Elem(0x0008, 0x0018, "") + Elem(0x0008, 0x0020, "") + Elem(0x0008, 0x0050, "") +
           Elem(0x0008, 0x0052, "STUDY ") + Elem(0x0008, 0x0060, "") + Elem(0x0010, 0x0010, "DOE^J ") +
           Elem(0x0010, 0x0020, "") + Elem(0x0020, 0x000D, "1.2.3") + Elem(0x0020, 0x0011, "") +
           Elem(0x0020, 0x0013, "4 ")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Words.empty() ? "defaults" : c.Words[0]);
    std::vector<std::string> storage = {"dicom", "-f", "127.0.0.1", "port"};
    // Storage is filled completely before pointers to its strings are taken; growing it afterwards
    // could leave them dangling.
    storage.insert(storage.end(), c.Words.begin(), c.Words.end());
    std::vector<char*> words;
    for (std::string& w : storage) words.push_back(w.data());
    Exchange exchange;
    ScriptedPeer scripted([&](Connection& peer) {
      // The single reply is a final success without matches, so the client prints nothing and
      // still returns 1.
      Serve(peer, exchange, Find, 2, {{FindResponse(0x0000, 0x0101), ""}});
    });
    // No words means count 0 and a null array, the call that selects the defaults.
    int count = c.Words.empty() ? 0 : int(storage.size());
    Output run = RunCaptured(
        [&] { return QueryClient("127.0.0.1", scripted.Port(), count, count ? words.data() : nullptr); });
    scripted.Join();

    EXPECT_EQ(run.Result, 1);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "");
    ASSERT_EQ(exchange.Proposed.size(), 1u);
    EXPECT_EQ(exchange.Proposed[0].AbstractSyntax, Find);
    ASSERT_EQ(exchange.Received.size(), 2u);
    EXPECT_EQ(exchange.Received[0].Control, 0x03);
    EXPECT_EQ(exchange.Received[0].Bytes, FindRequest());
    EXPECT_EQ(exchange.Received[1].Control, 0x02);
    EXPECT_EQ(exchange.Received[1].Context, exchange.Proposed[0].ID);
    EXPECT_EQ(exchange.Received[1].Bytes, c.Expected);
    EXPECT_TRUE(exchange.Released);
  }
  GlobalDictionary.ReleaseTable();
}

// A bad key is refused with its line before anything connects.
TEST_F(QueryClientTest, RefusesABadKeyBeforeConnecting) {
  ASSERT_TRUE(GlobalDictionary.LoadDictionary(DICOM_SOURCE_DIR "/dd.txt"));
  std::vector<std::string> storage = {"dicom", "-f", "127.0.0.1", "port", "STUDY", "", "", "", "StudyInstanceUID=1.x"};
  std::vector<char*> words;
  for (std::string& w : storage) words.push_back(w.data());
  // Nothing listens on this port, so a client that tried to connect would print a connection error
  // and fail the exact comparison below.
  std::string closed = ClosedPort();
  Output run = RunCaptured([&] { return QueryClient("127.0.0.1", closed.c_str(), int(words.size()), words.data()); });
  GlobalDictionary.ReleaseTable();
  EXPECT_EQ(run.Result, 0);
  EXPECT_EQ(run.Err,
            "dicom: query key StudyInstanceUID (0020,000d) takes a UID of digits and dots, at most 64 (UI), not \"1.x\"\n");
}

// How the client follows the responses: what it prints, what it returns and
// whether it releases.
TEST_F(QueryClientTest, FollowsResponsesToTheEnd) {
  // Named because the last case needs this response twice: it is sent as the command, and its
  // elements are expected again in the printout.
  const std::string mixedCommand = FindResponse(0xFF00, 0x0102);
  struct Case {
    const char* Name;
    std::vector<Reply> Replies;
    // When false, the peer closes after the replies given, so the client finds the connection gone
    // while it waits for the next message.
    bool PeerWaitsForRelease;
    // The result tells whether the query was followed to a usable final status, not whether it
    // succeeded: 0xA700 still gives 1, with the failure on stderr. It is 0 for an unusable status,
    // a wrong command or a dropped connection.
    int Result;
    std::string Out, Err;
    bool Released;
  };
  // Both 0xFF00 and 0xFF01 are followed by a match and a further response, and so is a warning
  // that carries a data set. Status 0 ends the query even if it announces a data set, which is
  // then not waited for. In the last case group 0000 elements arrive as the identifier, and the
  // client dumps both objects, with the headings on stderr. The command's group length 76 is 8 +
  // 28 for the padded UID plus four times 8 + 2.
  const Case cases[] = {
      {"three matches",
       {{FindResponse(0xFF00, 0x0102), Match("ONE^ONE ")},
        {FindResponse(0xFF01, 0x0102), Match("TWO^TWO ")},
        {FindResponse(0xFF00, 0x0102), Match("THREE^3 ")},
        {FindResponse(0x0000, 0x0101), ""}},
       true, 1, MatchLines("ONE^ONE ") + MatchLines("TWO^TWO ") + MatchLines("THREE^3 "), "", true},
      {"failure status without data set", {{FindResponse(0xA700, 0x0101), ""}}, true, 1, "",
       "dicom: C-FIND failed: status 0xa700 (out of resources)\n", true},
      {"status 0 announcing a data set", {{FindResponse(0x0000, 0x0102), ""}}, true, 1, "", "", true},
      {"warning with a data set is printed like a match",
       {{FindResponse(0xB000, 0x0102), Match("WARNING ")}, {FindResponse(0x0000, 0x0101), ""}},
       true, 1, MatchLines("WARNING "), "dicom: C-FIND warning: status 0xb000 (warning)\n", true},
      // read as 0, a missing or empty status would end the query as a success
      {"final without a status",
       {{Group(0x0000, {Elem(0x0000, 0x0002, Find), US(0x0000, 0x0100, 0x8020), US(0x0000, 0x0120, 3),
                        US(0x0000, 0x0800, 0x0101)}),
         ""}},
       true, 0, "", "dicom: C-FIND-RSP without a usable status (0000,0900)\n", true},
      {"empty status announcing a data set",
       {{Group(0x0000, {Elem(0x0000, 0x0002, Find), US(0x0000, 0x0100, 0x8020), US(0x0000, 0x0120, 3),
                        US(0x0000, 0x0800, 0x0102), Elem(0x0000, 0x0900, "")}),
         ""}},
       true, 0, "", "dicom: C-FIND-RSP without a usable status (0000,0900)\n", true},
      {"not a C-FIND response", {{FindResponse(0x0000, 0x0101, 0x8021), ""}}, true, 0, "",
       "dicom: C-FIND: command field 0x8021 in place of C-FIND-RSP\n", true},
      {"dropped before any response", {}, false, 0, "",
       "dicom: connection closed by 127.0.0.1 port PORT (waiting for C-FIND-RSP)\n", false},
      {"dropped before the identifier", {{FindResponse(0xFF00, 0x0102), ""}}, false, 0, "",
       "dicom: connection closed by 127.0.0.1 port PORT (waiting for C-FIND-RSP identifier)\n", false},
      {"command elements where the identifier belongs",
       {{mixedCommand, Group(0x0000, {US(0x0000, 0x0110, 9)})}},
       true, 1,
       "(0000, 0000, 04, Type Unknown) [10|a]\n(0000, 0110, 02, Type Unknown) (9|9)\n" + SyntaxLines +
           "(0000, 0000, 04, Type Unknown) [76|4c]\n"
           "(0000, 0002, 28, Type Unknown) \"1.2.840.10008.5.1.4.1.2.2.1\"\n"
           "(0000, 0100, 02, Type Unknown) (32800|8020)\n"
           "(0000, 0120, 02, Type Unknown) (3|3)\n"
           "(0000, 0800, 02, Type Unknown) (258|102)\n"
           "(0000, 0900, 02, Type Unknown) (65280|ff00)\n" +
           SyntaxLines,
       "Data Object:\nCommand Object:\n", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Exchange exchange;
    ScriptedPeer scripted([&](Connection& peer) { Serve(peer, exchange, Find, 2, c.Replies, c.PeerWaitsForRelease); });
    Output run = RunCaptured([&] { return QueryClient("127.0.0.1", scripted.Port(), 0, nullptr); });
    scripted.Join();
    EXPECT_EQ(run.Result, c.Result);
    EXPECT_EQ(run.Out, c.Out);
    // The peer's port number differs between runs, so it is replaced by PORT before the
    // comparison.
    EXPECT_EQ(MaskPorts(run.Err), c.Err);
    EXPECT_EQ(exchange.Released, c.Released);
  }
}

// Not accepted: the rejection line only, no dump; also with nobody listening.
TEST_F(QueryClientTest, RejectionPrintsOnlyTheRejectionLine) {
  {
    // Result 2, source 1 and reason 7 are printed as numbers first and then in words. The inner
    // block ends this peer's life before the second half, which needs a port with no listener.
    ScriptedPeer scripted([](Connection& peer) { peer.Reject(2, 1, 7); });
    Output run = RunCaptured([&] { return QueryClient("127.0.0.1", scripted.Port(), 0, nullptr); });
    EXPECT_EQ(run.Result, 0);
    EXPECT_EQ(run.Out, "");
    EXPECT_EQ(run.Err, "AAssociateRJ: 2, 1, 7\ndicom: association rejected by 127.0.0.1 port " +
                           std::string(scripted.Port()) +
                           ": transient; called AE title not recognised (result 2, source 1, reason 7)\n");
  }
  std::string closed = ClosedPort();
  // No peer exists to send a rejection here, so the client itself reports the failed connection in
  // the same form, as 1, 3, 1, followed by the system's reason. The port is known in this test and
  // needs no masking.
  Output run = RunCaptured([&] { return QueryClient("127.0.0.1", closed.c_str(), 0, nullptr); });
  EXPECT_EQ(run.Result, 0);
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(run.Err, "AAssociateRJ: 1, 3, 1\ndicom: cannot connect to 127.0.0.1 port " + closed + ": Connection refused\n");
}

}  // namespace
