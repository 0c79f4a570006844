// What a program gets without configuring: the installed dictionary (here the
// one DICOM_DICTIONARY names) gives implicit elements their VRs when they are
// encoded explicitly, and a service proposes the DICOM application context.
#include <gtest/gtest.h>

#include <cstdlib>

#include "codec/CodecService.h"
#include "tests/codec/ByteFixture.h"
#include "ul/PDU_Service.h"

using namespace fixture;

namespace {

TEST(Defaults, InstalledDictionaryTypesWhatHasNoVR) {
  // Before the first use: the dictionary is looked for once per process.
  setenv("DICOM_DICTIONARY", DICOM_SOURCE_DIR "/dd.txt", 1);
  ASSERT_NE(InstalledRTC(), nullptr);
  CodecService codec;  // nothing attached
  EXPECT_EQ(codec.AttachedRTC(), nullptr);
  DICOMDataObject object;
  object.SetText(tag::PatientName, "DOE^J");  // no letters given, as an implicit file loads
  object.SetText(0x0009, 0x1001, "XY");      // private: no VR anywhere
  Capture out;
  ASSERT_TRUE(codec.ExplicitLittleEndian_Encode(&object, out));
  EXPECT_EQ(out.Take(), Cat({LongForm(0x0009, 0x1001, "UN", 2), Text("XY"), ShortForm(0x0010, 0x0010, "PN", 6),
                             Text("DOE^J ")}));
  // An attached dictionary comes first.
  auto own = Dictionary({"(0010,0010) VR=\"LO\" Keyword=\"PatientName\""});
  codec.AttachRTC(own.get(), false);
  object.SetText(tag::PatientName, "DOE^J");
  Capture again;
  ASSERT_TRUE(codec.ExplicitLittleEndian_Encode(&object, again));
  EXPECT_EQ(again.Take(), Cat({ShortForm(0x0010, 0x0010, "LO", 6), Text("DOE^J ")}));
}

TEST(Defaults, ApplicationContextIsDICOMs) {
  PDU_Service service;
  EXPECT_TRUE(service.Request().AppContext.UIDValue == uid::ApplicationContext);
  service.SetApplicationContext(UID("1.2.3"));
  EXPECT_TRUE(service.Request().AppContext.UIDValue == "1.2.3");
}

}  // namespace
