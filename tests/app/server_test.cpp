// The three server modes against a scripted client on 127.0.0.1: the echo
// response built from the request, C-STORE responses on the data set's
// context, what ends an association, and looping over misbehaving peers.
#include <gtest/gtest.h>
#include <pthread.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>

#include <future>
#include <regex>
#include <string>

#include "app/EchoServer.h"
#include "app/Settings.h"
#include "app/StoreEchoServer.h"
#include "app/StoreHandler.h"
#include "app/StoreServer.h"
#include "model/DICOMObject.h"
#include "net/Socket.h"
#include "tests/app/ScriptedClient.h"
#include "tests/ul/NetFixture.h"

using namespace peer;

namespace {

const std::string Verification = "1.2.840.10008.1.1";
const std::string Find = "1.2.840.10008.5.1.4.1.2.2.1";
const std::string SecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
const std::string CT = "1.2.840.10008.5.1.4.1.1.2";

std::string Command(const std::string& sopClass, uint16_t field, uint16_t messageID, uint16_t dataSetType) {
  return Group(0x0000, {Elem(0x0000, 0x0002, sopClass), US(0x0000, 0x0100, field), US(0x0000, 0x0110, messageID),
                        US(0x0000, 0x0800, dataSetType)});
}
std::string Echo(uint16_t messageID) { return Command(Verification, 0x0030, messageID, 0x0101); }
std::string FindRQ(uint16_t messageID) { return Command(Find, 0x0020, messageID, 0x0102); }
std::string StoreRQ(const std::string& sopClass, uint16_t messageID) {
  return Group(0x0000, {Elem(0x0000, 0x0002, sopClass), US(0x0000, 0x0100, 0x0001), US(0x0000, 0x0110, messageID),
                        US(0x0000, 0x0700, 0), US(0x0000, 0x0800, 0x0102), Elem(0x0000, 0x1000, "1.2.3.4")});
}
std::string Image(const std::string& sopClass) {
  return Group(0x0008, {Elem(0x0008, 0x0016, sopClass), Elem(0x0008, 0x0018, "1.2.3.4")}) +
         Elem(0x7FE0, 0x0010, std::string(9000, 'p'));
}

std::string EchoRSP(const std::string& sopClass, uint16_t answered, uint16_t dataSetType = 0x0101) {
  return Group(0x0000, {Elem(0x0000, 0x0002, sopClass), US(0x0000, 0x0100, 0x8030), US(0x0000, 0x0120, answered),
                        US(0x0000, 0x0800, dataSetType), US(0x0000, 0x0900, 0)});
}
std::string StoreRSP(uint16_t messageID) {
  return Group(0x0000, {US(0x0000, 0x0100, 0x8001), US(0x0000, 0x0110, messageID), US(0x0000, 0x0120, messageID),
                        US(0x0000, 0x0200, 0), US(0x0000, 0x0300, 0), US(0x0000, 0x0700, 0),
                        US(0x0000, 0x0800, 0x0101), US(0x0000, 0x0900, 0)});
}

const std::vector<Proposal> Proposals = {{1, Verification}, {3, Find}, {5, SecondaryCapture}, {7, CT}};

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ResetSettings();
    Port = net::FreePort();
    SetSetting(ListenPort, sizeof ListenPort, Port.c_str());
  }
  void TearDown() override { ResetSettings(); }
  std::string Port;
};

// The echo server answers any first request with a C-ECHO response built
// from it, lists the request's elements and releases the association.
TEST_F(ServerTest, EchoServerAnswersAnyRequestWithAnEchoResponse) {
  struct Case {
    const char* name;
    std::string request;
    std::string response;
    const char* objects;
  } cases[] = {
      {"C-ECHO", Echo(7), EchoRSP(Verification, 7),
       "Object: (0000, 0000), 4 Length\nObject: (0000, 0002), 18 Length\nObject: (0000, 0100), 2 Length\n"
       "Object: (0000, 0110), 2 Length\nObject: (0000, 0800), 2 Length\n"
       "Object: (0002, 0000), 4 Length\nObject: (0002, 0010), 17 Length\n"},
      {"C-FIND", FindRQ(9), EchoRSP(Find, 9, 0x0102),
       "Object: (0000, 0000), 4 Length\nObject: (0000, 0002), 28 Length\nObject: (0000, 0100), 2 Length\n"
       "Object: (0000, 0110), 2 Length\nObject: (0000, 0800), 2 Length\n"
       "Object: (0002, 0000), 4 Length\nObject: (0002, 0010), 17 Length\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Output output;
    std::thread server([&] { output = RunCaptured(EchoServer); });
    Client client(Port);
    ASSERT_TRUE(client.Associate(Proposals));
    ASSERT_TRUE(client.Peer.SendCommand(c.name[2] == 'E' ? 1 : 3, c.request));
    Message answer;
    ASSERT_TRUE(client.Peer.Receive(answer));
    EXPECT_EQ(answer.Bytes, c.response);
    EXPECT_EQ(answer.Context, 1) << "always on the verification context";
    EXPECT_EQ(answer.Control, 0x03);
    EXPECT_EQ(client.NextType(), 0x05) << "the server releases right after its answer";
    client.Peer.Send(PDU(0x06, std::string(4, '\0')));
    server.join();
    EXPECT_EQ(output.Result, 1);
    EXPECT_EQ(output.Err, c.objects);
    printf("%s", output.Out.c_str());  // failures seen while the server's output was captured
  }
}

// Whatever the previous peer did, the looping echo server goes on; only a
// port it cannot listen on ends it.
TEST_F(ServerTest, EchoServerGoesOnAfterAFailedHandshakeButNotWithoutAPort) {
  auto served = std::async(std::launch::async, [] { return RunCaptured(EchoServer).Result; });
  { Client closing(Port); }  // connects and closes at once
  EXPECT_EQ(served.get(), 1);

  served = std::async(std::launch::async, [] { return RunCaptured(EchoServer).Result; });
  {
    Client refused(Port);  // proposes only a transfer syntax the acceptor refuses
    refused.Peer.Send(AssociateRQ({{1, Verification}}, "1.2.840.10008.1.2.1"));
    refused.NextType();
  }
  EXPECT_EQ(served.get(), 1);

  served = std::async(std::launch::async, [] { return RunCaptured(EchoServer).Result; });
  {
    Client garbage(Port);  // a request that does not decode
    garbage.Peer.Send(PDU(0x01, std::string(80, '\xff')));
    garbage.NextType();
  }
  EXPECT_EQ(served.get(), 1);

  uint16_t taken = 0;
  int holder = net::ListenAnyPort(taken);
  SetSetting(ListenPort, sizeof ListenPort, std::to_string(taken).c_str());
  EXPECT_EQ(RunCaptured(EchoServer).Result, 0);
  SetSetting(ListenPort, sizeof ListenPort, "no-such-port");
  EXPECT_EQ(RunCaptured(EchoServer).Result, 0);
  ::close(holder);
}

// A peer that associates and then sends nothing gets nothing once the receive
// times out: no C-ECHO response built from an empty request, no release.
TEST_F(ServerTest, EchoServerSendsNothingAfterAReceiveThatTimedOut) {
  struct ShortTimeOut {
    ShortTimeOut() { Socket::DefaultTimeOut = 1; }
    ~ShortTimeOut() { Socket::DefaultTimeOut = 300; }
  } shortTimeOut;
  Output output;
  std::thread server([&] { output = RunCaptured(EchoServer); });
  [&] {
    Client client(Port);
    ASSERT_TRUE(client.Associate(Proposals));
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(client.NextType(), 0) << "the connection closes without a PDU";
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8)) << "closed, not silent";
  }();
  server.join();
  EXPECT_EQ(output.Result, 1);
  EXPECT_TRUE(std::regex_match(output.Err, std::regex("dicom: association from 127\\.0\\.0\\.1 port [0-9]+ \\(CLIENT calling SERVER\\): "
                                       "no answer within 1 s \\(waiting for a request\\)\n")))
      << output.Err << ": the time-out told once, and no request elements to list";
}

// C-STORE requests are answered on the context of the data set's SOP class
// until anything else arrives; a C-ECHO ends the association unanswered.
TEST_F(ServerTest, StoreServerAnswersStoresUntilAnotherRequest) {
  for (int handler : {0, 1}) {
    SCOPED_TRACE(handler ? "with discard threads" : "without");
    StoreHandlerEnabled = handler;
    Output output;
    std::thread server([&] { output = RunCaptured(StoreServer); });
    Client client(Port);
    ASSERT_TRUE(client.Associate(Proposals));
    struct Store {
      std::string sopClass;
      uint8_t sentOn, answeredOn;
      uint16_t messageID;
    } stores[] = {{SecondaryCapture, 1, 5, 3}, {CT, 5, 7, 11}};
    for (const Store& s : stores) {
      ASSERT_TRUE(client.Peer.SendCommand(s.sentOn, StoreRQ(s.sopClass, s.messageID)));
      ASSERT_TRUE(client.Peer.SendData(s.sentOn, Image(s.sopClass)));
      Message answer;
      ASSERT_TRUE(client.Peer.Receive(answer));
      EXPECT_EQ(answer.Bytes, StoreRSP(s.messageID));
      EXPECT_EQ(answer.Context, s.answeredOn) << "the context of the data set's SOP class";
    }
    ASSERT_TRUE(client.Peer.SendCommand(1, Echo(5)));
    EXPECT_EQ(client.NextType(), 0x05) << "no answer: the association ends";
    client.Peer.Send(PDU(0x06, std::string(4, '\0')));
    server.join();
    EXPECT_EQ(output.Result, 0);
    EXPECT_EQ(output.Err, "");
  }
}

TEST_F(ServerTest, StoreServerEndsWithTheReleaseAndReportsAPortItCannotUse) {
  std::thread server([] { EXPECT_EQ(RunCaptured(StoreServer).Result, 0); });
  {
    Client client(Port);
    ASSERT_TRUE(client.Associate(Proposals));
    EXPECT_TRUE(client.Release());
  }
  server.join();

  uint16_t taken = 0;
  int holder = net::ListenAnyPort(taken);
  SetSetting(ListenPort, sizeof ListenPort, std::to_string(taken).c_str());
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(RunCaptured(StoreServer).Result, 1);
  // Called again for ever by the looping mode: the pause keeps that from spinning.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
  ::close(holder);
}

// A sender that pads the SOP class with a blank (command and data set alike)
// still gets its response on the context proposed for the unpadded UID.
TEST_F(ServerTest, StoreServersAnswerASOPClassPaddedWithABlankOrNul) {
  struct Case {
    const char* name;
    int (*server)();
    std::string pad;
  } cases[] = {{"-ss, blank", StoreServer, " "},
               {"-ss, NUL", StoreServer, std::string(1, '\0')},
               {"-sc, blank", StoreEchoServer, " "},
               {"-sc, NUL", StoreEchoServer, std::string(1, '\0')}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Port = net::FreePort();
    SetSetting(ListenPort, sizeof ListenPort, Port.c_str());
    std::thread server([&] { RunCaptured(c.server); });
    [&] {  // the client closes before the join, answered or not
      Client client(Port);
      ASSERT_TRUE(client.Associate(Proposals));
      const std::string padded = SecondaryCapture + c.pad;  // 26 bytes: no further pad
      ASSERT_TRUE(client.Peer.SendCommand(5, StoreRQ(padded, 13)));
      ASSERT_TRUE(client.Peer.SendData(5, Image(padded)));
      Message answer;
      ASSERT_TRUE(client.Peer.Receive(answer)) << "no response";
      EXPECT_EQ(answer.Bytes, StoreRSP(13));
      EXPECT_EQ(answer.Context, 5);
      EXPECT_TRUE(client.Release());
    }();
    server.join();
  }
}

// Store-and-echo: C-ECHO and C-STORE answered, anything else ignored with
// the next request still served.
TEST_F(ServerTest, StoreEchoServerIgnoresOtherRequests) {
  Output output;
  std::thread server([&] { output = RunCaptured(StoreEchoServer); });
  {  // closed before the join: the server's own release waits for an answer
    Client client(Port);
    ASSERT_TRUE(client.Associate(Proposals));
    ASSERT_TRUE(client.Peer.SendCommand(3, FindRQ(2)));
    ASSERT_TRUE(client.Peer.SendCommand(1, Echo(4)));
    Message answer;
    ASSERT_TRUE(client.Peer.Receive(answer));
    EXPECT_EQ(answer.Bytes, EchoRSP(Verification, 4)) << "the C-FIND got no answer";
    ASSERT_TRUE(client.Peer.SendCommand(5, StoreRQ(SecondaryCapture, 6)));
    ASSERT_TRUE(client.Peer.SendData(5, Image(SecondaryCapture)));
    ASSERT_TRUE(client.Peer.Receive(answer));
    EXPECT_EQ(answer.Bytes, StoreRSP(6));
    EXPECT_EQ(answer.Context, 5);
    // A data set without a SOP class is answered on the context used last.
    ASSERT_TRUE(client.Peer.SendCommand(5, StoreRQ(SecondaryCapture, 8)));
    ASSERT_TRUE(client.Peer.SendData(5, Elem(0x0010, 0x0010, "NAME")));
    ASSERT_TRUE(client.Peer.Receive(answer));
    EXPECT_EQ(answer.Bytes, StoreRSP(8));
    EXPECT_EQ(answer.Context, 5);
    EXPECT_TRUE(client.Release());
  }
  server.join();
  EXPECT_EQ(output.Result, 0);
  EXPECT_EQ(output.Err, "") << "no Object: lines in this mode";
}

// The looping store-and-echo server in a child process, stopped by its PID:
// association after association, whatever the one before did.
TEST_F(ServerTest, StoreEchoListenerServesAssociationAfterAssociation) {
  fflush(stdout);
  pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    int devnull = ::open("/dev/null", O_WRONLY);
    dup2(devnull, 1);
    dup2(devnull, 2);
    _exit(StoreEchoListener());
  }
  auto echo = [&](Client& client, uint16_t id) {
    Message answer;
    return client.Peer.SendCommand(1, Echo(id)) && client.Peer.Receive(answer) && answer.Bytes == EchoRSP(Verification, id);
  };
  {
    Client released(Port);
    ASSERT_TRUE(released.Associate(Proposals));
    EXPECT_TRUE(echo(released, 1));
    EXPECT_TRUE(released.Release());
  }
  { Client vanished(Port); }
  {
    Client garbage(Port);
    garbage.Peer.Send(std::string(64, '\x09'));
  }
  {
    Client aborted(Port);
    ASSERT_TRUE(aborted.Associate(Proposals));
    ASSERT_TRUE(aborted.Peer.SendCommand(5, StoreRQ(SecondaryCapture, 3)));
    aborted.Peer.Send(PDU(0x07, std::string(4, '\0')));  // abort instead of the data set
  }
  {
    Client last(Port);
    ASSERT_TRUE(last.Associate(Proposals));
    EXPECT_TRUE(echo(last, 9));
    ASSERT_TRUE(last.Peer.SendCommand(5, StoreRQ(SecondaryCapture, 10)));
    ASSERT_TRUE(last.Peer.SendData(5, Image(SecondaryCapture)));
    Message answer;
    ASSERT_TRUE(last.Peer.Receive(answer));
    EXPECT_EQ(answer.Bytes, StoreRSP(10));
    EXPECT_TRUE(last.Release());
  }
  int status = 0;
  EXPECT_EQ(waitpid(child, &status, WNOHANG), 0) << "still listening";
  kill(child, SIGKILL);
  waitpid(child, &status, 0);
}

// A data set nested as deep as the codecs go is destroyed on the thread's
// 32768-byte stack; a thread that cannot be made still disposes of it.
TEST(DiscardDataSet, DeepDataSetOnTheSmallStackAndNoThread) {
  auto* top = new DICOMDataObject;
  DICOMObject* at = top;
  for (int depth = 0; depth < 80; ++depth) {
    at->Push(new VR(0x0040, 0xA730, 0, false));
    auto* item = new DICOMDataObject;
    item->Push(new VR(0x0010, 0x0010, 4, true));
    at->PushSequenceItem(item);
    at = item;
  }
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 32768);
  pthread_t thread;
  ASSERT_EQ(pthread_create(&thread, &attributes, DiscardDataSet, top), 0);
  pthread_attr_destroy(&attributes);
  void* result = nullptr;
  pthread_join(thread, &result);
  EXPECT_EQ(result, reinterpret_cast<void*>(1));

  auto* lost = new DICOMDataObject;
  lost->Push(new VR(0x0010, 0x0010, 4, true));
  EXPECT_FALSE(StartDiscardThread(lost, 1)) << "no such stack; the leak check sees whether it was destroyed";
  EXPECT_TRUE(StartDiscardThread(new DICOMDataObject));
}

}  // namespace
