/*
 * Fills a PDU_Service's association records by hand, without a connection, and compares what the
 * dump functions print with the whole expected text. The fixture writes the request and the
 * acceptance before each of its tests, and Capture collects stdout while one dump runs. The last
 * test dumps a service left as constructed. Since whole strings are compared, a changed tab, blank
 * or line break in a dump fails a test.
 */
#include "app/AssociationDump.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

#include "ul/PDU_Service.h"

namespace {

std::string Capture(const std::function<void()>& print) {
  // Text still in stdio's buffer from before would otherwise be flushed into the capture and count
  // as the dump's.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  print();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Pads with blanks and ends the field at index 16: "ARCHIVE" becomes 7 letters and 9 blanks. The
// title may have 16 characters at most, since its length is not checked against the field.
void SetTitle(char (&field)[17], const char* title) {
  std::memset(field, ' ', 16);
  std::memcpy(field, title, std::strlen(title));
  field[16] = 0;
}

// Sets no context identifier; the request dumps are expected to number the contexts by position.
PresentationContext Proposal(const char* abstractSyntax,
                             std::initializer_list<const char*> transferSyntaxes) {
  PresentationContext context;
  context.AbsSyntax.UIDValue = abstractSyntax;
  for (const char* uid : transferSyntaxes) context.TrnSyntax.Add(TransferSyntax(UID(uid)));
  return context;
}

PresentationContextAccept Answer(uint8_t id, uint8_t result, const char* transferSyntax) {
  PresentationContextAccept item;
  item.PresentationContextID = id;
  item.Result = result;
  item.TrnSyntax.UIDValue = transferSyntax;
  return item;
}

// A service holding a request with two proposals and the acceptance of both.
class AssociationDumpTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AAssociateRQ& request = service.Request();
    SetTitle(request.CallingTitle, "DICOM_SCU");
    SetTitle(request.CalledTitle, "ARCHIVE");
    request.AppContext.UIDValue = "1.2.840.10008.3.1.1.1";
    request.ProposedContexts.Add(Proposal("1.2.840.10008.1.1", {"1.2.840.10008.1.2"}));
    request.ProposedContexts.Add(Proposal("1.2.840.10008.5.1.4.1.2.2.1",
                                          {"1.2.840.10008.1.2", "1.2.840.10008.1.2.1"}));

    AAssociateAC& acceptance = service.Acceptance();
    SetTitle(acceptance.CallingTitle, "DICOM_SCU");
    SetTitle(acceptance.CalledTitle, "ARCHIVE");
    acceptance.AppContext.UIDValue = "1.2.840.10008.3.1.1.1";
    acceptance.AcceptItems.Add(Answer(1, 0, "1.2.840.10008.1.2"));
    // Result 3 is a refusal (abstract syntax not supported), so the dump also meets an item that
    // was not accepted and has an empty transfer syntax.
    acceptance.AcceptItems.Add(Answer(3, 3, ""));
  }

  PDU_Service service;
};

// Starts after the heading, because the full dump puts an empty line there and the brief one does
// not.
const char kRequestHead[] =
    "\tCalling Application Title : \"DICOM_SCU       \"\n"
    "\tCalled Application Title : \"ARCHIVE         \"\n"
    "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
    "\tNumber of Proposed Presentation Contexts: 2\n";

TEST_F(AssociationDumpTest, RequestListsContextsFromZeroWithTheirTransferSyntaxes) {
  EXPECT_EQ(Capture([&] { DumpAssociateRQ(service); }),
            std::string("A-ASSOCIATE-RQ Packet Dump\n\n") + kRequestHead +
                "\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"
                "\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n"
                "\tPresentation Context 1 \"1.2.840.10008.5.1.4.1.2.2.1\"\n"
                "\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n"
                "\t\tTransfer Syntax: \"1.2.840.10008.1.2.1\"\n");
}

TEST_F(AssociationDumpTest, BriefRequestLeavesOutTransferSyntaxes) {
  EXPECT_EQ(Capture([&] { DumpAssociateRQBrief(service); }),
            std::string("A-ASSOCIATE-RQ Packet Dump\n") + kRequestHead +
                "\tPresentation Context 0 \"1.2.840.10008.1.1\"\n"
                "\tPresentation Context 1 \"1.2.840.10008.5.1.4.1.2.2.1\"\n");
}

// The count of 2 includes the refused item. The number in brackets is the position from 0, while
// the identifiers 1 and 3 are those the answers carry.
TEST_F(AssociationDumpTest, AcceptanceListsEveryItemWhateverItsResult) {
  EXPECT_EQ(Capture([&] { DumpAssociateAC(service); }),
            "A-ASSOCIATE-AC Packet Dump\n\n"
            "\tCalling Application Title : \"DICOM_SCU       \"\n"
            "\tCalled Application Title : \"ARCHIVE         \"\n"
            "\tApplication Context : \"1.2.840.10008.3.1.1.1\"\n"
            "\tNumber of Accepted Presentation Contexts: 2\n"
            "\t[0] Presentation Context ID=1\n"
            "\t\tTransfer Syntax: \"1.2.840.10008.1.2\"\n"
            "\t[1] Presentation Context ID=3\n"
            "\t\tTransfer Syntax: \"\"\n");
}

// Titles nobody set print as 16 blanks, not as empty strings.
TEST(AssociationDumpFreshService, PrintsTheInitialRecords) {
  PDU_Service service;
  EXPECT_EQ(Capture([&] { DumpAssociateAC(service); }),
            "A-ASSOCIATE-AC Packet Dump\n\n"
            "\tCalling Application Title : \"                \"\n"
            "\tCalled Application Title : \"                \"\n"
            "\tApplication Context : \"\"\n"
            "\tNumber of Accepted Presentation Contexts: 0\n");
}

}  // namespace
