// Contexts proposed per class with any transfer syntaxes, the choice of the
// accepted context a data set can go on as it is, and stores against
// storescp that take the chosen context (dcmdump reads what it stored).
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/codec/SmallImage.h"
#include "tests/ul/NetFixture.h"
#include "tests/ul/PeerProcess.h"
#include "model/ReportError.h"
#include "ul/PDU_Service.h"
#include "ul/Storage.h"
#include "tests/support/TextFixtures.h"

namespace fs = std::filesystem;

namespace {

using fixture::Output;

// Checks which accepted presentation context carries a data set, first on associations filled in
// by hand and then over a real connection. Accept writes matching proposals and answers into a
// service, and ChooseContext returns the identifier of the context to use, or 0 with the reason
// kept in Failure. Each refused choice is tried again through StoreWithStatus, which must fail for
// the same reason. The storescp test proposes one class in two contexts, stores a native and a
// JPEG image over one association, and reads the transfer syntax back from the stored files.
const char SecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
const char Implicit[] = "1.2.840.10008.1.2";
const char ExplicitLE[] = "1.2.840.10008.1.2.1";
const char ExplicitBE[] = "1.2.840.10008.1.2.2";
const char RLE[] = "1.2.840.10008.1.2.5";
const char JPEG[] = "1.2.840.10008.1.2.4.50";

// A service that looks associated with the given accepted contexts, all for
// secondary capture, with identifiers 1, 3, 5, ...
void Accept(PDU_Service& service, const std::vector<const char*>& syntaxes) {
  // Identifiers start at 1 and go up by two, so a nonzero result names a context and 0 is free to
  // mean that none was chosen.
  uint8_t id = 1;
  for (const char* syntax : syntaxes) {
    PresentationContext proposed;
    proposed.AbsSyntax.UIDValue = UID(SecondaryCapture);
    proposed.PresentationContextID = id;
    service.Request().ProposedContexts.Add(proposed);
    PresentationContextAccept accepted;
    // The answer is given no abstract syntax here. The identifier it shares with the proposal is
    // what ties it to its class.
    accepted.PresentationContextID = id;
    accepted.Result = 0;
    accepted.TrnSyntax.UIDValue = UID(syntax);
    service.AcceptedContexts.Add(accepted);
    id += 2;
  }
}

TEST(ChooseContext, TakesTheContextThatCarriesTheDataSetAsItIs) {
  // Chosen is an identifier, not an index: with big endian, explicit and implicit accepted in that
  // order, implicit is context 3 in the list and so identifier 5. When Chosen is 0, Why must
  // appear in the failure text, where the reasons of several contexts are joined by semicolons.
  struct Case {
    const char* Name;
    std::vector<const char*> Accepted;
    bool Encapsulated;
    const char* Held;  // (0002,0010) of a native data set, or null
    uint8_t Chosen;
    const char* Why;  // when none is chosen
  } cases[] = {
      {"native: table order", {ExplicitBE, ExplicitLE, Implicit}, false, nullptr, 5, ""},
      {"native: its own syntax first", {Implicit, ExplicitBE}, false, ExplicitBE, 3, ""},
      {"native: past a compressed context", {RLE, ExplicitLE}, false, nullptr, 3, ""},
      {"encapsulated: its own compression", {Implicit, RLE, JPEG}, true, nullptr, 5, ""},
      {"native: only compressed", {RLE}, false, nullptr, 0,
       "context 1: native pixel data cannot go in the compressed transfer syntax 1.2.840.10008.1.2.5"},
      {"encapsulated: only uncompressed or another compression", {ExplicitLE, RLE}, true, nullptr, 0,
       "context 1: encapsulated pixel data cannot go in the uncompressed transfer syntax 1.2.840.10008.1.2.1; "
       "context 3: pixel data encapsulated in 1.2.840.10008.1.2.4.50 cannot go in 1.2.840.10008.1.2.5"},
      {"unknown syntax", {"1.2.3.4"}, false, nullptr, 0, "context 1: unknown transfer syntax 1.2.3.4"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    PDU_Service service;
    Accept(service, c.Accepted);
    DICOMDataObject* data = fixture::SmallImage(c.Encapsulated);
    // The held syntax changes the choice: with implicit as 1 and big endian as 3, a data set that
    // already names big endian gets 3.
    if (c.Held) data->SetText(0x0002, 0x0010, c.Held, "UI");
    EXPECT_EQ(service.ChooseContext(data, UID(SecondaryCapture)), c.Chosen);
    if (!c.Chosen) {
      EXPECT_EQ(service.Failure().Kind, FailureKind::NoContext);
      EXPECT_NE(service.Failure().Describe().find(c.Why), std::string::npos) << service.Failure().Describe();
      // The store refuses it too, before anything is sent, and says why.
      RunTimeClassStorage storage;
      storage.SetUID(UID(SecondaryCapture));
      // No response is expected, so this start value must still be there after the refused store.
      uint16_t status = 0xFFFF;
      // The refusal is expected, so its report is swallowed. The checks up to the reset do not
      // leave the test on failure, so the handler is put back either way.
      ErrorHandler = [](int, const char*, int) {};
      EXPECT_FALSE(storage.StoreWithStatus(&service, data, status));
      ErrorHandler = nullptr;
      EXPECT_EQ(status, 0xFFFF);
      EXPECT_NE(service.Failure().Describe().find(c.Why), std::string::npos) << service.Failure().Describe();
      EXPECT_EQ(data->FindText(0x0010, 0x0010), "DOE^JANE");  // left whole
    }
    delete data;
  }
  // With nothing proposed and nothing accepted the answer is also 0, and the text says the class
  // was not proposed instead of listing contexts.
  PDU_Service none;
  DICOMDataObject empty;
  EXPECT_EQ(none.ChooseContext(&empty, UID(SecondaryCapture)), 0);
  EXPECT_EQ(none.Failure().Describe(false), "no accepted presentation context for 1.2.840.10008.5.1.4.1.1.7 (not proposed)");
}

// storescp accepts for each context the syntax it prefers among those offered.
TEST(ContextsPerClass, StorescpTakesEachDataSetOnItsContext) {
  if (!peer::HaveTool("/usr/bin/storescp")) GTEST_SKIP() << "storescp not installed";
  // The process number in the name keeps test runs at the same time from sharing a directory.
  std::string dir = (fs::temp_directory_path() / ("contexts" + std::to_string(getpid()))).string();
  fs::create_directories(dir);
  std::string port = net::FreePort();
  std::string log = std::string(DICOM_BINARY_DIR) + "/ul_contexts_storescp.log";
  peer::Child scp({"/usr/bin/storescp", "+xa", "-od", dir, port}, log);
  PDU_Service service;
  service.GetSocket().TimeOut = 10;
  service.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  service.SetLocalTitle("CONTEXTS");
  service.SetRemoteTitle("ANY-SCP");
  service.AddAbstractSyntax(UID("1.2.840.10008.1.1"));
  // An empty syntax list is refused and must leave no context behind: the count of three below
  // includes just the verification context and the two that follow.
  EXPECT_FALSE(service.AddPresentationContext(UID(SecondaryCapture), {}));
  // JPEG gets a context of its own because an acceptor picks one syntax per context. Offered
  // together with the uncompressed ones, just one of the two images could be sent as it is.
  ASSERT_TRUE(service.AddPresentationContext(UID(SecondaryCapture), {JPEG}));
  ASSERT_TRUE(service.AddPresentationContext(UID(SecondaryCapture), {ExplicitLE, Implicit}));
  ASSERT_TRUE(peer::ConnectSoon(service, port)) << service.Failure().Describe() << peer::Slurp(log);
  Array<PresentationContext>& proposed = service.Request().ProposedContexts;
  ASSERT_EQ(proposed.GetSize(), 3u);
  EXPECT_EQ(proposed.Get(0).TrnSyntax.GetSize(), 1u);  // the verification context: implicit only
  EXPECT_TRUE(proposed.Get(1).TrnSyntax.Get(0).UIDValue == JPEG);
  ASSERT_EQ(proposed.Get(2).TrnSyntax.GetSize(), 2u);
  EXPECT_TRUE(proposed.Get(2).TrnSyntax.Get(1).UIDValue == Implicit);
  ASSERT_EQ(service.AcceptedContexts.GetSize(), 3u);

  RunTimeClassStorage storage;
  storage.SetUID(UID(SecondaryCapture));
  for (bool encapsulated : {false, true}) {
    // Different instance UIDs give the two images different file names, which the dumps below rely
    // on.
    DICOMDataObject* data = fixture::SmallImage(encapsulated, encapsulated ? "1.2.3.4.6" : "1.2.3.4.5");
    uint16_t status = 0xFFFF;
    EXPECT_TRUE(storage.StoreWithStatus(&service, data, status)) << service.Failure().Describe();
    EXPECT_EQ(status, 0);
    delete data;
  }
  service.Close();
  std::string native = Output("dcmdump -q " + dir + "/SC.1.2.3.4.5 2>&1");
  // The context offered explicit and implicit little endian, so this shows which one storescp took
  // and that the image was encoded in it.
  EXPECT_NE(native.find("=LittleEndianExplicit"), std::string::npos) << native;
  EXPECT_NE(native.find("(0028,0010) US 2 "), std::string::npos) << native;
  std::string jpeg = Output("dcmdump -q " + dir + "/SC.1.2.3.4.6 2>&1");
  EXPECT_NE(jpeg.find("=JPEGBaseline"), std::string::npos) << jpeg;
  // These are the JPEG start and end markers, so the compressed frame arrived as it was, without
  // being decoded on the way.
  EXPECT_NE(jpeg.find("ff\\d8\\ff\\d9"), std::string::npos) << jpeg;
  fs::remove_all(dir);
}

}  // namespace
