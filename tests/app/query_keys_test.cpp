/*
 * Checks how query key words, KEY or KEY=VALUE, become DICOM elements, and the exact line a
 * refused key gives. Parse lays the words out as an argument vector and calls ParseQueryKeys with
 * one shared dictionary. The first test takes accepted keys on to MakeQueryKeyVR and compares tag,
 * length and padded bytes; the others stop at the parsed keys or the error text.
 */
#include "app/QueryKeys.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/RTC.h"
#include "model/VR.h"

namespace {

// Built on the first call and shared after that, so dd.txt is loaded once. The path is joined from
// adjacent literals, so DICOM_SOURCE_DIR must be defined as a quoted string.
RTC& Dictionary() {
  static RTC dictionary(true, DICOM_SOURCE_DIR "/dd.txt");
  return dictionary;
}

// The words as the clients get them: keys from index 8 on.
bool Parse(const std::vector<std::string>& keyWords, std::vector<QueryKey>& keys, std::string& error) {
  std::vector<std::string> storage = {"dicom", "-f", "h", "p", "STUDY", "", "", ""};
  storage.insert(storage.end(), keyWords.begin(), keyWords.end());
  // Pointers are taken only once storage is complete, because an insert could reallocate it and
  // leave them dangling. Storage goes away on return while callers still read keys, so a parsed
  // key must not depend on these buffers.
  std::vector<char*> words;
  for (std::string& w : storage) words.push_back(w.data());
  return ParseQueryKeys(int(words.size()), words.data(), Dictionary(), keys, error);
}

// The explicit length keeps NUL bytes, where a C string conversion would stop: for Rows=512 the
// very first byte is 0.
std::string Bytes(const VR* vr) { return std::string(static_cast<const char*>(vr->Data), vr->Length); }

// Accepted keys become elements of the dictionary's VR, padded as the tool pads.
TEST(QueryKeysTest, KeywordsAndTagsBecomeElementsOfTheirVR) {
  // Values holding a NUL are given with a size, since the bare literal would end there. 1.2.3 has
  // 5 bytes and is padded to 6; 512 is 0x0200, stored as 00 02.
  struct Case {
    std::string Word;
    uint16_t Group, Element;
    std::string Value;  // the element's bytes
  } cases[] = {
      {"PatientName=DOE^JOHN", 0x0010, 0x0010, "DOE^JOHN"},
      {"AccessionNumber=ACC1", 0x0008, 0x0050, "ACC1"},
      {"StudyInstanceUID=1.2.3", 0x0020, 0x000D, std::string("1.2.3\0", 6)},          // UIDs: a NUL pad
      {"ModalitiesInStudy=CT\\MR", 0x0008, 0x0061, "CT\\MR "},                         // several values
      {"0010,0020=ABC", 0x0010, 0x0020, "ABC "},                                        // texts: a blank pad
      {"StudyDate=20240101-20241231", 0x0008, 0x0020, "20240101-20241231 "},            // a range
      {"PatientName=DOE*", 0x0010, 0x0010, "DOE*"},                                     // wildcards
      {"Rows=512", 0x0028, 0x0010, std::string("\x00\x02", 2)},                         // US, little endian
      {"0008,0061", 0x0008, 0x0061, ""},                                                // a return key
      {"PixelData", 0x7FE0, 0x0010, ""},                                                // any VR as a return key
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Word);
    std::vector<QueryKey> keys;
    std::string error;
    ASSERT_TRUE(Parse({c.Word}, keys, error)) << error;
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].Group, c.Group);
    EXPECT_EQ(keys[0].Element, c.Element);
    VR* vr = MakeQueryKeyVR(keys[0]);
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(vr->Group, c.Group);
    EXPECT_EQ(vr->Element, c.Element);
    EXPECT_EQ(vr->Length, c.Value.size());
    // A return key has length 0, already checked above, so there are no bytes to read through
    // Data.
    if (vr->Length) {
      EXPECT_EQ(Bytes(vr), c.Value);
    }
    // The element belongs to the caller of MakeQueryKeyVR.
    delete vr;
  }
}

// Empty words stand for nothing; a later key for the same tag replaces the earlier one.
TEST(QueryKeysTest, EmptyWordsSkipAndLaterKeysReplace) {
  std::vector<QueryKey> keys;
  std::string error;
  ASSERT_TRUE(Parse({"", "PatientName=A", "", "PatientName=B", "PatientID"}, keys, error)) << error;
  // Five words leave two keys: PatientName=B takes over slot 0 instead of being appended, so
  // PatientID lands at index 1.
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0].Value, "B");
  EXPECT_EQ(keys[1].Element, 0x0020);
  EXPECT_EQ(keys[1].Value, "");
}

// Refused keys: the line names the key, its tag and what its VR takes.
TEST(QueryKeysTest, RefusesUnknownKeysAndValuesTheirVRCannotTake) {
  // Values sit just outside a limit where there is one: 17 characters against 16 for SH, 70000
  // against 65535 for US.
  const std::pair<std::string, std::string> cases[] = {
      {"PatientNam=X", "query key \"PatientNam\" is not in the data dictionary (a keyword such as PatientName, or gggg,eeee)"},
      {"0011,0010=X", "query key \"0011,0010\" is not in the data dictionary (a keyword such as PatientName, or gggg,eeee)"},
      {"00100010=X", "query key \"00100010\" is not in the data dictionary (a keyword such as PatientName, or gggg,eeee)"},
      {"=X", "query key \"\" is not in the data dictionary (a keyword such as PatientName, or gggg,eeee)"},
      {"StudyInstanceUID=1.2.x", "query key StudyInstanceUID (0020,000d) takes a UID of digits and dots, at most 64 (UI), not \"1.2.x\""},
      {"StudyInstanceUID=../../etc", "query key StudyInstanceUID (0020,000d) takes a UID of digits and dots, at most 64 (UI), not \"../../etc\""},
      {"StudyDate=2024-01-02x", "query key StudyDate (0008,0020) takes a date YYYYMMDD or a range of them (DA), not \"2024-01-02x\""},
      {"Modality=ct", "query key Modality (0008,0060) takes at most 16 capitals, digits, blanks or _ (CS), not \"ct\""},
      {"AccessionNumber=12345678901234567", "query key AccessionNumber (0008,0050) takes at most 16 characters (SH), not \"12345678901234567\""},
      {"PatientName=A\tB", "query key PatientName (0010,0010) takes a person name of at most 64 characters a component group (PN), not \"A\tB\""},
      {"Rows=70000", "query key Rows (0028,0010) takes integers in the range of US, not \"70000\""},
      {"Rows=1.5", "query key Rows (0028,0010) takes integers in the range of US, not \"1.5\""},
      {"PixelData=1", "query key PixelData (7fe0,0010) is OW and takes no value here, only KEY alone as a return key"},
      {"ReferencedStudySequence", "query key ReferencedStudySequence (0008,1110) is a sequence; sequences are not taken as query keys"},
      {"MoveDestination=X", "query key MoveDestination (0000,0600) is a command, file meta or group length element, not an identifier key"},
      {"TransferSyntaxUID", "query key TransferSyntaxUID (0002,0010) is a command, file meta or group length element, not an identifier key"},
  };
  for (const auto& [word, line] : cases) {
    SCOPED_TRACE(word);
    std::vector<QueryKey> keys;
    std::string error;
    // An acceptable key comes first, so one bad word must fail the whole call.
    EXPECT_FALSE(Parse({"PatientID=1", word}, keys, error));
    EXPECT_EQ(error, line);
  }
  // Without a dictionary no key is known.
  RTC none;
  // Laid out by hand because Parse is tied to the loaded dictionary. PatientName is accepted
  // there, so the refusal here can only come from the empty one.
  std::vector<std::string> storage = {"", "", "", "", "", "", "", "", "PatientName"};
  std::vector<char*> words;
  for (std::string& w : storage) words.push_back(w.data());
  std::vector<QueryKey> keys;
  std::string error;
  EXPECT_FALSE(ParseQueryKeys(int(words.size()), words.data(), none, keys, error));
}

}  // namespace
