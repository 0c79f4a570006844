// Against DCMTK peers on 127.0.0.1: our requester with storescp, our acceptor
// with echoscu. Every wait is bounded and only our own children are killed.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>

#include "tests/ul/NetFixture.h"
#include "tests/ul/PeerProcess.h"
#include "ul/PDU_Service.h"

namespace {

using peer::Child;
using peer::HaveTool;
using peer::Slurp;

const char Verification[] = "1.2.840.10008.1.1";

// The suffix is added to whatever name comes in, so the data files of the last test carry it too:
// identity.dcm becomes ul_peer_identity.dcm.log.
std::string LogPath(const char* name) { return std::string(DICOM_BINARY_DIR) + "/ul_peer_" + name + ".log"; }

// Adds a two-byte element of group 0000, low byte first whatever the host's order, so 0x8030 is
// stored as 30 80. The value goes into the VR's own buffer, and the object keeps the pointer.
void PushUInt16(DICOMObject& o, uint16_t element, uint16_t value) {
  VR* vr = new VR(0x0000, element, 2, true);
  static_cast<uint8_t*>(vr->Data)[0] = uint8_t(value);
  static_cast<uint8_t*>(vr->Data)[1] = uint8_t(value >> 8);
  o.Push(vr);
}

// Copies the characters without a terminator or pad byte, so Length is strlen(text): 17 for
// Verification.
void PushText(DICOMObject& o, uint16_t element, const char* text) {
  uint32_t n = uint32_t(std::strlen(text));
  VR* vr = new VR(0x0000, element, n, true);
  std::memcpy(vr->Data, text, n);
  o.Push(vr);
}

}  // namespace

TEST(Peer, StorescpAcceptsVerificationEchoAndRelease) {
  if (!HaveTool("/usr/bin/storescp")) GTEST_SKIP() << "storescp not installed";
  std::string port = net::FreePort();
  Child scp({"/usr/bin/storescp", "-od", "/tmp", port}, LogPath("storescp"));
  ASSERT_GT(scp.Pid, 0);
  PDU_Service s;
  // In seconds. Without this bound, a peer that accepts and then falls silent would hold the test
  // in Connect or Read.
  s.GetSocket().TimeOut = 10;
  s.SetLocalTitle("ULTEST");
  s.SetRemoteTitle("ANY-SCP");
  s.SetApplicationContext(UID("1.2.840.10008.3.1.1.1"));
  s.AddAbstractSyntax(UID(Verification));
  bool connected = false;
  // storescp opens its port some time after the spawn, so early attempts are refused. The pauses
  // add up to 250 times 20 ms, about 5 seconds, before the test gives up and shows the log.
  for (int tries = 0; tries < 250 && !connected; ++tries) {
    connected = s.Connect("127.0.0.1", port.c_str());
    if (!connected) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_TRUE(connected) << Slurp(LogPath("storescp"));
  ASSERT_EQ(s.AcceptedContexts.GetSize(), 1u);
  EXPECT_TRUE(s.AcceptedContexts.Get(0).TrnSyntax.UIDValue == "1.2.840.10008.1.2");

  DICOMCommandObject echo;
  // A C-ECHO-RQ in ascending tag order: command field 0x0030, message ID 1, and 0x0101 for no data
  // set, so the peer waits for nothing more after the command. The ID must return in (0000,0120)
  // of the response.
  PushText(echo, 0x0002, Verification);
  PushUInt16(echo, 0x0100, 0x0030);
  PushUInt16(echo, 0x0110, 1);
  PushUInt16(echo, 0x0800, 0x0101);
  ASSERT_TRUE(s.Write(&echo, UID(Verification)));
  DICOMCommandObject response;
  ASSERT_TRUE(s.Read(&response));
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0100), 0x8030);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0120), 1);
  // Presence is checked apart from the value, because success is 0 and should rest on a status
  // that really arrived.
  EXPECT_NE(response.FindVR(0x0000, 0x0900), nullptr);
  EXPECT_EQ(response.GetUInt16(0x0000, 0x0900), 0);

  EXPECT_TRUE(s.Close());
  // Type 0x06 is A-RELEASE-RP: the peer answered the release and did not just drop the connection.
  EXPECT_EQ(s.ReleaseReply().PDUType, 0x06);
}

TEST(Peer, EchoscuIsAcceptedWithImplicitLittleEndian) {
  if (!HaveTool("/usr/bin/echoscu")) GTEST_SKIP() << "echoscu not installed";
  std::string port = net::FreePort();
  // The acceptor needs a thread of its own, as Listen blocks until echoscu connects. It reports
  // the first step that failed as text, which the main thread compares with "served".
  auto acceptor = std::async(std::launch::async, [&] {
    PDU_Service a;
    a.GetSocket().TimeOut = 10;
    if (!a.Listen(port.c_str())) return std::string("listen failed");
    DICOMCommandObject request;
    if (!a.Read(&request)) return std::string("no request");
    DICOMCommandObject response;
    PushText(response, 0x0002, Verification);
    PushUInt16(response, 0x0100, 0x8030);
    PushUInt16(response, 0x0120, request.GetUInt16(0x0000, 0x0110));
    PushUInt16(response, 0x0800, 0x0101);
    PushUInt16(response, 0x0900, 0x0000);
    if (!a.Write(&response, UID(Verification))) return std::string("no response written");
    // Leaving the scope without this read would drop the connection under echoscu's release and
    // could spoil its exit status.
    DICOMCommandObject none;
    a.Read(&none);  // the release request, answered
    // echoscu always sends the version name: its user information decodes
    // as before, nothing skipped
    UserInformation& info = a.Request().UserInfo;
    if (info.ImpClass.UIDValue.Length == 0 || info.ImpVersion.UIDValue.Length == 0) return std::string("no class or version");
    if (info.MaxLength.MaximumLength == 0) return std::string("no maximum length");
    if (info.UnparsedLength != 0) return "skipped " + std::to_string(info.UnparsedLength) + " bytes";
    return std::string("served");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // echoscu has no retry; give Listen a moment
  Child scu({"/usr/bin/echoscu", "-d", "-to", "10", "127.0.0.1", port}, LogPath("echoscu"));
  ASSERT_GT(scu.Pid, 0);
  int status = scu.Wait(15000);
  // If echoscu dies before connecting, Listen still sits in accept, and the destructor of a
  // std::async future blocks until its thread ends. Connecting and closing at once gives Listen a
  // peer, so that the thread can finish.
  if (acceptor.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    int poke = socket(AF_INET, SOCK_STREAM, 0);  // frees an acceptor still waiting to accept
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(poke, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(poke);
  }
  // get would block without limit, so readiness is asserted first. 20 seconds leave the acceptor
  // time for its 10 second socket timeout.
  ASSERT_EQ(acceptor.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::string log = Slurp(LogPath("echoscu"));
  EXPECT_EQ(acceptor.get(), "served") << log;
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("Association Accepted"), std::string::npos) << log;
  EXPECT_NE(log.find("Accepted Transfer Syntax: =LittleEndianImplicit"), std::string::npos) << log;
  EXPECT_NE(log.find("Received Echo Response (Success)"), std::string::npos) << log;
}

// storescu with a user identity sub-item (which this library does not
// negotiate) is accepted as if the sub-item were absent, and its store goes
// through.
TEST(Peer, StorescuWithUserIdentityIsAccepted) {
  if (!HaveTool("/usr/bin/storescu") || !HaveTool("/usr/bin/dump2dcm")) GTEST_SKIP() << "DCMTK not installed";
  const char SecondaryCapture[] = "1.2.840.10008.5.1.4.1.1.7";
  std::string dump = LogPath("identity_dump.txt"), file = LogPath("identity.dcm");
  {
    std::ofstream out(dump);
    out << "(0008,0016) UI [" << SecondaryCapture << "]\n(0008,0018) UI [1.2.3.4.5.6]\n(0010,0020) LO [12345]\n";
  }
  Child make({"/usr/bin/dump2dcm", dump, file}, LogPath("dump2dcm"));
  ASSERT_EQ(make.Wait(10000), 0) << Slurp(LogPath("dump2dcm"));

  std::string port = net::FreePort();
  auto acceptor = std::async(std::launch::async, [&] {
    PDU_Service a;
    a.GetSocket().TimeOut = 10;
    if (!a.Listen(port.c_str())) return std::string("listen failed");
    // A non-zero UnparsedLength is the trace of the sub-item that was skipped; the echoscu test
    // expects 0 in the same field.
    UserInformation& info = a.Request().UserInfo;
    if (info.UnparsedLength == 0) return std::string("no user identity seen");
    if (info.ImpVersion.UIDValue.Length == 0) return std::string("version name lost");
    DICOMCommandObject request;
    DICOMDataObject data;
    // A store arrives as two messages, the command and then the data set, and must be read in that
    // order.
    if (!a.Read(&request) || !a.Read(&data)) return std::string("no store");
    VR* uid = request.FindVR(0x0000, 0x0002);
    VR* instance = request.FindVR(0x0000, 0x1000);
    if (!uid || !instance) return std::string("store without UIDs");
    // Length bounds the copy, as the value need not end in a terminator. UIDs are padded to an
    // even length on the wire: the 25 characters of SecondaryCapture come as 26, and the loop
    // below takes the pad off before the UID is sent back or used to choose the context.
    std::string sopClass(static_cast<char*>(uid->Data), uid->Length);
    while (!sopClass.empty() && (sopClass.back() == 0 || sopClass.back() == ' ')) sopClass.pop_back();
    std::string sopInstance(static_cast<char*>(instance->Data), instance->Length);
    while (!sopInstance.empty() && (sopInstance.back() == 0 || sopInstance.back() == ' ')) sopInstance.pop_back();
    DICOMCommandObject response;
    PushText(response, 0x0002, sopClass.c_str());
    PushUInt16(response, 0x0100, 0x8001);
    PushUInt16(response, 0x0120, request.GetUInt16(0x0000, 0x0110));
    PushUInt16(response, 0x0800, 0x0101);
    PushUInt16(response, 0x0900, 0x0000);
    PushText(response, 0x1000, sopInstance.c_str());
    if (!a.Write(&response, UID(sopClass.c_str()))) return std::string("no response written");
    DICOMCommandObject none;
    a.Read(&none);  // the release request, answered
    return std::string("served");
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));  // storescu has no retry; give Listen a moment
  // The -usr option is what makes storescu send the user identity sub-item.
  Child scu({"/usr/bin/storescu", "-d", "-to", "10", "-usr", "alice", "127.0.0.1", port, file}, LogPath("storescu"));
  ASSERT_GT(scu.Pid, 0);
  int status = scu.Wait(15000);
  if (acceptor.wait_for(std::chrono::seconds(1)) != std::future_status::ready) {
    int poke = socket(AF_INET, SOCK_STREAM, 0);  // frees an acceptor still waiting to accept
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connect(poke, reinterpret_cast<sockaddr*>(&a), sizeof a);
    close(poke);
  }
  ASSERT_EQ(acceptor.wait_for(std::chrono::seconds(20)), std::future_status::ready);
  std::string log = Slurp(LogPath("storescu"));
  EXPECT_EQ(acceptor.get(), "served") << log;
  EXPECT_EQ(status, 0) << log;
  EXPECT_NE(log.find("Association Accepted"), std::string::npos) << log;
  EXPECT_NE(log.find("Requested User Identity Negotiation"), std::string::npos) << log;
}
