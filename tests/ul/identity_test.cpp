// The identity this build announces: the configured implementation class UID
// (34 characters) and version name, on the wire of a request and through the
// getters of the association and of the codecs.
#include <gtest/gtest.h>

#include <string>

#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

const std::string ConfiguredClassUID = "2.25.10126283326342216178770269715";
const std::string ConfiguredVersionName = "1.00.0/WIN32";

}  // namespace

TEST(Identity, ConfiguredValuesReachTheGettersAndTheWire) {
  ASSERT_EQ(ConfiguredClassUID.size(), 34u);
  EXPECT_EQ(std::string(ImplementationClassUID), ConfiguredClassUID);
  EXPECT_EQ(std::string(ImplementationVersionName), ConfiguredVersionName);

  PDU_Service service;
  ImplementationClassItem classItem;
  ImplementationVersionItem versionItem;
  ASSERT_TRUE(service.GetImplementationClassUID(classItem));
  ASSERT_TRUE(service.GetImplementationVersionName(versionItem));
  EXPECT_EQ(std::string(classItem.UIDValue.GetBuffer(), classItem.UIDValue.GetSize()), ConfiguredClassUID);
  EXPECT_EQ(std::string(versionItem.UIDValue.GetBuffer(), versionItem.UIDValue.GetSize()), ConfiguredVersionName);

  CodecService codec;
  UID text;
  ASSERT_TRUE(codec.GetImplementationClassUIDText(text));
  EXPECT_EQ(std::string(text.GetBuffer(), text.GetSize()), ConfiguredClassUID);
  ASSERT_TRUE(codec.GetImplementationVersionNameText(text));
  EXPECT_EQ(std::string(text.GetBuffer(), text.GetSize()), ConfiguredVersionName);

  // the acceptor's answer carries them as its 0x52 and 0x55 sub-items
  ScriptService acceptor;
  acceptor.Feed(PDU(0x01, Cat({AssociateHeader("CALLED", "CALLING"), UidItem(0x10, "1.2.840.10008.3.1.1.1"),
                               Context(1, "1.2.840.10008.1.1", {"1.2.840.10008.1.2"}),
                               UserInfo(16384, "1.2.3", "OTHER")})));
  uint8_t type = 0;
  ASSERT_TRUE(acceptor.ReadBytes(&type, 1));
  ASSERT_TRUE(acceptor.Request().DecodeFrom(acceptor));
  ASSERT_TRUE(acceptor.InterogateAAssociateRQ());
  Bytes expected = Cat({UidItem(0x52, ConfiguredClassUID), UidItem(0x55, ConfiguredVersionName)});
  const Bytes& wire = acceptor.Written;
  ASSERT_GE(wire.size(), expected.size());
  EXPECT_TRUE(std::equal(expected.begin(), expected.end(), wire.end() - long(expected.size())));
}
