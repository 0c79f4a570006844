// The folder sender against a scripted peer: what a failed store, a lost
// association and a folder with nothing to send print, one file after another.
#include "app/SendFolder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "app/SendImage.h"
#include "tests/app/ScriptedPeer.h"

using namespace peer;

namespace {

const std::string SecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

std::string Explicit(uint16_t group, uint16_t element, const char* vr, std::string value) {
  if (value.size() % 2) value.push_back('\0');
  return U16LE(group) + U16LE(element) + vr + U16LE(uint16_t(value.size())) + value;
}

// A file with preamble and meta group, of SOP instance uid.
void WriteFile(const std::string& path, const std::string& uid) {
  std::string meta = Explicit(0x0002, 0x0002, "UI", SecondaryCapture) + Explicit(0x0002, 0x0003, "UI", uid) +
                     Explicit(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  std::ofstream(path, std::ios::binary) << std::string(128, '\0') << "DICM" << U16LE(2) << U16LE(0) << "UL"
                                        << U16LE(4) << U32LE(uint32_t(meta.size())) << meta
                                        << Explicit(0x0008, 0x0016, "UI", SecondaryCapture)
                                        << Explicit(0x0008, 0x0018, "UI", uid);
}

std::string StoreResponse(uint16_t status) {
  return Group(0x0000, {US(0x0000, 0x0100, 0x8001), US(0x0000, 0x0120, 1), US(0x0000, 0x0900, status)});
}

class SendFolderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char name[] = "/tmp/send_folder_testXXXXXX";
    ASSERT_NE(mkdtemp(name), nullptr);
    Folder = name;
  }
  void TearDown() override { std::filesystem::remove_all(Folder); }
  std::string Folder;
};

// Each store is told as for one file, naming the file; once the association
// is lost the files left are counted failed without a line each.
TEST_F(SendFolderTest, TellsEachFailedStoreAndCountsTheRest) {
  for (int i = 1; i <= 4; ++i) WriteFile(Folder + "/" + std::to_string(i) + ".dcm", "1.2.3." + std::to_string(i));
  int proposed = 0;
  ScriptedPeer scripted([&](Connection& peer) {
    if (!peer.Accept()) return;
    proposed = int(peer.Proposed.size());
    const uint8_t id = peer.ContextFor(SecondaryCapture);
    for (uint16_t status : {0xA700, 0x0000}) {
      Message command, data;
      if (!peer.Receive(command) || !peer.Receive(data) || !peer.SendCommand(id, StoreResponse(status))) return;
    }
    Message command, data;
    peer.Receive(command);
    peer.Receive(data);  // and close without an answer
  });
  Output run = RunCaptured([&] {
    SendImage(Folder.c_str(), "127.0.0.1", scripted.Port());
    return 0;
  });
  scripted.Join();
  EXPECT_EQ(proposed, 1) << "one context for the one class and syntax";
  EXPECT_EQ(run.Out, "");
  EXPECT_EQ(MaskPorts(run.Err), "failed to send DICOM image\n"
                                "dicom: " + Folder + "/1.dcm: C-STORE failed: status 0xa700 (out of resources)\n"
                                "failed to send DICOM image\n"
                                "dicom: " + Folder + "/3.dcm: connection closed by 127.0.0.1 port PORT (waiting for C-STORE-RSP)\n"
                                "dicom: " + Folder + ": 1 sent, 3 failed, 0 skipped\n");
}

// Nothing to send: every file skipped, no connection tried.
TEST_F(SendFolderTest, AFolderWithoutDICOMFilesConnectsNowhere) {
  std::ofstream(Folder + "/notes.txt") << "text\n";
  std::filesystem::create_directory(Folder + "/empty");
  Output run = RunCaptured([&] {
    SendImage(Folder.c_str(), "127.0.0.1", ClosedPort().c_str());
    return 0;
  });
  EXPECT_EQ(run.Err, "dicom: cannot read " + Folder + "/notes.txt: not a DICOM file, or damaged; skipped\n"
                     "dicom: " + Folder + ": 0 sent, 0 failed, 1 skipped\n");
}

}  // namespace
