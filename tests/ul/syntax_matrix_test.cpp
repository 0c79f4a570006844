// One image in every syntax (implicit, explicit little and big endian, RLE,
// JPEG) from every source (a file, a data set received from storescu) into
// every sink (a file, a data set sent to storescp): equal in memory, equal
// bytes in files, and what DCMTK stores reads as the source (dcmdump judges).
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>
#include <sstream>
#include <string>

#include "codec/CodecService.h"
#include "tests/codec/SmallImage.h"
#include "tests/ul/NetFixture.h"
#include "tests/ul/PeerProcess.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"
#include "ul/Storage.h"
#include "tests/support/TextFixtures.h"

namespace fs = std::filesystem;

namespace {

using fixture::Output;
using fixture::Contents;

struct Syntax {
  const char* Name;
  const char* UID;
  const char* StorescuOption;  // what storescu proposes to send it
};
const Syntax Syntaxes[] = {
    {"implicit", "1.2.840.10008.1.2", "-xi"},     {"explicit", "1.2.840.10008.1.2.1", "-xe"},
    {"big", "1.2.840.10008.1.2.2", "-xb"},        {"rle", "1.2.840.10008.1.2.5", "-xr"},
    {"jpeg", "1.2.840.10008.1.2.4.50", "-xy"},
};

// The data set of a file: what follows its meta group (whose group length opens it).
std::string DataSetBytes(const std::string& file) {
  if (file.size() < 144) return "";
  const unsigned char* p = reinterpret_cast<const unsigned char*>(file.data()) + 140;
  uint32_t length = p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24;
  return 144 + length <= file.size() ? file.substr(144 + length) : "";
}

// dcmdump's lines for the data set, without the meta group and the syntax-dependent
// parts: the letters of an implicit file are the dictionary's, as storescp's are.
std::string DumpLines(const std::string& path, bool groupLengths = true) {
  std::istringstream lines(Output("dcmdump -q +L '" + path + "' 2>&1"));
  std::string line, out;
  while (std::getline(lines, line)) {
    if (line.empty() || line.rfind("(0002,", 0) == 0 || line.rfind("# ", 0) == 0) continue;
    if (!groupLengths && line.find(",0000)") != std::string::npos) continue;
    out += line;
    out += '\n';
  }
  return out;
}

// The object in memory: every tag and its value bytes, items nested, group 0002 and lengths left out.
std::string Memory(DICOMObject* object) {
  std::string out;
  char part[32];
  while (VR* vr = object->Pop()) {
    if (vr->Element != 0 && vr->Group != 0x0002) {
      std::snprintf(part, sizeof part, "(%04x,%04x)", vr->Group, vr->Element);
      out += part;
      const unsigned char* p = static_cast<const unsigned char*>(vr->Data);
      for (uint32_t i = 0; p && i < vr->Length; ++i) {
        std::snprintf(part, sizeof part, "%02x", p[i]);
        out += part;
      }
      if (vr->SQObjects)
        for (unsigned i = 0; i < vr->SQObjects->GetSize(); ++i) {
          out += '{';
          out += Memory(vr->SQObjects->Get(i));
          out += '}';
        }
      out += ";";
    }
    delete vr;
  }
  return out;
}

std::string MemoryOfFile(const std::string& path) {
  CodecService codec;
  DICOMDataObject* data = codec.LoadFile(path.c_str());
  if (!data) return "(not loaded)";
  std::string out = Memory(data);
  delete data;
  return out;
}

// Accepts every syntax the library knows, each context's first that it knows.
class AnySyntax : public PDU_Service {
 public:
  bool CheckTransferSyntax(TransferSyntax& syntax) override {
    return FindTransferSyntaxRow(syntax.UIDValue.GetBuffer()) >= 0;
  }
};

class SyntaxMatrix : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    Dir = (fs::temp_directory_path() / ("syntax_matrix" + std::to_string(getpid()))).string();
    fs::create_directories(Dir);
    CodecService codec;
    DICOMDataObject* image = fixture::SmallImage();
    Made = codec.SaveFile(image, (Dir + "/base.dcm").c_str(), "1.2.840.10008.1.2.1");
    delete image;
    auto run = [](const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()) == 0; };
    Made = Made && run("dcmconv +ti " + Dir + "/base.dcm " + Dir + "/implicit.dcm") &&
           run("dcmconv +te " + Dir + "/base.dcm " + Dir + "/explicit.dcm") &&
           run("dcmconv +tb " + Dir + "/base.dcm " + Dir + "/big.dcm") &&
           run("dcmcrle " + Dir + "/base.dcm " + Dir + "/rle.dcm") &&
           run("img2dcm -i JPEG " + std::string(DICOM_SOURCE_DIR) + "/tests/codec/data/img2dcm.jpg " + Dir +
               "/jpeg.dcm");
  }
  static void TearDownTestSuite() { fs::remove_all(Dir); }
  static std::string File(const Syntax& s) { return Dir + "/" + s.Name + ".dcm"; }
  static std::string Dir;
  static bool Made;
};
std::string SyntaxMatrix::Dir;
bool SyntaxMatrix::Made = false;

TEST_F(SyntaxMatrix, FilesLoadAlikeAndSaveBackByteForByte) {
  ASSERT_TRUE(Made);
  const std::string uncompressed = MemoryOfFile(Dir + "/explicit.dcm");
  EXPECT_NE(uncompressed.find("(0028,0010)0200;"), std::string::npos) << uncompressed;  // Rows 2, machine order
  for (const Syntax& s : Syntaxes) {
    SCOPED_TRACE(s.Name);
    const std::string memory = MemoryOfFile(File(s));
    if (s.Name != std::string("rle") && s.Name != std::string("jpeg")) {
      EXPECT_EQ(memory, uncompressed);
    }
    // Written back in its own syntax, the data set is the same bytes as DCMTK wrote.
    CodecService codec;
    DICOMDataObject* data = codec.LoadFile(File(s).c_str());
    ASSERT_NE(data, nullptr);
    std::string saved = Dir + "/saved_" + s.Name + ".dcm", cause;
    ASSERT_TRUE(codec.SaveFile(data, saved.c_str(), nullptr, &cause)) << cause;
    delete data;
    if (s.Name == std::string("implicit")) {
      // the stored implicit form carries group lengths, which DCMTK leaves out
      EXPECT_EQ(DumpLines(saved, false), DumpLines(File(s), false));
    } else {
      EXPECT_EQ(DataSetBytes(Contents(saved)), DataSetBytes(Contents(File(s))));
    }
    EXPECT_EQ(MemoryOfFile(saved), memory);
  }
  // The little-endian image written in big endian reads as DCMTK's big-endian file.
  CodecService codec;
  DICOMDataObject* data = codec.LoadFile((Dir + "/explicit.dcm").c_str());
  ASSERT_TRUE(codec.SaveFile(data, (Dir + "/to_big.dcm").c_str(), "1.2.840.10008.1.2.2"));
  delete data;
  EXPECT_EQ(DataSetBytes(Contents(Dir + "/to_big.dcm")), DataSetBytes(Contents(Dir + "/big.dcm")));
}

TEST_F(SyntaxMatrix, SentInEachSyntaxStorescpStoresTheSource) {
  ASSERT_TRUE(Made);
  if (!peer::HaveTool("/usr/bin/storescp")) GTEST_SKIP() << "storescp not installed";
  struct Case {
    const char* Source;
    std::vector<std::string> Offered;
    const char* StorescpOption;
    const char* Stored;  // the syntax dcmdump names in what storescp stored
  } cases[] = {
      {"implicit", {"1.2.840.10008.1.2"}, "+xa", "LittleEndianImplicit"},
      {"explicit", {"1.2.840.10008.1.2.1"}, "+xa", "LittleEndianExplicit"},
      {"big", {"1.2.840.10008.1.2.2"}, "+xa", "BigEndianExplicit"},
      // a little-endian file on the context storescp takes in big endian
      {"explicit", {"1.2.840.10008.1.2.1", "1.2.840.10008.1.2.2"}, "+xb", "BigEndianExplicit"},
      {"rle", {"1.2.840.10008.1.2.5"}, "+xa", "RLELossless"},
      {"jpeg", {"1.2.840.10008.1.2.4.50"}, "+xa", "JPEGBaseline"},
  };
  for (const Case& c : cases) {
    std::string trace = c.Source;
    trace.append(" to storescp ").append(c.StorescpOption);
    SCOPED_TRACE(trace);
    std::string out = Dir + "/scp_" + c.Source + c.StorescpOption;
    fs::create_directories(out);
    std::string port = net::FreePort();
    peer::Child scp({"/usr/bin/storescp", c.StorescpOption, "-od", out, port}, out + ".log");
    CodecService loader;
    DICOMDataObject* data = loader.LoadFile((Dir + "/" + c.Source + ".dcm").c_str());
    ASSERT_NE(data, nullptr);
    std::string sopClass = TextOf(data->FindVR(0x0008, 0x0016));
    std::string instance = TextOf(data->FindVR(0x0008, 0x0018));
    PDU_Service service;
    service.GetSocket().TimeOut = 10;
    service.SetLocalTitle("MATRIX");
    service.SetRemoteTitle("ANY-SCP");
    service.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
    service.AddPresentationContext(UID(sopClass.c_str()), c.Offered);
    ASSERT_TRUE(peer::ConnectSoon(service, port)) << service.Failure().Describe();
    RunTimeClassStorage storage;
    storage.SetUID(UID(sopClass.c_str()));
    uint16_t status = 0xFFFF;
    EXPECT_TRUE(storage.StoreWithStatus(&service, data, status)) << service.Failure().Describe();
    EXPECT_EQ(status, 0);
    delete data;
    service.Close();
    std::string stored;
    for (const auto& e : fs::directory_iterator(out)) stored = e.path().string();
    ASSERT_FALSE(stored.empty()) << peer::Slurp(out + ".log");
    std::string named = "=";
    named += c.Stored;
    EXPECT_NE(Output("dcmdump -q '" + stored + "'").find(named), std::string::npos);
    const std::string source = Dir + "/" + c.Source + ".dcm";
    EXPECT_EQ(DumpLines(stored), DumpLines(source));
    EXPECT_EQ(MemoryOfFile(stored), MemoryOfFile(source));
  }
}

TEST_F(SyntaxMatrix, ReceivedFromStorescuInEachSyntaxEqualsTheFile) {
  ASSERT_TRUE(Made);
  if (!peer::HaveTool("/usr/bin/storescu")) GTEST_SKIP() << "storescu not installed";
  for (const Syntax& s : Syntaxes) {
    SCOPED_TRACE(s.Name);
    uint16_t portNumber = 0;
    int listener = net::ListenAnyPort(portNumber);
    close(listener);
    std::string port = std::to_string(portNumber);
    auto received = std::async(std::launch::async, [&]() -> std::pair<std::string, std::string> {
      AnySyntax service;
      service.GetSocket().TimeOut = 10;
      if (!service.Listen(port.c_str())) return {"(no association)", ""};
      DICOMCommandObject request;
      DICOMDataObject data;
      if (!service.Read(&request) || !service.Read(&data)) return {"(nothing read)", ""};
      std::string syntax = TextOf(data.FindVR(0x0002, 0x0010));
      std::string memory = Memory(&data);
      DICOMCommandObject response;
      response.Push(NewUIDVR(0x0000, 0x0002, TextOf(request.FindVR(0x0000, 0x0002)).c_str()));
      response.Push(NewUInt16VR(0x0000, 0x0100, CommandCStoreRSP));
      response.Push(NewUInt16VR(0x0000, 0x0120, request.GetUInt16(0x0000, 0x0110)));
      response.Push(NewUInt16VR(0x0000, 0x0800, NoDataSet));
      response.Push(NewUInt16VR(0x0000, 0x0900, StatusSuccess));
      service.Write(&response, UID(TextOf(request.FindVR(0x0000, 0x0002)).c_str()));
      DICOMCommandObject more;
      service.Read(&more);  // the release
      return {memory, syntax};
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    peer::Child scu({"/usr/bin/storescu", s.StorescuOption, "-to", "10", "127.0.0.1", port, File(s)},
                    Dir + "/storescu_" + s.Name + ".log");
    auto [memory, syntax] = received.get();
    EXPECT_EQ(scu.Wait(10000), 0) << peer::Slurp(Dir + "/storescu_" + s.Name + ".log");
    EXPECT_EQ(syntax, s.UID);
    EXPECT_EQ(memory, MemoryOfFile(File(s)));
  }
}

}  // namespace
