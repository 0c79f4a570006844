/*
 * Exercises the RTC data dictionary, which maps a group and element pair to a two-letter type code
 * and an optional description, through its text loader, its binary loader and its lookups. Input
 * comes from files under kData, from the real dd.txt, or from text that a ScratchFile writes and
 * passes on as a path. Results are read in two ways: Look goes through LookupType as a caller
 * would, while Entry uses FindKey to reach the stored record itself. A load either replaces the
 * whole table or leaves the old one in place, which FailedLoadsKeepThePreviousTable and
 * ExpectRefused check by comparing the Table pointer.
 */
#include "model/RTC.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "model/ReportError.h"
#include "model/VR.h"

namespace {

const std::string kData = std::string(DICOM_SOURCE_DIR) + "/tests/model/data/";

// The first letter goes in the high byte: "PN" is 0x50 and 0x4E, so its code is 0x504E.
constexpr uint16_t Code(const char letters[3]) { return TypeCodeOf(letters); }

/// A scratch file under the build tree, removed with the fixture.
class ScratchFile {
 public:
  // The process id keeps test processes that run side by side apart. Within one process, two live
  // fixtures need different names, or they would share one file.
  explicit ScratchFile(const std::string& name) {
    std::filesystem::path dir = std::filesystem::path(DICOM_BINARY_DIR) / "rtc_test_tmp";
    std::filesystem::create_directories(dir);
    path_ = (dir / (std::to_string(::getpid()) + "_" + name)).string();
  }
  ~ScratchFile() { std::remove(path_.c_str()); }
  // Replaces any old content. The temporary stream closes at the end of its statement, so the
  // bytes are in the file before the path is returned, and a load can take this call as its
  // argument.
  const char* Write(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary) << bytes;
    return path_.c_str();
  }
  const char* Path() const { return path_.c_str(); }

 private:
  std::string path_;
};

// A file that cannot be opened gives an empty string, which the size check in
// LoadsKeysRecordsAndStrings would catch.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Overwrites four bytes in place, lowest first, so the string must already reach offset + 4. The
// value 60 becomes 3C 00 00 00.
void PutLE32(std::string& bytes, size_t offset, uint32_t value) {
  for (int i = 0; i < 4; ++i) bytes[offset + i] = static_cast<char>(value >> (8 * i));
}

uint32_t GetLE32(const std::string& bytes, size_t offset) {
  uint32_t value = 0;
  // Without the cast, a byte of 0x80 or more could be sign-extended and set all the higher bits.
  for (int i = 3; i >= 0; --i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

struct Found {
  uint16_t type;
  std::string description;
};

Found Look(RTC& dictionary, uint16_t group, uint16_t element) {
  char description[256];
  // The buffer starts without a NUL, so the returned text is right only if LookupType writes and
  // ends it itself, also for a tag it does not find.
  std::memset(description, 'x', sizeof description);
  uint16_t type = dictionary.LookupType(group, element, description);
  return {type, description};
}

// Tells a missing tag (null) from an entry whose type code is 0, which the type from Look cannot.
// The key has the group in its upper half: (0010,0020) is 0x00100020. The pointer leads into the
// current table, so do not keep it across a load or release.
const _RTCElement* Entry(RTC& dictionary, uint16_t group, uint16_t element) {
  int index = dictionary.FindKey((uint32_t{group} << 16) | element);
  return index < 0 ? nullptr : &dictionary.Table->Entries[index];
}

// Results wrap at 16 bits: 65537 leaves 1 and 0x12345 leaves 0x2345. Decimal text skips leading
// blanks and stops at the first character that is no digit, so "12x4" is 12. Hex text does not
// stop there: 'G' is 71, and 71 - 48 = 23.
TEST(RTCParseNumber, HexAndDecimalForms) {
  struct Case {
    const char* text;
    uint16_t value;
  } cases[] = {
      {"0x0010", 0x0010}, {"0XFFFE", 0xFFFE}, {"0x7fe0", 0x7FE0}, {"8", 8},
      {"22", 22},         {"65537", 1},       {"0x12345", 0x2345}, {"abc", 0},
      {"", 0},            {"0x", 0},          {"\t 12x", 12},      {"12x4", 12},
      // Not a digit: its code minus '0', modulo 256.
      {"0xG", 23},        {"0x0G", 23},       {"1x", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(RTC::ParseNumber(c.text), c.value) << c.text;
}

TEST(RTCText, BraceLines) {
  RTC dictionary(true, (kData + "brace.txt").c_str());
  ASSERT_NE(dictionary.Table, nullptr);
  EXPECT_EQ(dictionary.Table->Count, 5u);

  Found name = Look(dictionary, 0x0010, 0x0010);
  EXPECT_EQ(name.type, 0x504E);
  EXPECT_EQ(name.description, "Patient's Name");  // only a double quote ends it
  EXPECT_EQ(Look(dictionary, 8, 22).type, Code("UI"));
  EXPECT_EQ(Look(dictionary, 8, 22).description, "SOP Class \"UID\"");
  EXPECT_EQ(Look(dictionary, 0x0028, 0x0010).description, "Rows");
  // A one-letter code gives 0; the entry and its description are kept.
  ASSERT_NE(Entry(dictionary, 0x0009, 0x0001), nullptr);
  // A missing tag gives type 0 as well, so it takes the Entry check above to prove that the record
  // was stored.
  EXPECT_EQ(Look(dictionary, 0x0009, 0x0001).type, 0);
  EXPECT_EQ(Look(dictionary, 0x0009, 0x0001).description, "one letter code");
  // A tab belongs to the field: "\t0x0001" reads as decimal 0.
  EXPECT_EQ(Look(dictionary, 0x0012, 0x0000).type, Code("SH"));
  // Only lines that start with the brace count.
  EXPECT_EQ(Entry(dictionary, 0x0020, 0x0010), nullptr);

  // Strictly rising keys mean that the table is sorted and that no tag in this file is stored
  // twice.
  for (uint32_t i = 1; i < dictionary.Table->Count; ++i)
    EXPECT_LT(dictionary.Table->Keys[i - 1], dictionary.Table->Keys[i]);
  // Keys and Entries run in parallel, and an index found in one is used in the other, so sorting
  // has to move both together.
  for (uint32_t i = 0; i < dictionary.Table->Count; ++i) {
    const _RTCElement& e = dictionary.Table->Entries[i];
    EXPECT_EQ(dictionary.Table->Keys[i], (uint32_t{e.Group} << 16) | e.Element);
  }
}

TEST(RTCText, ParenthesisLines) {
  RTC dictionary(true, (kData + "paren.txt").c_str());
  ASSERT_NE(dictionary.Table, nullptr);
  EXPECT_EQ(dictionary.Table->Count, 6u);
  // The group 0x0178 is what the digits 00G8 give: 23 x 16 + 8 = 376.
  struct Case {
    uint16_t group, element, type;
    const char* description;  // null: the entry has none
  } cases[] = {
      {0x0010, 0x0010, Code("PN"), "PatientName"},
      {0x0010, 0x0030, Code("DA"), nullptr},       // no keyword attribute
      {0x0010, 0x0040, Code("CS"), nullptr},       // keyword before the VR is not seen
      {0x0018, 0x1020, Code("LO"), "SoftwareVersions"},  // blanks before the element skipped
      {0x0178, 0x0001, Code("UI"), "OddDigit"},     // 'G' in a digit position counts 23
      {0x0028, 0x0010, Code("US"), nullptr},       // keyword without its closing quote
  };
  for (const Case& c : cases) {
    const _RTCElement* e = Entry(dictionary, c.group, c.element);
    ASSERT_NE(e, nullptr) << std::hex << c.group << "," << c.element;
    EXPECT_EQ(e->TypeCode, c.type);
    // Reads the stored pointer because Look returns an empty text for a null Description and could
    // not show the difference from an empty string.
    if (c.description == nullptr)
      EXPECT_EQ(e->Description, nullptr);
    else
      EXPECT_STREQ(e->Description, c.description);
  }
  EXPECT_EQ(Entry(dictionary, 0x0010, 0x0020), nullptr);  // no VR attribute, no entry
}

TEST(RTCText, WithoutDescriptionsKeepsNoTexts) {
  for (const char* file : {"brace.txt", "paren.txt"}) {
    // With false as the first argument the type codes are loaded as usual and only the texts are
    // left out.
    RTC dictionary(false, (kData + file).c_str());
    ASSERT_NE(dictionary.Table, nullptr) << file;
    for (uint32_t i = 0; i < dictionary.Table->Count; ++i)
      EXPECT_EQ(dictionary.Table->Entries[i].Description, nullptr) << file;
    EXPECT_EQ(Look(dictionary, 0x0010, 0x0010).type, 0x504E);
    EXPECT_EQ(Look(dictionary, 0x0010, 0x0010).description, "");
  }
}

TEST(RTCText, FailedLoadsKeepThePreviousTable) {
  RTC dictionary(true, (kData + "brace.txt").c_str());
  KeyedArray* before = dictionary.Table;
  ScratchFile comments("comments.txt"), empty("empty.txt"), magic("magic.txt");
  // Nothing here makes an entry: the third line has its parenthesis after blanks instead of in the
  // first column, and the fourth has no VR attribute.
  comments.Write("# only comments\n\n  (0010,0010) VR=\"PN\" indented\n(0010,0020) no vr\n");
  empty.Write("");
  // A first line starting with the magic sends the file to the binary loader.
  magic.Write("#!BinRTC text\n(0010,0020) VR=\"LO\" Keyword=\"PatientID\"\n");
  EXPECT_FALSE(dictionary.LoadDictionary(comments.Path()));
  EXPECT_FALSE(dictionary.LoadDictionary(empty.Path()));
  EXPECT_FALSE(dictionary.LoadDictionary(magic.Path()));
  EXPECT_FALSE(dictionary.LoadDictionary((kData + "missing.txt").c_str()));
  EXPECT_FALSE(dictionary.LoadDictionary(nullptr));
  // The same pointer after five failed loads shows that none of them swapped the table; the lookup
  // that follows shows that its content still works.
  EXPECT_EQ(dictionary.Table, before);
  EXPECT_EQ(Look(dictionary, 0x0010, 0x0010).type, 0x504E);

  // A load that finds entries replaces the table.
  EXPECT_TRUE(dictionary.LoadDictionary((kData + "paren.txt").c_str()));
  EXPECT_EQ(dictionary.Table->Count, 6u);
  // The old table gave "Rows" for this tag. The empty text shows that the new table took its place
  // and that the two were not merged.
  EXPECT_EQ(Look(dictionary, 0x0028, 0x0010).description, "");
}

TEST(RTCText, LineStructure) {
  ScratchFile file("lines.txt");
  // The last line is read without a line end; a line over 1019 characters comes
  // in pieces, and a piece that starts with '(' is an entry of its own.
  std::string text = "{0x0008, 0x0020, \"DA\", \"Study Date\"}\n" + std::string(1019, '#') +
                     "(0008,0030) VR=\"TM\" Keyword=\"StudyTime\"\n" +
                     "(0008,0050) VR=\"SH\" Keyword=\"AccessionNumber\"";
  RTC dictionary(true, file.Write(text));
  ASSERT_NE(dictionary.Table, nullptr);
  // The three are the brace line, the second piece of the long line and the last line. The 1019
  // '#' characters fill the first piece exactly, so the next one starts at the parenthesis.
  EXPECT_EQ(dictionary.Table->Count, 3u);
  EXPECT_EQ(Look(dictionary, 0x0008, 0x0030).description, "StudyTime");
  EXPECT_EQ(Look(dictionary, 0x0008, 0x0050).description, "AccessionNumber");

  // A long parenthesis line: the keyword beyond the first piece is not seen.
  std::string longLine = "(0008,0060) VR=\"CS\" Name=\"" + std::string(1100, 'n') +
                         "\" Keyword=\"Modality\"\n";
  // The text before the run of 'n' is 26 characters long, so the first piece ends inside the run.
  // It holds the VR and makes the entry; the second piece starts with 'n' and makes none.
  ASSERT_TRUE(dictionary.LoadDictionary(file.Write(longLine)));
  EXPECT_EQ(Look(dictionary, 0x0008, 0x0060).type, Code("CS"));
  EXPECT_EQ(Look(dictionary, 0x0008, 0x0060).description, "");
}

TEST(RTCText, BraceEntryRunsOnToTheNextLine) {
  ScratchFile file("runon.txt");
  // The description runs on over the line end up to the next double quote; the
  // line it ends on is not looked at again.
  // A field cut at the 1019-character piece boundary goes on in the next piece.
  RTC dictionary(true, file.Write("{0x0010, 0x0010, \"PN\", \"Patient\n"
                                  "(0010,0020) Name\"}\n{" +
                                  std::string(1015, ' ') +
                                  "0x0010, 0x0030, \"DA\", \"Birth Date\"}\n"));
  // In the second entry the brace and 1015 blanks take 1016 characters, so the piece ends after
  // "0x0" and the group's remaining "010" comes from the next one.
  ASSERT_NE(dictionary.Table, nullptr);
  EXPECT_EQ(dictionary.Table->Count, 2u);
  EXPECT_EQ(Look(dictionary, 0x0010, 0x0010).description, "Patient\n(0010,0020) Name");
  EXPECT_EQ(Look(dictionary, 0x0010, 0x0030).type, Code("DA"));
  EXPECT_EQ(Look(dictionary, 0x0010, 0x0030).description, "Birth Date");
  // This tag stands inside the quoted description, so it must not become an entry.
  EXPECT_EQ(Look(dictionary, 0x0010, 0x0020).type, 0);

  // Entries still open at the end of the file are dropped.
  const char* unfinished[] = {
      "{0x0008, 0x0016, \"UI\", \"SOP Class\n(0008,0018) VR=UI\n",
      "{0x0008, 0x0016, \"UI\", \"SOP Class",
      "{0x0008, 0x0016, \"UI\"",
      "{0x0008",
      "{",
      "{0x0008, 0x0016, \"UI\", \"ends in a backslash\\",
  };
  for (const char* text : unfinished) {
    // The complete entry in front makes the load succeed, so a count of 1 shows that just the
    // unfinished one was dropped. With the unfinished text alone the load would fail and the old
    // table would stay.
    std::string withEntry = std::string("(0002,0010) VR=\"UI\"\n") + text;
    ASSERT_TRUE(dictionary.LoadDictionary(file.Write(withEntry))) << text;
    EXPECT_EQ(dictionary.Table->Count, 1u) << text;
    EXPECT_EQ(Look(dictionary, 0x0008, 0x0016).type, 0) << text;
  }
  // A long description over several pieces stays whole.
  std::string longText(2500, 'd');
  ASSERT_TRUE(dictionary.LoadDictionary(
      file.Write("{0x0008, 0x0016, \"UI\", \"" + longText + "\"}\n")));
  // Compares the stored text directly, since a lookup would shorten it. With the 24 characters
  // before it, the text spans three pieces.
  EXPECT_STREQ(dictionary.Table->Entries[0].Description, longText.c_str());
  // LookupType cuts the copy to 255 characters.
  EXPECT_EQ(Look(dictionary, 0x0008, 0x0016).description, longText.substr(0, 255));
}

TEST(RTCText, ShortParenthesisLinesYieldNoEntry) {
  ScratchFile file("short.txt");
  const char* lines[] = {"(", "(001", "(0010", "(0010,", "(0010,001", "(0010,0010",
                         "(0010,0010) VR=", "(0010,0010) VR=\"", "(0010,0010) VR=\"P"};
  // The lines break off one step later each time: within the tag, before the VR value, and after a
  // single character of it.
  for (const char* line : lines) {
    RTC dictionary(true, nullptr);
    EXPECT_FALSE(dictionary.LoadDictionary(file.Write(line))) << line;
  }
  // Two characters are enough, whatever they are.
  RTC dictionary(true, file.Write("(0010,0010) VR=\"P\""));
  // The two characters after the opening quote are 'P' and the closing quote, 0x50 and 0x22, which
  // gives 0x5022.
  EXPECT_EQ(Look(dictionary, 0x0010, 0x0010).type, ('P' << 8) | '"');
}

TEST(RTCText, DuplicateTagsAreBothStored) {
  ScratchFile file("dup.txt");
  RTC dictionary(true, file.Write("(0010,0010) VR=\"PN\" Keyword=\"A\"\n"
                                  "(0008,0016) VR=\"UI\"\n"
                                  "(0010,0010) VR=\"LO\" Keyword=\"B\"\n"));
  ASSERT_NE(dictionary.Table, nullptr);
  EXPECT_EQ(dictionary.Table->Count, 3u);
  // Which of the two records is found is left open, but type and description must come from the
  // same one.
  Found found = Look(dictionary, 0x0010, 0x0010);
  EXPECT_TRUE((found.type == Code("PN") && found.description == "A") ||
              (found.type == Code("LO") && found.description == "B"));
}

/// FindKey over tables of every size up to 300: each key is found, every gap,
/// and keys below and above all of them, are not.
TEST(RTCFindKey, FindsEveryKeyAndNoGap) {
  RTC dictionary(true, nullptr);
  EXPECT_EQ(dictionary.FindKey(0x00100010), -1);  // no table
  for (uint32_t n = 0; n <= 300; ++n) {
    // The loop assigns Table directly, so the previous table has to be released first or it would
    // leak.
    dictionary.ReleaseTable();
    dictionary.Table = new KeyedArray(n, true);
    for (uint32_t i = 0; i < n; ++i) {
      _RTCElement e;
      e.Group = 0x0010;
      // Elements run 10, 14, 18 and so on, up to 1206 for 300 entries. The step of 4 leaves room
      // for misses on both sides of a key, and adding in rising order makes the expected index
      // equal to i without a sort.
      e.Element = static_cast<uint16_t>(10 + 4 * i);
      dictionary.Table->Add((uint32_t{e.Group} << 16) | e.Element, e);
    }
    for (uint32_t i = 0; i < n; ++i) {
      uint32_t key = 0x00100000u + 10 + 4 * i;
      ASSERT_EQ(dictionary.FindKey(key), static_cast<int>(i)) << "n=" << n;
      ASSERT_EQ(dictionary.FindKey(key + 1), -1) << "n=" << n;
      ASSERT_EQ(dictionary.FindKey(key - 2), -1) << "n=" << n;
    }
    ASSERT_EQ(dictionary.FindKey(0), -1) << "n=" << n;
    ASSERT_EQ(dictionary.FindKey(0xFFFFFFFFu), -1) << "n=" << n;
  }
}

TEST(RTCTypes, ApplyTypeFillsOnlyAMissingCode) {
  ScratchFile file("apply.txt");
  RTC dictionary(true, file.Write("{0x7FE0, 0x0010, \"OW\", \"Pixel Data\"}\n"
                                  "{0x0009, 0x0010, \"X\", \"one letter, no code\"}\n"));
  VR pixels(0x7FE0, 0x0010, 0, false);
  pixels.TypeCode = Code("OB");
  // A code that is already set counts as success and stays, although the dictionary says OW for
  // this tag.
  EXPECT_TRUE(dictionary.ApplyType(&pixels));
  EXPECT_EQ(pixels.TypeCode, Code("OB"));
  pixels.TypeCode = 0;
  EXPECT_TRUE(dictionary.ApplyType(&pixels));
  EXPECT_EQ(pixels.TypeCode, Code("OW"));

  VR noCode(0x0009, 0x0010, 0, false);  // the entry's code is 0
  // The tag is found, but a code of 0 fills nothing in, so the result is the same as for an
  // unknown tag.
  EXPECT_FALSE(dictionary.ApplyType(&noCode));
  VR unknown(0x0011, 0x0010, 0, false);
  EXPECT_FALSE(dictionary.ApplyType(&unknown));
  EXPECT_EQ(unknown.TypeCode, 0);
  EXPECT_EQ(Look(dictionary, 0x0011, 0x0010).type, 0);
  EXPECT_EQ(Look(dictionary, 0x0011, 0x0010).description, "");  // cleared when not found
  EXPECT_EQ(dictionary.LookupType(0x7FE0, 0x0010, nullptr), Code("OW"));

  EXPECT_TRUE(dictionary.ReleaseTable());
  EXPECT_EQ(dictionary.Table, nullptr);
  // The element still has its code OW from above, so the false comes from the missing table.
  EXPECT_FALSE(dictionary.ApplyType(&pixels));
  EXPECT_EQ(Look(dictionary, 0x7FE0, 0x0010).type, 0);
  EXPECT_FALSE(dictionary.SortTable());
}

// Tests edit a copy of a good file through its little-endian header fields: entry count at byte
// 12, then offset and size of the key table at 16 and 20, of the records at 24 and 28, and of the
// strings at 32 and 36. A key takes 4 bytes and a record 12.
class RTCBinary : public ::testing::Test {
 protected:
  // small.bin: 4 records after a 1024-byte header; key table at 1024 (16 bytes),
  // records at 1040 (48 bytes), strings at 1088 (35 bytes), 1123 bytes in all.
  std::string bytes_ = ReadFile(kData + "small.bin");
  ScratchFile file_{"dictionary.bin"};

  // Starts from a loaded table and tries the damaged bytes through both entry points, directly and
  // through LoadDictionary. Neither call may succeed or touch that table.
  void ExpectRefused(const std::string& damaged, const char* what) {
    RTC dictionary(true, (kData + "brace.txt").c_str());
    KeyedArray* before = dictionary.Table;
    EXPECT_FALSE(dictionary.LoadBinaryDictionary(file_.Write(damaged))) << what;
    EXPECT_FALSE(dictionary.LoadDictionary(file_.Path())) << what;
    EXPECT_EQ(dictionary.Table, before) << what;
  }
};

TEST_F(RTCBinary, LoadsKeysRecordsAndStrings) {
  ASSERT_EQ(bytes_.size(), 1123u);
  for (bool descriptions : {true, false}) {
    RTC dictionary(descriptions, (kData + "small.bin").c_str());
    ASSERT_NE(dictionary.Table, nullptr);
    ASSERT_EQ(dictionary.Table->Count, 4u);
    EXPECT_EQ(dictionary.Table->Keys[3], 0x7FE00010u);
    EXPECT_EQ(Look(dictionary, 0x0008, 0x0016).type, Code("UI"));
    EXPECT_EQ(Look(dictionary, 0x7FE0, 0x0010).type, Code("OW"));
    EXPECT_EQ(Look(dictionary, 0x0010, 0x0020).type, Code("LO"));
    // The string block has one NUL-ended text per record, in key order: 12 + 12 + 1 + 10 = 35
    // bytes. The empty text still takes its place, so PixelData goes to the fourth record and not
    // to this one.
    EXPECT_EQ(Entry(dictionary, 0x0010, 0x0020)->Description, nullptr);  // empty string
    EXPECT_EQ(Look(dictionary, 0x0010, 0x0010).description, descriptions ? "PatientName" : "");
    EXPECT_EQ(Look(dictionary, 0x7FE0, 0x0010).description, descriptions ? "PixelData" : "");
  }
}

TEST_F(RTCBinary, StringBlockVariants) {
  RTC dictionary(true, nullptr);
  std::string noStrings = bytes_;
  // A string offset of 0 stands for no string block: the load succeeds and the descriptions are
  // null.
  PutLE32(noStrings, 32, 0);
  ASSERT_TRUE(dictionary.LoadBinaryDictionary(file_.Write(noStrings)));
  EXPECT_EQ(Entry(dictionary, 0x0008, 0x0016)->Description, nullptr);

  // A block that ends early: later entries get no text, and a last string
  // without its NUL ends at the end of the block.
  std::string shortBlock = bytes_;
  PutLE32(shortBlock, 36, 15);  // "SOPClassUID\0Pat"
  ASSERT_TRUE(dictionary.LoadBinaryDictionary(file_.Write(shortBlock)));
  EXPECT_STREQ(Entry(dictionary, 0x0008, 0x0016)->Description, "SOPClassUID");
  EXPECT_STREQ(Entry(dictionary, 0x0010, 0x0010)->Description, "Pat");
  EXPECT_EQ(Entry(dictionary, 0x7FE0, 0x0010)->Description, nullptr);

  std::string unterminated = bytes_.substr(0, bytes_.size() - 1);  // block at the file end
  // The size drops from 35 to 34 along with the file, so the header stays consistent and the last
  // text ends at the file end without a NUL.
  PutLE32(unterminated, 36, GetLE32(bytes_, 36) - 1);
  ASSERT_TRUE(dictionary.LoadBinaryDictionary(file_.Write(unterminated)));
  EXPECT_STREQ(Entry(dictionary, 0x7FE0, 0x0010)->Description, "PixelData");

  std::string bigRecords = bytes_;  // a record block larger than 12 x count is fine
  // The block now runs from 1040 to 1100, over part of the strings but still inside the file.
  // Overlapping blocks are accepted.
  PutLE32(bigRecords, 28, 60);
  EXPECT_TRUE(dictionary.LoadBinaryDictionary(file_.Write(bigRecords)));

  std::string empty = bytes_;  // no entries at all
  PutLE32(empty, 12, 0);
  // The key table size has to be 4 x count, so it goes to 0 with the count. Unlike a text file
  // without entries, an empty binary file loads and gives a table of its own.
  PutLE32(empty, 20, 0);
  ASSERT_TRUE(dictionary.LoadBinaryDictionary(file_.Write(empty)));
  EXPECT_EQ(dictionary.Table->Count, 0u);
  EXPECT_EQ(Look(dictionary, 0x0008, 0x0016).type, 0);
}

TEST_F(RTCBinary, RefusesInconsistentHeaders) {
  const uint32_t size = static_cast<uint32_t>(bytes_.size());
  // The offsets "past the end" miss by one byte: 1108 + 16, 1076 + 48 and 1089 + 35 are each 1124
  // in a file of 1123. The huge ones would wrap in 32-bit arithmetic, 0xFFFFFFF0 + 16 to 0 and
  // 0xFFFFFFFF + 35 to 34, and slip through a check that adds offset and size that way.
  struct Case {
    const char* what;
    size_t field;
    uint32_t value;
  } cases[] = {
      {"count larger than the file", 12, size + 1},
      {"key table size not 4 x count", 20, 12},
      {"key table size larger than the file", 20, size + 4},
      {"record block smaller than 12 x count", 28, 47},
      {"record block larger than the file", 28, size + 1},
      {"string block larger than the file", 36, size + 1},
      {"key table past the end", 16, size - 15},
      {"key table offset huge", 16, 0xFFFFFFF0u},
      {"record block past the end", 24, size - 47},
      {"string block past the end", 32, size - 34},
      {"string block offset huge", 32, 0xFFFFFFFFu},
  };
  for (const Case& c : cases) {
    std::string damaged = bytes_;
    PutLE32(damaged, c.field, c.value);
    ExpectRefused(damaged, c.what);
  }
  ExpectRefused(bytes_.substr(0, 1100), "file cut inside the string block");
  // The last header field starts at byte 36 and needs four bytes, so 40 is the shortest length
  // that holds them all.
  ExpectRefused(bytes_.substr(0, 39), "file shorter than the header fields");
  ExpectRefused("#!BinRTC", "magic only");
}

TEST(RTCDdTxt, RealDictionary) {
  RTC dictionary(true, (std::string(DICOM_SOURCE_DIR) + "/dd.txt").c_str());
  ASSERT_NE(dictionary.Table, nullptr);
  // A lower bound, so adding entries to the dictionary does not break the test.
  EXPECT_GT(dictionary.Table->Count, 3000u);
  struct Case {
    uint16_t group, element;
    const char* type;
    const char* keyword;
  } cases[] = {
      {0x0010, 0x0010, "PN", "PatientName"},  {0x7FE0, 0x0010, "OW", "PixelData"},
      {0x0000, 0x0100, "US", "CommandField"}, {0x0000, 0x0000, "UL", "CommandGroupLength"},
      {0x0008, 0x0000, "UL", "GroupLength"},  {0x0002, 0x0010, "UI", "TransferSyntaxUID"},
      {0x0028, 0x0106, "US", "SmallestImagePixelValue"},  // "US or SS": the first
      {0x6002, 0x3000, "OW", "OverlayData"},  {0x501E, 0x0010, "US", "NumberOfPoints"},
      {0x601E, 0x0000, "UL", "GroupLength"},  {0xFFFC, 0xFFFC, "OB", "DataSetTrailingPadding"},
  };
  for (const Case& c : cases) {
    Found found = Look(dictionary, c.group, c.element);
    EXPECT_EQ(found.type, Code(c.type)) << c.keyword;
    EXPECT_EQ(found.description, c.keyword);
  }
  EXPECT_EQ(Look(dictionary, 0x6001, 0x3000).type, 0);  // odd groups are not expanded
  EXPECT_EQ(Look(dictionary, 0xFFFE, 0xE000).type, 0);  // items carry no VR
  // Equal neighbours fail too, so this also shows that no tag in the dictionary is stored twice.
  for (uint32_t i = 1; i < dictionary.Table->Count; ++i)
    ASSERT_LT(dictionary.Table->Keys[i - 1], dictionary.Table->Keys[i]) << i;
}

std::vector<std::string> constructorReports;
// Keeps the format unexpanded and drops the argument, which is why the expected report below still
// contains %d.
void KeepReport(int code, const char* format, int) {
  constructorReports.push_back(std::to_string(code) + " " + format);
}

TEST(RTCConstructor, ANamedFileThatGivesNothingIsReportedAndTestable) {
  ScratchFile comments("comments.txt");
  comments.Write("# only a comment\n");
  ScratchFile good("good.txt");
  good.Write("(0010,0010) VR=\"PN\" VM=\"1\" Keyword=\"PatientName\"\n");
  struct Case {
    const char* name;
    bool loaded;
    const char* report;  // start of the one report, or null for none
  } cases[] = {
      {nullptr, false, nullptr},
      {good.Path(), true, nullptr},
      {"/nonexistent/dd.txt", false, "2 RTC: the dictionary file cannot be opened (errno %d)\n"},
      {comments.Path(), false, "2 RTC: the dictionary file holds no entries"},
  };
  ErrorHandler = KeepReport;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name ? c.name : "null");
    // Cleared before the constructor runs, because that is where the report is made.
    constructorReports.clear();
    RTC dictionary(true, c.name);
    EXPECT_EQ(dictionary.IsLoaded(), c.loaded);
    if (c.report) {
      ASSERT_EQ(constructorReports.size(), 1u);
      // Searching backwards from position 0 can match only at the start, so this is a prefix test.
      EXPECT_EQ(constructorReports[0].rfind(c.report, 0), 0u) << constructorReports[0];
    } else {
      EXPECT_TRUE(constructorReports.empty());
    }
  }
  // LoadDictionary itself stays silent: the tool tries several places.
  constructorReports.clear();
  RTC dictionary;
  EXPECT_FALSE(dictionary.LoadDictionary("/nonexistent/dd.txt"));
  EXPECT_TRUE(constructorReports.empty());
  // The handler is global and would go on collecting the reports of later tests.
  ErrorHandler = nullptr;
}

}  // namespace
