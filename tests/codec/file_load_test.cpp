// Loading stored files (with preamble or bare, short and cut files) and
// building the file meta group.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "ByteFixture.h"
#include "codec/CodecService.h"

using namespace fixture;

namespace {

// A directory of its own for a test, deleted with its contents when the object goes out of scope,
// so the files go away even when an ASSERT returns early.
class TempDir {
 public:
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "file_loadXXXXXX").string();
    // mkdtemp replaces the six X letters in place, so it needs a writable buffer that ends in a
    // NUL.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    Path = mkdtemp(name.data()) ? name.data() : "";
  }
  ~TempDir() { std::filesystem::remove_all(Path); }
  std::string Write(const char* name, const Bytes& bytes) const {
    std::string path = Path + "/" + name;
    // The stream is a temporary that closes at the end of this statement, so the file is complete
    // before its path is returned. An existing file of that name is emptied first, which lets the
    // loops below reuse one name.
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    return path;
  }
  std::string Path;
};

/// Tags of the object in pop order, group lengths left out: "gggg,eeee len;".
std::string Tags(DICOMObject* object) {
  std::string out;
  // The longest line takes 27 characters and a NUL: 10 for the tag and blank, 10 for a 32-bit
  // length, 6 for +items and 1 for the semicolon.
  char line[40];
  while (VR* vr = object->Pop()) {
    if (vr->Element != 0) {
      std::snprintf(line, sizeof line, "%04x,%04x %u%s;", vr->Group, vr->Element, vr->Length,
                    vr->SQObjects ? "+items" : "");
      out += line;
    }
    delete vr;
  }
  return out;
}

struct Loaded {
  bool Null;
  std::string Tags;
  std::string Printed;
};

Loaded Load(const std::string& path) {
  CodecService codec;
  testing::internal::CaptureStdout();
  DICOMDataObject* object = codec.LoadFile(path.c_str());
  std::fflush(stdout);
  // Braces evaluate from left to right, so the object is drained before the capture ends and text
  // printed while popping is still caught. The caller owns the loaded object; deleting null does
  // nothing.
  Loaded r{object == nullptr, object ? Tags(object) : "", testing::internal::GetCapturedStdout()};
  delete object;
  return r;
}

Bytes Preamble(const char* prefix = "DICM") { return Cat({Bytes(128, 0), Text(prefix)}); }

/// Group 0002 in explicit little endian, the syntax UID padded with a NUL.
Bytes Meta(const char* syntax) {
  Bytes uid = Text(syntax);
  if (uid.size() & 1) uid.push_back(0);
  // The group length counts the bytes behind its own element: 12 + 2 for the OB element and 8 for
  // the UI header make 22, plus the UID. For 1.2.840.10008.1.2, 17 characters padded to 18, that
  // is 40.
  return Cat({ShortForm(0x0002, 0x0000, "UL", 4), U32(22 + uint32_t(uid.size())),
              LongForm(0x0002, 0x0001, "OB", 2), {0, 1}, ShortForm(0x0002, 0x0010, "UI", uint16_t(uid.size())),
              uid});
}

// Headers here are a tag and a 32-bit length without letters, 8 bytes, so the body has 18 + 10 +
// 14 = 42 bytes.
Bytes ImplicitBody() {
  return Cat({TagLength(0x0008, 0x0005, 10), Text("ISO_IR 100"), TagLength(0x0008, 0x0060, 2), Text("OT"),
              TagLength(0x0010, 0x0010, 6), Text("Doe^Jo")});
}

const char* const ImplicitTags = "0008,0005 10;0008,0060 2;0010,0010 6;";

}  // namespace

TEST(LoadFile, FormsOfTheFile) {
  TempDir dir;
  // The pixel element has undefined length and holds an empty item and a 4-byte fragment. It is
  // expected back as length 0 with items.
  Bytes explicitBody = Cat({ShortForm(0x0008, 0x0060, "CS", 2), Text("OT"),
                            LongForm(0x7FE0, 0x0010, "OB", 0xFFFFFFFF), Item(0), Item(4), {1, 2, 3, 4},
                            SequenceEnd()});
  // NULL in Tags marks a null object, which differs from the empty string: an empty file gives an
  // object without elements, four bytes give no object. In the prefix case 8 + 10 + 8 + 102 = 128
  // bytes precede DICX. Read as a tag, its bytes 44 49 43 58 give group 4944 and element 5843,
  // followed by length 2 and the value OT.
  struct Case {
    const char* Name;
    Bytes File;
    std::string Tags;
  } cases[] = {
      {"preamble, meta group naming implicit, implicit body",
       Cat({Preamble(), Meta("1.2.840.10008.1.2"), ImplicitBody()}),
       std::string("0002,0001 2;0002,0010 18;") + ImplicitTags},
      {"bare implicit without meta group", ImplicitBody(), ImplicitTags},
      {"bare explicit without meta group", explicitBody, "0008,0060 2;7fe0,0010 0+items;"},
      {"preamble and explicit body", Cat({Preamble(), Meta("1.2.840.10008.1.2.4.50"), explicitBody}),
       "0002,0001 2;0002,0010 22;0008,0060 2;7fe0,0010 0+items;"},
      // Not "DICM" at 128: the first 128 bytes are elements like the rest.
      {"prefix differs in its last byte",
       Cat({TagLength(0x0008, 0x0005, 10), Text("ISO_IR 100"), TagLength(0x0008, 0x0010, 102),
            Bytes(102, ' '), Text("DICX"), U32(2), Text("OT")}),
       "0008,0005 10;0008,0010 102;4944,5843 2;"},
      {"empty file", {}, ""},
      {"fewer than six bytes", {0x08, 0x00, 0x60, 0x00}, "NULL"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    Loaded r = Load(dir.Write("f.dcm", c.File));
    EXPECT_EQ(r.Null ? "NULL" : r.Tags, c.Tags) << r.Printed;
  }
}

TEST(LoadFile, MissingFileGivesNullSilently) {
  TempDir dir;
  Loaded r = Load(dir.Path + "/absent.dcm");
  EXPECT_TRUE(r.Null);
  EXPECT_EQ(r.Printed, "");
  CodecService codec;
  EXPECT_EQ(codec.LoadFile(nullptr), nullptr);
}

TEST(LoadFile, FailedParseGivesNull) {
  TempDir dir;
  // The meta group is well formed, but 1.2.3 is no transfer syntax the loader knows, so the intact
  // body behind it doesn't help.
  Loaded r = Load(dir.Write("f.dcm", Cat({Preamble(), Meta("1.2.3"), ImplicitBody()})));
  EXPECT_TRUE(r.Null);
  EXPECT_EQ(r.Printed, "DICOM ERROR Unknown transfer syntax in 00020010\n");
}

TEST(LoadFile, FileCutAtEveryLengthLoadsPartlyOrNotAtAll) {
  // A file with a sequence and fragments, cut after every byte: never a crash,
  // and never more elements than the whole file holds.
  Bytes whole = Cat({Preamble(), Meta("1.2.840.10008.1.2.1"), ShortForm(0x0008, 0x0060, "CS", 2), Text("OT"),
                     LongForm(0x0008, 0x1115, "SQ", 0xFFFFFFFF), Item(), ShortForm(0x0008, 0x1150, "UI", 4),
                     Text("1.2"), {0}, ItemEnd(), Item(14), ShortForm(0x0008, 0x1155, "UI", 6), Text("1.2.3"),
                     {0}, SequenceEnd(), ShortForm(0x0028, 0x0010, "US", 2), {0, 2},
                     LongForm(0x7FE0, 0x0010, "OB", 0xFFFFFFFF), Item(0), Item(5), {1, 2, 3, 4, 5},
                     SequenceEnd()});
  TempDir dir;
  Loaded full = Load(dir.Write("f.dcm", whole));
  ASSERT_FALSE(full.Null);
  EXPECT_EQ(full.Tags, "0002,0001 2;0002,0010 20;0008,0060 2;0008,1115 0+items;0028,0010 2;7fe0,0010 0+items;");
  // Runs from the empty file to one byte short of the whole.
  for (size_t cut = 0; cut < whole.size(); ++cut) {
    SCOPED_TRACE(cut);
    Loaded r = Load(dir.Write("f.dcm", Bytes(whole.begin(), whole.begin() + cut)));
    // Null and a partial object are both accepted. The length of the tag text serves as the
    // measure of how much was loaded.
    if (!r.Null) {
      EXPECT_LE(r.Tags.size(), full.Tags.size());
    }
  }
}

namespace {

// Fixes the class UID and version name, which BuildFileMetaGroup obtains through these virtual
// calls, so the elements made from them can be compared with constants.
class FixedIdentity : public CodecService {
 public:
  bool GetImplementationClassUIDText(UID& out) override {
    out = "1.2.3.44";
    return true;
  }
  bool GetImplementationVersionNameText(UID& out) override {
    out = "TEST_01";
    return true;
  }
};

// Sets no letters and adds no padding, so an odd text gives an odd length. The copy relies on the
// constructor having provided room for that length.
VR* MakeText(uint16_t group, uint16_t element, const char* text) {
  VR* vr = new VR(group, element, uint32_t(std::strlen(text)), true);
  std::memcpy(vr->Data, text, std::strlen(text));
  return vr;
}

// Goes by Length and not by a terminator, so a padding NUL counts as part of the value.
std::string Value(VR* vr) {
  return std::string(static_cast<const char*>(vr->Data), vr->Length);
}

}  // namespace

TEST(BuildFileMetaGroup, ReplacesGroup0002) {
  DICOMDataObject data;
  data.Push(MakeText(0x0002, 0x0010, "1.2.840.10008.1.2.1"));
  data.Push(MakeText(0x0002, 0x0012, "9.9.9"));
  // The build writes no element of this number itself, so this one must vanish with the old group.
  data.Push(MakeText(0x0002, 0x0100, "old private"));
  data.Push(MakeText(0x0008, 0x0016, "1.2.840.10008.5.1.4.1.1.7"));
  data.Push(MakeText(0x0010, 0x0010, "Doe^Jo"));
  FixedIdentity codec;
  ASSERT_TRUE(codec.BuildFileMetaGroup(&data, "1.2.840.10008.1.2"));
  struct Expect {
    uint16_t Element;
    const char* Letters;
    std::string Value;
  } expected[] = {
      {0x0001, "OB", std::string("\0\1", 2)},
      {0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7\0", 26)},
      {0x0010, "UI", std::string("1.2.840.10008.1.2\0", 18)},
      {0x0012, "UI", "1.2.3.44"},
      {0x0013, "SH", std::string("TEST_01\0", 8)},
  };
  // Elements come off in tag order, so the group length is popped before the five expected ones.
  VR* length = data.Pop();
  ASSERT_NE(length, nullptr);
  EXPECT_EQ(length->Group, 0x0002);
  delete length;
  for (const Expect& e : expected) {
    VR* vr = data.Pop();
    ASSERT_NE(vr, nullptr);
    EXPECT_EQ(vr->Group, 0x0002);
    EXPECT_EQ(vr->Element, e.Element);
    EXPECT_EQ(vr->TypeCode, TypeCodeOf(e.Letters));
    EXPECT_EQ(Value(vr), e.Value);
    delete vr;
  }
  // Lists what the pops above left, so a surviving group 0002 element would show here. The UID was
  // pushed with 25 bytes and is listed with 26, padded on the way.
  std::string rest = Tags(&data);
  EXPECT_EQ(rest, "0008,0016 26;0010,0010 6;");  // no (0002,0003): no (0008,0018)
}

TEST(BuildFileMetaGroup, CopiesTheInstanceUIDAndRefusesNulls) {
  DICOMDataObject data;
  data.Push(MakeText(0x0008, 0x0018, "1.2.3"));
  CodecService codec;
  ASSERT_TRUE(codec.BuildFileMetaGroup(&data, "1.2.840.10008.1.2.1"));
  // FindVR leaves the element in the object, so it isn't deleted here, unlike a popped one.
  VR* copy = data.FindVR(0x0002, 0x0003);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(Value(copy), std::string("1.2.3\0", 6));
  // Without (0008,0016) there is nothing to copy, and the element is left out instead of being
  // written empty.
  EXPECT_EQ(data.FindVR(0x0002, 0x0002), nullptr);
  UID own;
  codec.GetImplementationClassUIDText(own);
  VR* classUID = data.FindVR(0x0002, 0x0012);
  ASSERT_NE(classUID, nullptr);
  // Compares just the UID's own characters, so padding behind them doesn't matter.
  EXPECT_EQ(std::string(static_cast<const char*>(classUID->Data), own.GetSize()), own.GetBuffer());
  EXPECT_FALSE(codec.BuildFileMetaGroup(nullptr, "1.2.840.10008.1.2"));
  EXPECT_FALSE(codec.BuildFileMetaGroup(&data, nullptr));
}

TEST(LoadFile, LargeFileReadsAcrossItsInputBlocks) {
  // A 65 MB file, read in parallel blocks, with values that run across block
  // ends and are copied out in pieces: every byte lands where it belongs.
  Bytes head = Cat({Preamble(), Meta("1.2.840.10008.1.2.1"), ShortForm(0x0008, 0x0060, "CS", 2), Text("OT")});
  // The head has 196 bytes, so big is 34603008 - 196 - 12 - 3 = 34602797. That is odd, and the
  // element gets 34602798. Its value then ends 2 bytes before the 33 MB mark, and the 8-byte PN
  // header runs across it.
  const uint32_t big = (33u << 20) - uint32_t(head.size()) - 12 - 3;  // ends 3 bytes before 33 MB
  Bytes file = Cat({head, LongForm(0x0009, 0x0010, "OB", big + (big & 1))});
  file.resize(file.size() + big + (big & 1));
  // The pattern follows the offset. As 7 is odd, neighbouring bytes differ, and data that lands a
  // few bytes off doesn't compare equal.
  for (size_t i = head.size() + 12; i < file.size(); ++i) file[i] = uint8_t(i * 7);
  file = Cat({file, ShortForm(0x0010, 0x0010, "PN", 6), Text("Doe^Jo"),
              LongForm(0x7FE0, 0x0010, "OW", 32u << 20)});
  // Taken once the OW header is appended, so this is the offset of the first pixel byte.
  size_t pixelStart = file.size();
  file.resize(file.size() + (32u << 20));
  for (size_t i = pixelStart; i < file.size(); ++i) file[i] = uint8_t(i * 13);
  TempDir dir;
  std::string path = dir.Write("large.dcm", file);
  CodecService codec;
  DICOMDataObject* object = codec.LoadFile(path.c_str());
  ASSERT_NE(object, nullptr);
  VR* blob = object->FindVR(0x0009, 0x0010);
  VR* name = object->FindVR(0x0010, 0x0010);
  VR* pixels = object->FindVR(0x7FE0, 0x0010);
  ASSERT_TRUE(blob && name && pixels);
  ASSERT_EQ(blob->Length, big + (big & 1));
  EXPECT_EQ(std::memcmp(blob->Data, file.data() + head.size() + 12, blob->Length), 0);
  EXPECT_EQ(std::string(static_cast<char*>(name->Data), name->Length), "Doe^Jo");
  ASSERT_EQ(pixels->Length, 32u << 20);
  EXPECT_EQ(std::memcmp(pixels->Data, file.data() + pixelStart, pixels->Length), 0);
  delete object;
}

TEST(LoadFile, LargeBigEndianFileWithManySmallElementsAfterItsImage) {
  // Read as it is parsed: the image goes straight into its block and is put in
  // the machine's order; the small elements after it run across the queued blocks.
  Bytes head = Cat({Preamble(), Meta("1.2.840.10008.1.2.2"), ShortForm(0x0008, 0x0060, "CS", 2, BigEndian),
                    Text("OT"), LongForm(0x0009, 0x0010, "OW", 64u << 20, BigEndian)});
  Bytes file = head;
  file.resize(head.size() + (64u << 20));
  for (size_t i = head.size(); i < file.size(); ++i) file[i] = uint8_t(i * 5);
  const unsigned count = 300000;  // 3 MB of US elements
  file.reserve(file.size() + count * 10);
  for (unsigned n = 0; n < count; ++n) {
    // Six groups, 0011 to 001B in steps of 2, take 50000 elements each, which keeps tags rising
    // and the element number within 16 bits. For n = 120001 the tag is (0015,5E21), and the value
    // is the low 16 bits, D4C1.
    Bytes element = Cat({ShortForm(uint16_t(0x0011 + 2 * (n / 50000)), uint16_t(0x1000 + n % 50000), "US", 2,
                                   BigEndian),
                         U16(uint16_t(n), BigEndian)});
    file.insert(file.end(), element.begin(), element.end());
  }
  TempDir dir;
  std::string path = dir.Write("large_big.dcm", file);
  CodecService codec;
  DICOMDataObject* object = codec.LoadFile(path.c_str());
  ASSERT_NE(object, nullptr);
  VR* image = object->FindVR(0x0009, 0x0010);
  ASSERT_TRUE(image && image->Length == (64u << 20));
  const uint8_t* p = static_cast<const uint8_t*>(image->Data);
  bool swapped = true;
  // The loop ends at the first wrong pair and leaves one flag to check, instead of an expectation
  // for each of over 33 million pairs.
  for (size_t i = 0; i + 1 < image->Length && swapped; i += 2)
    swapped = p[i] == file[head.size() + i + 1] && p[i + 1] == file[head.size() + i];
  EXPECT_TRUE(swapped);
  unsigned seen = 0;
  bool values = true;
  // The image is popped and deleted here too, so image and p must not be used from this point on.
  while (VR* vr = object->Pop()) {
    if (vr->Group >= 0x0011 && vr->Element != 0) {
      // Undoes the numbering used when writing: (0015,5E21) gives 2 * 50000 + 20001 = 120001. The
      // value must be C1 D4, low byte first.
      unsigned n = (vr->Group - 0x0011) / 2 * 50000 + (vr->Element - 0x1000);
      values = values && vr->Length == 2 && static_cast<uint8_t*>(vr->Data)[0] == uint8_t(n) &&
               static_cast<uint8_t*>(vr->Data)[1] == uint8_t(n >> 8);
      ++seen;
    }
    delete vr;
  }
  EXPECT_EQ(seen, count);
  EXPECT_TRUE(values);
  delete object;

  // The same file cut inside its image, and inside its last element: no data set.
  for (size_t cut : {head.size() + (32u << 20), file.size() - 1}) {
    SCOPED_TRACE(cut);
    // The first cut keeps half of the 64 MB image; the second drops the last byte of the final
    // two-byte value.
    std::string short_path = dir.Write("cut.dcm", Bytes(file.begin(), file.begin() + long(cut)));
    // The captured text is thrown away, which keeps the loader's messages out of the test output.
    testing::internal::CaptureStdout();
    DICOMDataObject* partial = codec.LoadFile(short_path.c_str());
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(partial, nullptr);
    // Frees the object if the expectation failed; otherwise the pointer is null and nothing
    // happens.
    delete partial;
  }
}
