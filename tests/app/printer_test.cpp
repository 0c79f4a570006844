/*
 * Compares the text that PrintVR, PrintObject and DumpObject write to stdout, whole lines at a
 * time, with fixed expectations. The suite first loads a small dictionary into GlobalDictionary:
 * tags found there print with type and keyword, while others take the "Type Unknown" form. MakeVR
 * and the byte helpers build elements with exact little-endian contents, and Capture collects what
 * is printed. PrintObject uses up the object it prints, whereas DumpObject must leave it as it
 * was. The last test prints from several threads at once and checks that no line is split.
 */
#include "app/Printer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "app/Settings.h"
#include "model/DICOMObject.h"
#include "model/ReportError.h"
#include "model/VR.h"

namespace {

using namespace std::string_literals;

// Tag (0009,0009) has no keyword on purpose, to show an empty description. Group 0011, (0008,0020)
// and the group lengths are absent, so they print as "Type Unknown"; adding them here would change
// the expected lines.
const char kDictionary[] =
    "# printer test dictionary\n"
    "(0010,0010) VR=\"PN\" Keyword=\"PatientName\"\n"
    "(0008,0018) VR=\"UI\" Keyword=\"SOPInstanceUID\"\n"
    "(0009,0001) VR=\"AT\" Keyword=\"TagList\"\n"
    "(0009,0002) VR=\"OB\" Keyword=\"Bytes\"\n"
    "(0009,0003) VR=\"OW\" Keyword=\"Words\"\n"
    "(0009,0004) VR=\"SL\" Keyword=\"SignedLongs\"\n"
    "(0009,0005) VR=\"SQ\" Keyword=\"Items\"\n"
    "(0009,0006) VR=\"SS\" Keyword=\"SignedShorts\"\n"
    "(0009,0007) VR=\"UL\" Keyword=\"Longs\"\n"
    "(0009,0008) VR=\"FD\" Keyword=\"Doubles\"\n"
    "(0009,0009) VR=\"CS\"\n"
    "(0028,0010) VR=\"US\" Keyword=\"Rows\"\n";

class PrinterTest : public ::testing::Test {
 protected:
  // Runs once, before the first test of the suite; the tests share the table and only look tags up
  // in it.
  static void SetUpTestSuite() {
    // A writable array, because mkstemp replaces the six X characters in place.
    char name[] = "/tmp/printer_dd_XXXXXX";
    int fd = mkstemp(name);
    ASSERT_GE(fd, 0);
    // The size less one leaves the terminating NUL of the literal out of the file.
    ASSERT_EQ(write(fd, kDictionary, sizeof kDictionary - 1),
              static_cast<ssize_t>(sizeof kDictionary - 1));
    close(fd);
    ASSERT_TRUE(GlobalDictionary.LoadDictionary(name));
    // The file can go as soon as it is loaded, since the lookups use the table in memory.
    unlink(name);
  }
};

std::string Capture(const std::function<void()>& print) {
  // Text still buffered from earlier output would otherwise be written after the redirection and
  // be counted as part of the capture.
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  print();
  // Output left in the stdio buffer has to reach the redirected stream before the capture is read.
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// An element whose value block holds exactly the given bytes, so any read
// past Length shows up under the sanitizers.
VR* MakeVR(uint16_t group, uint16_t element, const std::string& bytes) {
  // At least one byte is requested because malloc(0) may return null, and a null buffer prints
  // "(null)" where an empty value prints nothing.
  void* data = std::malloc(bytes.size() ? bytes.size() : 1);
  std::memcpy(data, bytes.data(), bytes.size());
  // The last argument makes the element own the buffer. The caller deletes the element or pushes
  // it into an object.
  return new VR(group, element, static_cast<uint32_t>(bytes.size()), data, true);
}

// Only the low 16 bits are kept, low byte first: 0x1234 becomes 34 12, and 0xFFFE becomes FE FF,
// which a signed reading shows as -2.
std::string LE16(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>((v >> 8) & 0xFF);
  }
  return s;
}

// Takes long long so that both 4294967295 and -5 can be listed. The four low bytes are kept, so
// 4294967295 becomes four FF bytes and prints as -1 for UL.
std::string LE32(std::initializer_list<long long> values) {
  std::string s;
  for (long long v : values)
    for (int i = 0; i < 4; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
  return s;
}

// Takes int because values such as 0xFF in a braced list of char would be a narrowing error. Zero
// bytes are kept in the string.
std::string Bytes(std::initializer_list<int> values) {
  std::string s;
  for (int v : values) s += static_cast<char>(v);
  return s;
}

struct LineCase {
  const char* name;
  uint16_t group, element;
  std::string value;
  // A literal with a NUL inside needs the s suffix, or the string would end there. "\x01" is kept
  // apart from "AB" because a hex escape would take A and B as further digits.
  std::string line;
};

// The line starts with group, element and length, the length in decimal with at least two digits.
// US, SL, OW and OB stop after eleven values, UL and AT after three, and text after 64 characters
// or at a NUL. A partial value is not read: three bytes of US give one number.
TEST_F(PrinterTest, ElementLinesByTypeCode) {
  const std::string text100(100, 'X');
  // For an unknown tag the length chooses the form: 2 bytes print as (unsigned|hex), 4 bytes as
  // [signed|hex], and other lengths as quoted text or, if not printable, as hex with the
  // character, at most 16 bytes. Cases meant to reach the text check therefore avoid lengths 2 and
  // 4. In the hex form bytes are sign-extended, so 0x80 shows as ffffff80.
  const std::vector<LineCase> cases = {
      {"US stops after eleven values", 0x0028, 0x0010,
       LE16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}),
       "(0028, 0010, 30, US, Rows) 1 2 3 4 5 6 7 8 9 10 11 \n"},
      {"US reads no partial value", 0x0028, 0x0010, Bytes({1, 0, 2}),
       "(0028, 0010, 03, US, Rows) 1 \n"},
      {"US is unsigned", 0x0028, 0x0010, LE16({0xFFFF}),
       "(0028, 0010, 02, US, Rows) 65535 \n"},
      {"UL three values, as signed", 0x0009, 0x0007, LE32({4294967295LL, 2, 3, 4}),
       "(0009, 0007, 16, UL, Longs) -1 2 3 \n"},
      {"SL eleven values", 0x0009, 0x0004, LE32({-5, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       "(0009, 0004, 48, SL, SignedLongs) -5 1 2 3 4 5 6 7 8 9 10 \n"},
      {"SS signed", 0x0009, 0x0006, LE16({0xFFFE, 3}),
       "(0009, 0006, 04, SS, SignedShorts) -2 3 \n"},
      {"OW eleven words", 0x0009, 0x0003,
       LE16({0x1234, 0xABCD, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12}),
       "(0009, 0003, 24, OW, Words) 1234 abcd 0003 0004 0005 0006 0007 0008 0009 000a 000b \n"},
      {"OB eleven bytes", 0x0009, 0x0002, Bytes({0xFF, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}),
       "(0009, 0002, 12, OB, Bytes) ff 01 02 03 04 05 06 07 08 09 0a \n"},
      {"AT three tags", 0x0009, 0x0001,
       LE16({0x0010, 0x0020, 0x0008, 0x0016, 0x7FE0, 0x0010, 0x0028, 0x0010}),
       "(0009, 0001, 16, AT, TagList) (0010, 0020) (0008, 0016) (7fe0, 0010) \n"},
      {"SQ", 0x0009, 0x0005, Bytes({0, 0}),
       "(0009, 0005, 02, SQ, Items) Sequence Item\n\n"},
      {"text cut to 64", 0x0010, 0x0010, text100,
       "(0010, 0010, 100, PN, PatientName) \"" + text100.substr(0, 64) + "\"\n"},
      {"text ends at NUL", 0x0008, 0x0018, std::string("1.2\0.3", 6),
       "(0008, 0018, 06, UI, SOPInstanceUID) \"1.2\"\n"},
      {"text without terminator", 0x0010, 0x0010, "DOE^J",
       "(0010, 0010, 05, PN, PatientName) \"DOE^J\"\n"},
      {"entry without description", 0x0009, 0x0009, "AB",
       "(0009, 0009, 02, CS, ) \"AB\"\n"},
      {"other type prints no value", 0x0009, 0x0008, std::string(8, '\1'),
       "(0009, 0008, 08, FD, Doubles) \n"},
      {"unknown, 2 bytes", 0x0011, 0x0001, LE16({0xABCD}),
       "(0011, 0001, 02, Type Unknown) (43981|abcd)\n"},
      {"unknown, 4 bytes signed", 0x0011, 0x0001, LE32({0xFFFFFFFELL}),
       "(0011, 0001, 04, Type Unknown) [-2|fffffffe]\n"},
      {"unknown, printable", 0x0011, 0x0001, "HELLO WORLD!",
       "(0011, 0001, 12, Type Unknown) \"HELLO WORLD!\"\n"},
      {"unknown, position 0 not examined", 0x0011, 0x0001, Bytes({1, 'A', 'B'}),
       "(0011, 0001, 03, Type Unknown) \"\x01" "AB\"\n"},
      {"unknown, one byte always printable", 0x0011, 0x0001, Bytes({5}),
       "(0011, 0001, 01, Type Unknown) \"\x05\"\n"},
      {"unknown, 125 printable", 0x0011, 0x0001, "A}B",
       "(0011, 0001, 03, Type Unknown) \"A}B\"\n"},
      {"unknown, 126 not printable", 0x0011, 0x0001, "A~B",
       "(0011, 0001, 03, Type Unknown) 41(A)7e(~)42(B)\n"},
      {"unknown, bytes sign-extended", 0x0011, 0x0001, Bytes({'A', 0, 0x80, 0xFF, 2}),
       "(0011, 0001, 05, Type Unknown) 41(A)00(\0)ffffff80(\x80)ffffffff(\xff)02(\x02)\n"s},
      {"unknown, past 16 bytes not examined", 0x0011, 0x0001,
       std::string(16, 'a') + Bytes({1}),
       "(0011, 0001, 17, Type Unknown) \"" + std::string(16, 'a') + "\x01\"\n"},
      {"unknown, at most 16 bytes", 0x0011, 0x0001, std::string(20, '\x7f'),
       "(0011, 0001, 20, Type Unknown) " + [] {
         // Twenty bytes go in, but only sixteen come out, each as its hex code followed by the raw
         // character.
         std::string s;
         for (int i = 0; i < 16; ++i) s += "7f(\x7f)";
         return s;
       }() + "\n"},
      {"unknown, empty value", 0x0011, 0x0001, "",
       "(0011, 0001, 00, Type Unknown) \n"},
  };
  for (const LineCase& c : cases) {
    VR* vr = MakeVR(c.group, c.element, c.value);
    // The result is checked inside the capture and the text outside it. PrintVR leaves the element
    // to the caller, who deletes it next.
    EXPECT_EQ(Capture([&] { EXPECT_EQ(PrintVR(vr), 1); }), c.line) << c.name;
    delete vr;
  }
}

TEST_F(PrinterTest, ElementWithoutValueBufferPrintsNull) {
  // A null buffer differs from an empty one: here the line ends in "(null)", whether or not the
  // tag is in the dictionary.
  VR known(0x0010, 0x0010, 0, nullptr, true);
  VR unknown(0x0011, 0x0002, 0, nullptr, true);
  EXPECT_EQ(Capture([&] { PrintVR(&known); }), "(0010, 0010, 00, PN, PatientName) (null)\n");
  EXPECT_EQ(Capture([&] { PrintVR(&unknown); }), "(0011, 0002, 00, Type Unknown) (null)\n");
}

TEST_F(PrinterTest, IsPrintableRules) {
  struct Case {
    std::string bytes;
    int printable;
  };
  // The check looks at positions 1 to 15 only. A control character at position 0 or 16 goes
  // unnoticed, while one at position 15 makes the value unprintable. A NUL is accepted, 127 and
  // bytes above it are not, and an empty value counts as not printable.
  const std::vector<Case> cases = {
      {"", 0},
      {Bytes({0x1F}), 1},
      {Bytes({0x1F, 'a'}), 1},
      {Bytes({'a', 0x1F}), 0},
      {Bytes({'a', 0, ' '}), 1},
      {Bytes({'a', 127}), 0},
      {Bytes({'a', 0xC3}), 0},
      {std::string(15, 'a') + Bytes({2}), 0},
      {std::string(16, 'a') + Bytes({2}), 1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(IsPrintable(static_cast<uint32_t>(c.bytes.size()), c.bytes.data()), c.printable)
        << testing::PrintToString(c.bytes);
}

// Group 0009: one sequence of two items, the second with a nested sequence.
DICOMObject* MakeNestedObject() {
  auto* object = new DICOMObject;
  // The sequence element has no buffer of its own, which is why it prints "(null)". The items
  // pushed next are attached to it, so it must come first.
  object->Push(new VR(0x0009, 0x0005, 0, nullptr, true));
  auto* first = new DICOMObject;
  first->Push(MakeVR(0x0028, 0x0010, LE16({512})));
  // From here the item belongs to the outer object; the tests delete only that one.
  object->PushSequenceItem(first);
  auto* second = new DICOMObject;
  second->Push(new VR(0x0009, 0x0005, 0, nullptr, true));
  auto* inner = new DICOMObject;
  inner->Push(MakeVR(0x0010, 0x0010, "DOE^JOHN"));
  second->PushSequenceItem(inner);
  object->PushSequenceItem(second);
  return object;
}

TEST_F(PrinterTest, PrintObjectNestsSequencesAndEmptiesTheObject) {
  // Worked from the inside: the name takes 8 + 8 = 16, and with its 12-byte group length element
  // the inner item is 28. The second item then has group length 8 + (28 + 16) + 16 = 68 and is 80
  // long in all. The first item is 12 + 10 = 22, so the outer group length is 8 + (22 + 16) + (80
  // + 16) + 16 = 158. Element lines gain one tab per level, but the "> Start" and "> End" markers
  // are not indented.
  DICOMObject* object = MakeNestedObject();
  // Group lengths count each item as its length plus 16, the array 16 more.
  EXPECT_EQ(Capture([&] { EXPECT_EQ(PrintObject(object, 0), 1); }),
            "(0009, 0000, 04, Type Unknown) [158|9e]\n"
            "(0009, 0005, 00, SQ, Items) (null)\n"
            "> Start of Sequence\n"
            "\t(0028, 0000, 04, Type Unknown) [10|a]\n"
            "\t(0028, 0010, 02, US, Rows) 512 \n"
            "> End of Sequence\n"
            "> Start of Sequence\n"
            "\t(0009, 0000, 04, Type Unknown) [68|44]\n"
            "\t(0009, 0005, 00, SQ, Items) (null)\n"
            "> Start of Sequence\n"
            "\t\t(0010, 0000, 04, Type Unknown) [16|10]\n"
            "\t\t(0010, 0010, 08, PN, PatientName) \"DOE^JOHN\"\n"
            "> End of Sequence\n"
            "> End of Sequence\n");
  // Printing has popped all elements, yet the emptied object itself is still the caller's to
  // delete.
  EXPECT_EQ(object->Pop(), nullptr);
  delete object;
}

TEST_F(PrinterTest, PrintObjectDepthIndentsEveryLine) {
  DICOMObject object;
  object.Push(MakeVR(0x0028, 0x0010, LE16({7})));
  EXPECT_EQ(Capture([&] { PrintObject(&object, 2); }),
            "\t\t(0028, 0000, 04, Type Unknown) [10|a]\n"
            "\t\t(0028, 0010, 02, US, Rows) 7 \n");
}

TEST_F(PrinterTest, DumpObjectKeepsTheElements) {
  DICOMObject object;
  VR* name = MakeVR(0x0010, 0x0010, "DOE^JOHN");
  VR* date = MakeVR(0x0008, 0x0020, "20240101");
  VR* rows = MakeVR(0x0028, 0x0010, LE16({512}));
  // Pushed out of tag order on purpose: the dump is expected in ascending order, with a group
  // length line before each group.
  object.Push(name);
  object.Push(date);
  object.Push(rows);
  const std::string expected =
      "(0008, 0000, 04, Type Unknown) [16|10]\n"
      "(0008, 0020, 08, Type Unknown) \"20240101\"\n"
      "(0010, 0000, 04, Type Unknown) [16|10]\n"
      "(0010, 0010, 08, PN, PatientName) \"DOE^JOHN\"\n"
      "(0028, 0000, 04, Type Unknown) [10|a]\n"
      "(0028, 0010, 02, US, Rows) 512 \n";
  EXPECT_EQ(Capture([&] { EXPECT_EQ(DumpObject(&object), 1); }), expected);
  // Still in the filling state: lookups work and a second dump prints the same.
  EXPECT_EQ(object.GetUInt16(0x0028, 0x0010), 512);
  EXPECT_EQ(Capture([&] { DumpObject(&object); }), expected);

  std::vector<VR*> popped;
  // Pop also returns the group length elements, which the object added itself. They are deleted
  // here, so only the three pushed elements are compared; popped elements belong to the caller.
  while (VR* vr = object.Pop()) {
    if (vr->Element == 0)
      delete vr;
    else
      popped.push_back(vr);
  }
  // Compares pointers, which shows that the dump kept the very same elements and did not replace
  // them with copies.
  EXPECT_EQ(popped, (std::vector<VR*>{date, name, rows}));
  for (VR* vr : popped) delete vr;
}

TEST_F(PrinterTest, DumpObjectKeepsSequenceItemsAndTheirGroupLength) {
  DICOMObject* object = MakeNestedObject();
  // The dump does not go down into the items, but the group length still counts them: 158, as when
  // the nested object is printed in full. Dumping twice shows that the length is not added up
  // again.
  const std::string expected =
      "(0009, 0000, 04, Type Unknown) [158|9e]\n"
      "(0009, 0005, 00, SQ, Items) (null)\n";
  EXPECT_EQ(Capture([&] { DumpObject(object); }), expected);
  EXPECT_EQ(Capture([&] { DumpObject(object); }), expected);
  VR* sequence = object->FindVR(0x0009, 0x0005);
  ASSERT_NE(sequence, nullptr);
  ASSERT_NE(sequence->SQObjects, nullptr);
  EXPECT_EQ(sequence->SQObjects->GetSize(), 2u);
  delete object;
}

}  // namespace

// Element lines printed on several threads, with library reports among
// them, each reach the output whole.
TEST_F(PrinterTest, LinesAndReportsFromManyThreadsStayWhole) {
  // Plain lines come from three threads and reports from a fourth, so 1200 lines and 400 reports
  // are expected.
  constexpr int PerThread = 400;
  const std::string words = LE16({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11});
  std::string out = Capture([&] {
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
      threads.emplace_back([&words] {
        for (int i = 0; i < PerThread; ++i) {
          VR* vr = MakeVR(0x0028, 0x0010, words);
          PrintVR(vr);
          delete vr;
        }
      });
    threads.emplace_back([] {
      for (int i = 0; i < PerThread; ++i) ReportError(3, "Connected by address: %08x\n", 0x0100007f);
    });
    // Joined inside the capture, so that all output is written before it is read, and while the
    // string the threads hold by reference still exists.
    for (auto& t : threads) t.join();
  });
  const std::string line = "(0028, 0010, 22, US, Rows) 1 2 3 4 5 6 7 8 9 10 11 \n";
  const std::string report = "DICOM ERROR Connected by address: 0100007f\n";
  // The order between threads is free, so complete lines are only counted by kind; anything else
  // is a line that was split or mixed.
  int lines = 0, reports = 0;
  std::size_t at = 0;
  while (at < out.size()) {
    std::size_t end = out.find('\n', at);
    // Has to stop the test: with npos, end + 1 would wrap to 0 and the loop would start again from
    // the beginning.
    ASSERT_NE(end, std::string::npos);
    std::string got = out.substr(at, end + 1 - at);
    if (got == line)
      ++lines;
    else if (got == report)
      ++reports;
    else
      ADD_FAILURE() << "split line: " << got;
    at = end + 1;
  }
  EXPECT_EQ(lines, 3 * PerThread);
  EXPECT_EQ(reports, PerThread);
}
