// Saving data sets as files (exclusive temporary, rename, planted links,
// refusals) and reading only a file's meta group; dcmdump judges the files.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "codec/CodecService.h"
#include "codec/PreparedFile.h"
#include "model/DICOMObject.h"
#include "tests/codec/SmallImage.h"
#include "tests/support/TextFixtures.h"

namespace fs = std::filesystem;

namespace {

using fixture::Output;
using fixture::Contents;

// Each test owns one such directory; the destructor removes it with all it holds, so files a test
// leaves behind, or a failed assertion that returns early, do not reach the next test.
struct TempDir {
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "file_saveXXXXXX").string();
    // mkdtemp replaces the six X characters in place, so it needs a writable, zero-terminated copy
    // rather than the string's constant characters.
    std::vector<char> name(pattern.begin(), pattern.end());
    name.push_back(0);
    Path = mkdtemp(name.data()) ? name.data() : "";
  }
  ~TempDir() { fs::remove_all(Path); }
  // The order of a directory listing is unspecified, so the names are sorted before tests compare
  // them with exact lists or index into them. Names that start with a dot are listed too, which is
  // how a leftover temporary would show.
  std::vector<std::string> Names() const {
    std::vector<std::string> out;
    for (const auto& e : fs::directory_iterator(Path)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }
  std::string Path;
};

// The caller deletes the returned object, also after a save that has emptied it.
DICOMDataObject* Image(bool encapsulated = false) { return fixture::SmallImage(encapsulated); }

TEST(SaveFile, WritesAWholeFileInEachSyntax) {
  TempDir dir;
  struct Case {
    const char* Syntax;
    const char* DumpedSyntax;
  } cases[] = {{"1.2.840.10008.1.2", "LittleEndianImplicit"},
               {"1.2.840.10008.1.2.1", "LittleEndianExplicit"},
               {nullptr, "LittleEndianExplicit"}};  // none held: explicit VR little endian
  // Every round saves to the same path, so the second and third also replace the file of the round
  // before.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.DumpedSyntax);
    CodecService codec;
    std::string path = dir.Path + "/image.dcm";
    DICOMDataObject* data = Image();
    std::string cause;
    ASSERT_TRUE(codec.SaveFile(data, path.c_str(), c.Syntax, &cause)) << cause;
    // A successful save pops the elements out of the data set, but the object itself stays the
    // caller's to delete.
    EXPECT_EQ(data->Pop(), nullptr);  // consumed
    delete data;
    EXPECT_EQ(dir.Names(), std::vector<std::string>{"image.dcm"});  // no temporary left
    std::string file = Contents(path);
    // 132 is the 128-byte preamble plus the four letters DICM. This must be an ASSERT, because
    // substr(128, 4) throws on a shorter file.
    ASSERT_GT(file.size(), 132u);
    EXPECT_EQ(file.substr(0, 128), std::string(128, '\0'));
    EXPECT_EQ(file.substr(128, 4), "DICM");
    std::string dump = Output("dcmdump -q '" + path + "' 2>&1");
    EXPECT_NE(dump.find("[DOE^JANE]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0028,0010) US 2 "), std::string::npos) << dump;
    // dcmdump prints a known UID as an equals sign and its name, so this finds the transfer syntax
    // written in the meta group.
    EXPECT_NE(dump.find(std::string("=") + c.DumpedSyntax), std::string::npos) << dump;

    DICOMDataObject* loaded = codec.LoadFile(path.c_str());
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(loaded->FindText(0x0010, 0x0010), "DOE^JANE");
    EXPECT_EQ(loaded->FindUInt16(0x0028, 0x0100), 16);
    // LoadFile keeps the meta group in the object it returns, so group 0002 can be searched beside
    // the data set.
    EXPECT_EQ(loaded->FindText(0x0002, 0x0003), "1.2.3.4.5");
    delete loaded;

    DICOMDataObject* meta = codec.LoadFileMeta(path.c_str());
    ASSERT_NE(meta, nullptr);
    // With no syntax asked for and none held by the data, the file must name explicit VR little
    // endian.
    EXPECT_EQ(meta->FindText(0x0002, 0x0010), c.Syntax ? c.Syntax : "1.2.840.10008.1.2.1");
    EXPECT_EQ(meta->FindVR(0x0010, 0x0010), nullptr);  // the data set is not read
    EXPECT_EQ(meta->FindVR(0x0002, 0x0001)->Length, 2u);
    delete meta;
  }
}

// The link sits at the very name the save is to write. Opening that name for writing would
// overwrite the target; renaming a finished temporary onto it replaces the link itself.
TEST(SaveFile, NeverFollowsAPlantedLink) {
  TempDir dir;
  std::string outside = dir.Path + "/outside.txt";
  std::ofstream(outside) << "keep me";
  // The link's target stays outside this subdirectory, so the count of entries at the end sees
  // only what the save left.
  fs::create_directory(dir.Path + "/store");
  std::string path = dir.Path + "/store/1.2.3.4.5.dcm";
  fs::create_symlink(outside, path);
  CodecService codec;
  DICOMDataObject* data = Image();
  std::string cause;
  ASSERT_TRUE(codec.SaveFile(data, path.c_str(), nullptr, &cause)) << cause;
  delete data;
  EXPECT_EQ(Contents(outside), "keep me");
  // is_symlink examines the name itself without following it, so this shows a regular file took
  // the link's place.
  EXPECT_FALSE(fs::is_symlink(path));
  EXPECT_EQ(Contents(path).substr(128, 4), "DICM");
  // A file already there is replaced whole.
  data = Image();
  // The changed name tells the second file from the first when it is read back.
  data->SetText(0x0010, 0x0010, "ROE^RICHARD", "PN");
  ASSERT_TRUE(codec.SaveFile(data, path.c_str()));
  delete data;
  DICOMDataObject* loaded = codec.LoadFile(path.c_str());
  EXPECT_EQ(loaded->FindText(0x0010, 0x0010), "ROE^RICHARD");
  delete loaded;
  // Nothing but the file is left beside it.
  size_t entries = 0;
  for (auto it = fs::directory_iterator(dir.Path + "/store"); it != fs::directory_iterator(); ++it) ++entries;
  EXPECT_EQ(entries, 1u);
}

TEST(SaveFile, RefusalsLeaveTheDataSetAndNoFile) {
  TempDir dir;
  // The first four cases are refused because the syntax does not suit the pixel data or is
  // unknown; the last has a valid syntax and fails on the file system.
  struct Case {
    const char* Name;
    bool Encapsulated;
    const char* Syntax;
    std::string Path;
    const char* Cause;
    bool Consumed;
  } cases[] = {
      {"unknown syntax", false, "1.2.3", dir.Path + "/a.dcm", "unknown transfer syntax 1.2.3", false},
      {"native pixels in RLE", false, "1.2.840.10008.1.2.5", dir.Path + "/a.dcm",
       "native pixel data cannot go in the compressed transfer syntax 1.2.840.10008.1.2.5", false},
      {"fragments uncompressed", true, "1.2.840.10008.1.2.1", dir.Path + "/a.dcm",
       "encapsulated pixel data cannot go in the uncompressed transfer syntax 1.2.840.10008.1.2.1", false},
      {"fragments in another compression", true, "1.2.840.10008.1.2.5", dir.Path + "/a.dcm",
       "pixel data encapsulated in 1.2.840.10008.1.2.4.50 cannot go in 1.2.840.10008.1.2.5", false},
      {"no such directory", false, "1.2.840.10008.1.2.1", dir.Path + "/missing/a.dcm",
       "No such file or directory", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    CodecService codec;
    DICOMDataObject* data = Image(c.Encapsulated);
    std::string cause;
    EXPECT_FALSE(codec.SaveFile(data, c.Path.c_str(), c.Syntax, &cause));
    // The cause is searched for, not compared whole, so text around the expected part is allowed.
    EXPECT_NE(cause.find(c.Cause), std::string::npos) << cause;
    EXPECT_EQ(data->FindText(0x0010, 0x0010), "DOE^JANE");  // left whole
    delete data;
    // For the missing directory this also shows that the save did not create it.
    EXPECT_TRUE(dir.Names().empty());
  }
  // Encapsulated data go in their own syntax, which is also the default.
  CodecService codec;
  DICOMDataObject* data = Image(true);
  std::string path = dir.Path + "/jpeg.dcm";
  std::string cause;
  ASSERT_TRUE(codec.SaveFile(data, path.c_str(), nullptr, &cause)) << cause;
  delete data;
  std::string dump = Output("dcmdump -q '" + path + "' 2>&1");
  EXPECT_NE(dump.find("=JPEGBaseline"), std::string::npos) << dump;
  // The fragment holds just the JPEG start and end markers, ff d8 and ff d9, and must arrive
  // unchanged.
  EXPECT_NE(dump.find("(fffe,e000) pi ff\\d8\\ff\\d9"), std::string::npos) << dump;
}

// A file prepared before its data set arrived, written ahead with zeros past
// the file's end, short of it or not at all, holds exactly the bytes of a
// file saved without one; a prepared file never taken over leaves nothing.
TEST(SaveFile, APreparedFileEndsAsAFreshOne) {
  TempDir dir;
  CodecService codec;
  DICOMDataObject* data = Image();
  ASSERT_TRUE(codec.SaveFile(data, (dir.Path + "/fresh.dcm").c_str()));
  delete data;
  const std::string fresh = Contents(dir.Path + "/fresh.dcm");
  // Zero writes nothing ahead, 100 ends inside the file, the third value matches its size exactly,
  // and 3 << 20 (3145728 bytes) runs past it, so the save has to cut the surplus zeros off.
  for (uint64_t ahead : {uint64_t(0), uint64_t(100), uint64_t(fresh.size()), uint64_t(3 << 20)}) {
    SCOPED_TRACE(ahead);
    PreparedFile prepared;
    ASSERT_TRUE(prepared.Prepare(dir.Path, ahead));
    ASSERT_EQ(dir.Names().size(), 2u);  // the fresh file and the prepared one, named with a dot
    // A dot sorts before the f of fresh.dcm, so the prepared file is the first name.
    EXPECT_EQ(dir.Names()[0].substr(0, 10), ".received.");
    data = Image();
    std::string cause;
    ASSERT_TRUE(codec.SaveFile(data, (dir.Path + "/kept.dcm").c_str(), nullptr, &cause, false, &prepared)) << cause;
    delete data;
    // The save has taken the file over, so the object no longer has one to offer or to remove.
    EXPECT_FALSE(prepared.Ready());
    EXPECT_EQ(Contents(dir.Path + "/kept.dcm"), fresh);
    EXPECT_EQ(dir.Names(), (std::vector<std::string>{"fresh.dcm", "kept.dcm"}));
    // Removed so that the next round again finds just two names after Prepare.
    fs::remove(dir.Path + "/kept.dcm");
  }
  {
    // The inner block ends the object's life before the directory is listed; its destructor has to
    // remove the file.
    PreparedFile unused;
    ASSERT_TRUE(unused.Prepare(dir.Path, 1000));
  }
  EXPECT_EQ(dir.Names(), std::vector<std::string>{"fresh.dcm"});
  PreparedFile nowhere;
  EXPECT_FALSE(nowhere.Prepare(dir.Path + "/missing", 1000));
  EXPECT_FALSE(nowhere.Ready());
}

// A tag pushed onto a loaded data set replaces the one it held: the file holds it once.
TEST(SaveFile, PushOfAHeldTagReplacesIt) {
  TempDir dir;
  CodecService codec;
  std::string path = dir.Path + "/image.dcm";
  DICOMDataObject* data = Image();
  ASSERT_TRUE(codec.SaveFile(data, path.c_str()));
  delete data;
  data = codec.LoadFile(path.c_str());
  ASSERT_NE(data, nullptr);
  ASSERT_TRUE(data->Push(NewTextVR(0x0010, 0x0010, "NEW^NAME", "PN")));
  EXPECT_EQ(data->FindText(0x0010, 0x0010), "NEW^NAME");
  ASSERT_TRUE(codec.SaveFile(data, path.c_str()));
  delete data;
  std::string dump = Output("dcmdump -q '" + path + "' 2>&1");
  EXPECT_NE(dump.find("(0010,0010) PN [NEW^NAME]"), std::string::npos) << dump;
  // The first and last occurrence being the same means one occurrence; the check before it rules
  // out that both searches found nothing.
  EXPECT_EQ(dump.find("(0010,0010)"), dump.rfind("(0010,0010)")) << dump;
}

TEST(LoadFileMeta, RefusesWhatHasNoWholeMetaGroup) {
  TempDir dir;
  CodecService codec;
  std::string bare = dir.Path + "/bare.dcm";
  // The length 10 is given because the literal contains zero bytes. It is a bare implicit element,
  // tag (0008,0005), length 2, value IR, with neither preamble nor DICM before it.
  std::ofstream(bare, std::ios::binary).write("\x08\x00\x05\x00\x02\x00\x00\x00IR", 10);
  EXPECT_EQ(codec.LoadFileMeta(bare.c_str()), nullptr);
  EXPECT_EQ(codec.LoadFileMeta((dir.Path + "/none.dcm").c_str()), nullptr);
  EXPECT_EQ(codec.LoadFileMeta(dir.Path.c_str()), nullptr);  // a directory
  // A length past the file's end.
  std::string cut = dir.Path + "/cut.dcm";
  std::string bytes(128, '\0');
  bytes += "DICM";
  // The header claims 0x40, that is 64 value bytes, while three follow.
  bytes += std::string("\x02\x00\x10\x00UI\x40\x00", 8) + "1.2";
  std::ofstream(cut, std::ios::binary) << bytes;
  EXPECT_EQ(codec.LoadFileMeta(cut.c_str()), nullptr);
}

}  // namespace
