// The words beside the codes a peer sends: every field that depends on
// another (a reason on its source, a status on its service) is read with it.
#include <gtest/gtest.h>

#include <string>

#include "ul/DicomCodes.h"

// Checks the texts and classes given for numeric codes from a peer. Rejection and abort reasons
// are looked up together with their source, because one number has several meanings: reason 2 is
// an unsupported application context name from source 1, an unsupported protocol version from
// source 2 and an exceeded local limit from source 3. Codes without a meaning still give a text,
// such as "reserved reason" or "unknown result". Statuses are first sorted into a class from the
// status alone, then worded with the help of the command.
TEST(DicomCodes, AssociationFieldsInWords) {
  EXPECT_STREQ(RejectResultMeaning(1), "permanent");
  EXPECT_STREQ(RejectResultMeaning(2), "transient");
  EXPECT_STREQ(RejectReasonMeaning(1, 7), "called AE title not recognised");
  EXPECT_STREQ(RejectReasonMeaning(1, 3), "calling AE title not recognised");
  EXPECT_STREQ(RejectReasonMeaning(1, 2), "application context name not supported");
  EXPECT_STREQ(RejectReasonMeaning(2, 2), "protocol version not supported");
  EXPECT_STREQ(RejectReasonMeaning(3, 1), "temporary congestion");
  EXPECT_STREQ(RejectReasonMeaning(3, 2), "local limit exceeded");
  EXPECT_STREQ(RejectReasonMeaning(1, 5), "reserved reason");
  EXPECT_STREQ(AbortSourceMeaning(0), "service user");
  EXPECT_STREQ(AbortSourceMeaning(2), "service provider");
  EXPECT_STREQ(AbortReasonMeaning(0, 6), "reason not significant");
  EXPECT_STREQ(AbortReasonMeaning(2, 2), "unexpected PDU");
  EXPECT_STREQ(AbortReasonMeaning(2, 6), "invalid PDU parameter value");
  EXPECT_STREQ(ContextResultMeaning(0), "accepted");
  EXPECT_STREQ(ContextResultMeaning(2), "no reason given");
  EXPECT_STREQ(ContextResultMeaning(3), "abstract syntax not supported");
  EXPECT_STREQ(ContextResultMeaning(4), "transfer syntaxes not supported");
  EXPECT_STREQ(ContextResultMeaning(9), "unknown result");
}

// The rows pair the same or nearby statuses under different commands. 0xA701 lies in the out of
// resources range for a store (0x8001), which runs to 0xA7FF, but for a find (0x8020) it is a
// plain failure. 0xFE00 is a cancel for both commands tried, with its own wording for a find.
// Codes without a special text fall back to the name of their class, as 0xB123 does.
TEST(DicomCodes, StatusClassesAndMeanings) {
  struct Case {
    uint16_t command;
    uint16_t status;
    StatusClass statusClass;
    const char* meaning;
  };
  const Case cases[] = {
      {0x8020, 0x0000, StatusClass::Success, "success"},
      {0x8020, 0xFF00, StatusClass::Pending, "a match follows"},
      {0x8030, 0xFF01, StatusClass::Pending, "pending"},
      {0x8020, 0xFE00, StatusClass::Cancel, "matching terminated"},
      {0x8030, 0xFE00, StatusClass::Cancel, "cancel"},
      {0x8020, 0xC000, StatusClass::Failure, "unable to process"},
      {0x0020, 0xC3FF, StatusClass::Failure, "unable to process"},
      {0x8001, 0xC123, StatusClass::Failure, "cannot understand"},
      {0x8001, 0xA700, StatusClass::Failure, "out of resources"},
      {0x8001, 0xA7FF, StatusClass::Failure, "out of resources"},
      {0x8020, 0xA701, StatusClass::Failure, "failure"},
      {0x8021, 0xA801, StatusClass::Failure, "move destination unknown"},
      {0x8021, 0xB000, StatusClass::Warning, "sub-operations complete, one or more failed or warned"},
      {0x8001, 0xB007, StatusClass::Warning, "data set does not match SOP class"},
      {0x8001, 0xB123, StatusClass::Warning, "warning"},
      {0x8030, 0x0001, StatusClass::Warning, "warning"},
      {0x8001, 0x0107, StatusClass::Warning, "attribute list error"},
      {0x8001, 0x0122, StatusClass::Failure, "SOP class not supported"},
      {0x8030, 0x0211, StatusClass::Failure, "unrecognised operation"},
      {0x8001, 0xD000, StatusClass::Failure, "failure"},
  };
  for (const Case& c : cases) {
    // Printed in hex so that a failing row can be found in the table.
    SCOPED_TRACE(testing::Message() << std::hex << c.command << " " << c.status);
    EXPECT_EQ(ClassifyStatus(c.status), c.statusClass);
    EXPECT_EQ(StatusMeaning(c.command, c.status), c.meaning);
  }
  // The high bit marks a response. The name leaves it out, so 0x8001 and 0x0021 are both named by
  // the operation alone.
  EXPECT_STREQ(CommandName(0x8001), "C-STORE");
  EXPECT_STREQ(CommandName(0x0021), "C-MOVE");
}
