// The image sender against a scripted peer: what it proposes and sends, the
// UID pad rules, and its four failure messages.
#include "app/SendImage.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "model/DICOMObject.h"
#include "model/UID.h"
#include "tests/app/ScriptedPeer.h"

using namespace peer;

namespace {

// 25 characters, an odd length, so in the file it carries a NUL pad that the sender has to drop
// before proposing it.
const std::string SecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";

// One explicit VR little endian element with a 16-bit length.
std::string Explicit(uint16_t group, uint16_t element, const char* vr, std::string value, char pad = '\0') {
  // DICOM values have even length: SEND^TEST, 9 bytes, becomes 10 with a blank, while UIDs take
  // the default NUL.
  if (value.size() % 2) value.push_back(pad);
  return U16LE(group) + U16LE(element) + vr + U16LE(uint16_t(value.size())) + value;
}

// A file with preamble, meta group and an explicit VR little endian data set.
std::string WriteFile(const std::string& sopClass, const std::string& sopClassInData) {
  // The meta elements are built first because the group length written ahead of them needs their
  // size. With SecondaryCapture that is 34 + 16 + 28 = 78 bytes, each element being 8 bytes of
  // header plus its padded value.
  std::string meta = Explicit(0x0002, 0x0002, "UI", sopClass) + Explicit(0x0002, 0x0003, "UI", "1.2.3.4") +
                     Explicit(0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1");
  std::string file = std::string(128, '\0') + "DICM" + U16LE(2) + U16LE(0) + "UL" + U16LE(4) +
                     U32LE(uint32_t(meta.size())) + meta;
  file += Explicit(0x0008, 0x0016, "UI", sopClassInData) + Explicit(0x0008, 0x0018, "UI", "1.2.3.4") +
          Explicit(0x0010, 0x0010, "PN", "SEND^TEST", ' ');
  // mkstemp replaces the X's in place, so name must be a writable array. The file stays on disk
  // until the caller unlinks it.
  char name[] = "/tmp/send_image_testXXXXXX";
  int fd = mkstemp(name);
  EXPECT_EQ(write(fd, file.data(), file.size()), ssize_t(file.size()));
  close(fd);
  return name;
}

// The command field is a parameter so that a case can answer with something other than C-STORE-RSP
// (0x8001). The message ID responded to is fixed at 1.
std::string StoreResponse(uint16_t field, uint16_t status) {
  return Group(0x0000, {US(0x0000, 0x0100, field), US(0x0000, 0x0120, 1), US(0x0000, 0x0900, status)});
}

// The limit is 64 characters after the pad is dropped: 64 ones fit, 65 are refused. A lone NUL
// counts as a pad and gives an empty UID with result 1, unlike a missing value, which gives 0.
TEST(UIDFromVR, DropsOnePadAndRefusesWhatDoesNotFit) {
  struct Case {
    std::string value;
    int result;
    std::string uid;
  } cases[] = {
      {std::string("1.2.3\0", 6), 1, "1.2.3"}, {"1.2.3 ", 1, "1.2.3"},  {"1.2.34", 1, "1.2.34"},
      {"1.2.", 1, "1.2."},                     {std::string(64, '1'), 1, std::string(64, '1')},
      {std::string(65, '1'), 0, "untouched"},  {std::string("\0", 1), 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    VR vr(0x0008, 0x0016, uint32_t(c.value.size()), true);
    std::memcpy(vr.Data, c.value.data(), c.value.size());
    // Length is set to the exact byte count, so odd sizes such as 1 and 65 reach UIDFromVR as the
    // case states them.
    vr.Length = uint32_t(c.value.size());
    // The preset text shows whether a refusal left the target alone.
    UID uid = "untouched";
    EXPECT_EQ(UIDFromVR(uid, &vr), c.result);
    EXPECT_EQ(std::string(uid.GetBuffer(), uid.GetSize()), c.uid);
    EXPECT_EQ(uid.GetBuffer()[uid.GetSize()], '\0');
  }
  UID uid = "untouched";
  EXPECT_EQ(UIDFromVR(uid, nullptr), 0);
  VR empty(0x0008, 0x0016, 0, false);
  EXPECT_EQ(UIDFromVR(uid, &empty), 0);
  EXPECT_TRUE(uid == "untouched");
}

// A successful send: the file's SOP class without its pad, the fixed titles,
// the command then the data set without group 0002, and nothing printed.
TEST(SendImage, StoresTheFileUnderItsSOPClassAndPrintsNothing) {
  std::string file = WriteFile(SecondaryCapture, SecondaryCapture);
  Exchange exchange;
  ScriptedPeer peer([&](Connection& c) {
    Serve(c, exchange, SecondaryCapture, 2, {{StoreResponse(0x8001, 0), ""}});
    exchange.Proposed = c.Proposed;
    EXPECT_EQ(c.CallingTitle, Title16("caller"));
    EXPECT_EQ(c.CalledTitle, Title16("called"));
  });
  Output output = RunCaptured([&] {
    SendImage(file.c_str(), "127.0.0.1", peer.Port());
    return 0;
  });
  // The script fills exchange, so it may be read only after the join. The file is unlinked before
  // the first ASSERT, which could return early and leave it behind.
  peer.Join();
  unlink(file.c_str());
  EXPECT_EQ(output.Err, "");
  ASSERT_EQ(exchange.Proposed.size(), 1u);
  EXPECT_EQ(exchange.Proposed[0].AbstractSyntax, SecondaryCapture);
  ASSERT_EQ(exchange.Received.size(), 2u);
  // In the control byte bit 0 marks a command and bit 1 the last fragment: 0x03 is a complete
  // command, 0x02 the end of a data set.
  EXPECT_EQ(exchange.Received[0].Control, 0x03);
  EXPECT_EQ(exchange.Received[1].Control, 0x02);
  EXPECT_EQ(exchange.Received[1].Bytes.substr(0, 4), U16LE(0x0008) + U16LE(0x0016)) << "no file meta group";
  EXPECT_NE(exchange.Received[1].Bytes.find("SEND^TEST"), std::string::npos);
  EXPECT_TRUE(exchange.Released);
}

// Each failure prints two lines: the stage that failed (load, connect or send), then the reason.
// The cases share one file, which is removed only when the last run needs it gone.
TEST(SendImage, FailureMessages) {
  std::string file = WriteFile(SecondaryCapture, SecondaryCapture);
  struct Case {
    const char* name;
    std::function<void(Connection&)> script;
    const char* err;
  } cases[] = {
      {"warning status",
       [](Connection& c) {
         Exchange e;
         // A warning status is reported as a failed send too, not passed over as success.
         Serve(c, e, SecondaryCapture, 2, {{StoreResponse(0x8001, 0xB000), ""}});
       },
       "failed to send DICOM image\ndicom: C-STORE warning: status 0xb000 (coercion of data elements)\n"},
      {"not a C-STORE response",
       [](Connection& c) {
         Exchange e;
         // 0x8030 is a C-ECHO response. Its status is 0, so the command field alone must cause the
         // failure.
         Serve(c, e, SecondaryCapture, 2, {{StoreResponse(0x8030, 0), ""}});
       },
       "failed to send DICOM image\ndicom: C-STORE: command field 0x8030 in place of C-STORE-RSP\n"},
      {"no status",
       [](Connection& c) {
         Exchange e;
         Serve(c, e, SecondaryCapture, 2,
               {{Group(0x0000, {US(0x0000, 0x0100, 0x8001), US(0x0000, 0x0120, 1)}), ""}});
       },
       "failed to send DICOM image\ndicom: C-STORE-RSP without a usable status (0000,0900) from 127.0.0.1 port "
       "PORT\n"},
      {"closed instead of answering",
       [](Connection& c) {
         Exchange e;
         Serve(c, e, SecondaryCapture, 2, {}, false);
       },
       "failed to send DICOM image\ndicom: connection closed by 127.0.0.1 port PORT (waiting for C-STORE-RSP)\n"},
      {"rejected", [](Connection& c) { c.Reject(1, 1, 3); },
       "failed to connect\ndicom: association rejected by 127.0.0.1 port PORT: permanent; calling AE title not "
       "recognised (result 1, source 1, reason 3)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedPeer peer(c.script);
    Output output = RunCaptured([&] {
      SendImage(file.c_str(), "127.0.0.1", peer.Port());
      return 0;
    });
    peer.Join();
    // Ports differ from run to run, so MaskPorts puts PORT in their place before the comparison.
    EXPECT_EQ(MaskPorts(output.Err), c.err);
  }
  Output output = RunCaptured([&] {
    // The temporary string from ClosedPort lives until the SendImage call ends, so its c_str()
    // stays valid throughout.
    SendImage(file.c_str(), "127.0.0.1", ClosedPort().c_str());
    return 0;
  });
  EXPECT_EQ(MaskPorts(output.Err),
            "failed to connect\ndicom: cannot connect to 127.0.0.1 port PORT: Connection refused\n");
  // With the file gone and the port closed, both steps would fail; the load message shows that the
  // file is read before any connection is made.
  unlink(file.c_str());
  output = RunCaptured([&] {
    SendImage(file.c_str(), "127.0.0.1", ClosedPort().c_str());
    return 0;
  });
  EXPECT_EQ(output.Err, "failed to load " + file + "\ndicom: cannot read " + file + ": No such file or directory\n")
      << "no connection is tried";
}

}  // namespace
