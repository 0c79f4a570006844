/*
 * Runs FixPatientID() over a table of data sets and checks what it prints, returns and leaves
 * behind. Each case builds a fresh object from Text() values, runs the repair with its output
 * captured, then reads name and ID back through ValueOf(). Popping the object empties it, so the
 * group length check has to come last.
 */
#include "app/FixPatientID.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "app/ScriptedPeer.h"
#include "model/DICOMObject.h"

namespace {

// An owned value of exactly the text's length, odd lengths too.
VR* Text(uint16_t element, const std::string& value) {
  // An empty value gets a null pointer and length 0, so the empty-ID case differs from the case
  // with no element.
  void* data = value.empty() ? nullptr : std::malloc(value.size());
  if (data) std::memcpy(data, value.data(), value.size());
  return new VR(0x0010, element, uint32_t(value.size()), data, true);
}

std::string ValueOf(DICOMObject& object, uint16_t element) {
  VR* vr = object.FindVR(0x0010, element);
  if (!vr) return "(none)";
  // Built from pointer and length, so a NUL pad stays in the result and can be compared.
  return std::string(static_cast<const char*>(vr->Data), vr->Length);
}

const std::string Frame(64, '-');

std::string Report(const std::string& line) { return Frame + "\n" + line + "\n" + Frame + "\n"; }

TEST(FixPatientIDTest, NormalisesNameAndID) {
  struct Case {
    bool NamePresent;
    const char* ID;  // null: no Patient ID element
    std::string Expected;
    std::string Out;
  };
  const std::string added = Report("Added missing patient ID: 00000000");
  // The boundaries lie in value and length. 0001000000 stays while 0001234567 is stripped, and
  // 01234567 with 8 characters is stripped while 001234567 with 9 is not. A stripped ID of 7
  // digits gets a NUL to reach 8 bytes.
  const Case cases[] = {
      {false, nullptr, "00000000", added},
      {true, nullptr, "00000000", added},
      {true, "", "00000000", added},
      {true, "7", "00000000", added},
      {true, "0012345678", "12345678", Report("stripped leading zeros of patient ID: 0012345678 to 12345678")},
      {false, "0001234567", std::string("1234567\0", 8), Report("stripped leading zeros of patient ID: 0001234567 to 1234567")},
      {true, "0000123456", "0000123456", ""},  // value 123456
      {true, "0001000000", "0001000000", ""},  // exactly one million
      {true, "0010000001", "10000001", Report("stripped leading zeros of patient ID: 0010000001 to 10000001")},
      {true, "1234567890", "1234567890", ""},
      {true, "01234567", std::string("1234567\0", 8), Report("stripped leading zeros of patient ID: 01234567 to 1234567")},
      {true, "00123456", "00123456", ""},
      {true, "00000000", "00000000", ""},
      {true, "12345678", "12345678", ""},
      {true, "001234567", "001234567", ""},  // 9 characters
      {true, "001234567890", "001234567890", ""},
      {true, "AB", "AB", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ID ? c.ID : "(none)");
    DICOMDataObject object;
    object.Push(Text(0x0030, "19700101"));
    if (c.NamePresent) object.Push(Text(0x0010, "DOE^JANE"));
    if (c.ID) {
      object.Push(Text(0x0020, c.ID));
    }
    peer::Output run = peer::RunCaptured([&] { return FixPatientID(&object); });
    EXPECT_EQ(run.Result, 1);
    EXPECT_EQ(run.Out, c.Out);
    EXPECT_EQ(run.Err, "");
    EXPECT_EQ(ValueOf(object, 0x0010), c.NamePresent ? "DOE^JANE" : std::string("NO NAME\0", 8));
    EXPECT_EQ(ValueOf(object, 0x0020), c.Expected);
    // What goes out carries a group length that counts the new value.
    uint32_t expected = 8 + 8 + 8 + 8 + 8 + uint32_t(c.Expected.size() + c.Expected.size() % 2);
    VR* length = nullptr;
    while (VR* vr = object.Pop()) {
      if (vr->Element == 0) {
        delete length;
        length = vr;
      } else {
        delete vr;
      }
    }
    ASSERT_NE(length, nullptr);
    const unsigned char* p = static_cast<const unsigned char*>(length->Data);
    // The length is stored little-endian. Name and birth date take 8 + 8 bytes each and the ID
    // header 8, which makes 40; the ID 12345678 brings the sum to 48.
    EXPECT_EQ(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24, expected);
    delete length;
  }
}

}  // namespace
