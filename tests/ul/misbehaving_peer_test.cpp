// Misbehaving peers on 127.0.0.1 against both sides of an association, with a
// one-second time-out: every wait on a peer costs one time-out, nothing is
// sent back where no association stood, and the same service (and listener)
// then serves a well-formed peer. The rows of a table run side by side.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <limits>
#include <string>
#include <thread>

#include "model/ReportError.h"
#include "tests/ul/NetFixture.h"
#include "tests/ul/PduFixture.h"

using namespace pdu;

namespace {

using Clock = std::chrono::steady_clock;

const std::string Verification = "1.2.840.10008.1.1";
const std::string Implicit = "1.2.840.10008.1.2";
const std::string AppContext = "1.2.840.10008.3.1.1.1";
const std::string ClassUID = "1.2.3.4.5.6.7.8.9.10";
const std::string Version = "1.00.0/WIN32";
const Bytes ReleaseRQ = {0x05, 0, 0, 0, 0, 4, 0, 0, 0, 0};
const Bytes ReleaseRP = {0x06, 0, 0, 0, 0, 4, 0, 0, 0, 0};
const Bytes AbortBytes = {0x07, 0, 0, 0, 0, 4, 0, 0, 0, 1};
// The service provider's A-ABORT (source 2) with a reason.
Bytes ProviderAbort(uint8_t reason) { return {0x07, 0, 0, 0, 0, 4, 0, 0, 2, reason}; }
constexpr std::size_t Everything = std::numeric_limits<std::size_t>::max();

void Quiet(int, const char*, int) {}

// Counts the waits a service sits out: receives and sends that failed after
// about a whole time-out. Failures that come at once are no waits.
class CountingService : public PDU_Service {
 public:
  int ReceiveWaits = 0;
  int SendWaits = 0;
  CountingService() { GetSocket().TimeOut = 1; }
  int Waits() const { return ReceiveWaits + SendWaits; }
  int ReadRaw(char* data, uint32_t max) override {
    auto start = Clock::now();
    int n = PDU_Service::ReadRaw(data, max);
    if (n < 0 && Clock::now() - start >= std::chrono::milliseconds(800)) ++ReceiveWaits;
    return n;
  }
  int WriteRaw(const char* data, uint32_t count) override {
    auto start = Clock::now();
    int n = PDU_Service::WriteRaw(data, count);
    if (Clock::now() - start >= std::chrono::milliseconds(800)) ++SendWaits;
    return n;
  }
};

Bytes Request(const Bytes& userInfo = UserInfo(16384, ClassUID, Version)) {
  return PDU(0x01, Cat({AssociateHeader("SCP", "SCU"), UidItem(0x10, AppContext), Context(1, Verification, {Implicit}),
                        userInfo}));
}

// The identifier of the first context a request proposes.
uint8_t ProposedId(const Bytes& rq) {
  std::size_t at = 74;
  while (at + 4 < rq.size() && rq[at] != 0x20) at += 4 + (std::size_t(rq[at + 2]) << 8 | rq[at + 3]);
  return at + 4 < rq.size() ? rq[at + 4] : 0;
}

Bytes Acceptance(uint8_t id) {
  return PDU(0x02, Cat({AssociateHeader("SCP", "SCU"), UidItem(0x10, AppContext), Accept(id, 0, Implicit),
                        UserInfo(16384, ClassUID, Version)}));
}

// A C-ECHO-RQ command in one P-DATA-TF on context id.
Bytes EchoRequest(uint8_t id, uint16_t messageId) {
  Bytes uid = Cat({Text(Verification), {0}});
  auto us = [](uint16_t element, uint16_t value) {
    return Bytes{0x00, 0x00, uint8_t(element), uint8_t(element >> 8), 2, 0, 0, 0, uint8_t(value), uint8_t(value >> 8)};
  };
  Bytes command = Cat({{0x00, 0x00, 0x02, 0x00, uint8_t(uid.size()), 0, 0, 0}, uid, us(0x0100, 0x0030),
                       us(0x0110, messageId), us(0x0800, 0x0101)});
  Bytes pdv = Cat({U32(uint32_t(command.size() + 2)), {id, 0x03}, command});
  return PDU(0x04, pdv);
}

// An associate PDU whose header claims 2 MB; only its fixed part follows.
Bytes Oversized(uint8_t type) {
  Bytes bytes = PDU(type, AssociateHeader("SCP", "SCU"));
  bytes[2] = 0x00;
  bytes[3] = 0x20;
  return bytes;
}

Bytes Head(const Bytes& bytes, std::size_t n) { return Bytes(bytes.begin(), bytes.begin() + long(n)); }

int ConnectTo(const std::string& port, int waitMs = 5000) {
  auto end = Clock::now() + std::chrono::milliseconds(waitMs);
  while (Clock::now() < end) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(uint16_t(std::stoi(port)));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return -1;
}

// A raw peer on a thread: runs its script on a connection, then records
// whatever the service sends until it closes (bounded).
class RawPeer {
 public:
  using Script = std::function<void(int fd, Bytes& received)>;
  Bytes Received;
  bool Ran = false;
  /// From the end of the script to the service's close (or the bounded wait's end).
  Clock::duration ClosedAfter{};

  /// Connects to port as a requester.
  RawPeer(const std::string& port, Script script) {
    Thread = std::thread([this, port, script] {
      int fd = ConnectTo(port);
      if (fd < 0) return;
      Finish(fd, script);
    });
  }
  /// Listens on a port of its own as an acceptor and takes one connection.
  explicit RawPeer(Script script) {
    Listener = net::ListenAnyPort(Port);
    Thread = std::thread([this, script] {
      pollfd p{Listener, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      int fd = accept(Listener, nullptr, nullptr);
      if (fd >= 0) Finish(fd, script);
    });
  }
  ~RawPeer() {
    Join();
    if (Listener >= 0) close(Listener);
  }
  void Join() {
    if (Thread.joinable()) Thread.join();
  }
  std::string PortText() const { return std::to_string(Port); }

 private:
  void Finish(int fd, const Script& script) {
    script(fd, Received);
    auto sent = Clock::now();
    Bytes rest = net::ReadFor(fd, Everything, 6000);
    ClosedAfter = Clock::now() - sent;
    Received.insert(Received.end(), rest.begin(), rest.end());
    Ran = true;
    close(fd);
  }
  std::thread Thread;
  int Listener = -1;
  uint16_t Port = 0;
};

// A requester that associates, echoes once and releases.
void WellFormedRequester(int fd, Bytes& received) {
  net::SendAll(fd, Request());
  Bytes ac = net::ReadPDU(fd);
  received.insert(received.end(), ac.begin(), ac.end());
  net::SendAll(fd, EchoRequest(1, 9));
  net::SendAll(fd, ReleaseRQ);
}

// An acceptor that accepts the proposal and answers the release.
void WellFormedAcceptor(int fd, Bytes& received) {
  Bytes rq = net::ReadPDU(fd);
  net::SendAll(fd, Acceptance(ProposedId(rq)));
  Bytes release = net::ReadFor(fd, 10, 5000);
  received.insert(received.end(), release.begin(), release.end());
  net::SendAll(fd, ReleaseRP);
}

// The servers' way of listening: a Socket of their own, each connection
// handed to a service.
struct Listener {
  Socket Sock;
  std::string Port = net::FreePort();
  Listener() { Sock.Listen(Port.c_str()); }
  int Take() {
    if (!Sock.Accept()) return -1;
    int handle = Sock.DataSocket;
    Sock.DataSocket = 0;
    Sock.Connected = 0;
    return handle;
  }
};

// What an acceptor row saw.
struct Seen {
  int waits = -1;
  bool handshake = false;
  Bytes back;         // sent by the service (after its acceptance where one stood)
  Bytes firstAnswer;  // the acceptance of an association that stood
  bool served = false;
  Bytes servedBack;
  Clock::duration closedAfter{};
};

struct AcceptorRow {
  const char* name;
  bool viaListen;       // PDU_Service::Listen rather than a listener and AdoptConnection
  bool associateFirst;  // the peer misbehaves once the association stands
  Bytes misbehaviour;   // what the peer sends before it falls silent
  int waits;
  Bytes back;
  bool hangUp = false;  // the peer then closes its side
};

// After a misbehaving peer, the same service serves a well-formed one: its
// echo arrives and its release is answered, with no release of our own.
void ServeWellFormed(CountingService& s, Listener& listener, bool viaListen, Seen& seen) {
  std::string port = viaListen ? net::FreePort() : listener.Port;
  RawPeer good(port, WellFormedRequester);
  bool associated = viaListen ? s.Listen(port.c_str()) : s.AdoptConnection(listener.Take());
  DICOMCommandObject echo;
  bool read = associated && s.Read(&echo);
  DICOMCommandObject none;
  bool released = read && !s.Read(&none) && s.IsFinished();
  s.Close();
  good.Join();
  seen.served = released && echo.GetUInt16(0x0000, 0x0110) == 9;
  seen.servedBack = good.Received;
}

Seen RunAcceptor(const AcceptorRow& row) {
  Seen seen;
  CountingService s;
  Listener listener;
  std::string port = row.viaListen ? net::FreePort() : listener.Port;
  RawPeer peer(port, [&row](int fd, Bytes& received) {
    if (row.associateFirst) {
      net::SendAll(fd, Request());
      Bytes ac = net::ReadPDU(fd);
      received.insert(received.end(), ac.begin(), ac.end());
    }
    net::SendAll(fd, row.misbehaviour);
    if (row.hangUp) shutdown(fd, SHUT_WR);
  });
  seen.handshake = row.viaListen ? s.Listen(port.c_str()) : s.AdoptConnection(listener.Take());
  if (seen.handshake) {
    DICOMCommandObject command;
    s.Read(&command);
  }
  s.Close();
  seen.waits = s.Waits();
  peer.Join();
  seen.back = peer.Received;
  seen.closedAfter = peer.ClosedAfter;
  if (row.associateFirst && seen.back.size() >= 6) {
    std::size_t n = 6 + (std::size_t(seen.back[2]) << 24 | std::size_t(seen.back[3]) << 16 |
                         std::size_t(seen.back[4]) << 8 | seen.back[5]);
    seen.firstAnswer = Head(seen.back, std::min(n, seen.back.size()));
    seen.back.erase(seen.back.begin(), seen.back.begin() + long(seen.firstAnswer.size()));
  }
  ServeWellFormed(s, listener, row.viaListen, seen);
  return seen;
}

struct RequesterRow {
  const char* name;
  enum Stage { Handshake, Associated, Releasing } stage;
  Bytes misbehaviour;  // what the acceptor sends at that stage before it falls silent
  int waits;
  Bytes back;  // what the service sends after its request (after the release request when releasing)
};

struct RequesterSeen {
  int waits = -1;
  bool connected = false;
  Bytes back;
  bool served = false;
  Bytes servedBack;
};

RequesterSeen RunRequester(const RequesterRow& row) {
  RequesterSeen seen;
  RawPeer peer([&row](int fd, Bytes& received) {
    Bytes rq = net::ReadPDU(fd);
    if (row.stage != RequesterRow::Handshake) net::SendAll(fd, Acceptance(ProposedId(rq)));
    if (row.stage == RequesterRow::Releasing) {
      Bytes release = net::ReadFor(fd, 10, 5000);
      received.insert(received.end(), release.begin(), release.end());
    }
    net::SendAll(fd, row.misbehaviour);
  });
  CountingService s;
  s.SetLocalTitle("SCU");
  s.SetRemoteTitle("SCP");
  s.SetApplicationContext(UID(AppContext.c_str()));
  s.AddAbstractSyntax(UID(Verification.c_str()));
  seen.connected = s.Connect("127.0.0.1", peer.PortText().c_str());
  if (seen.connected && row.stage == RequesterRow::Associated) {
    DICOMCommandObject response;
    s.Read(&response);
  }
  s.Close();
  seen.waits = s.Waits();
  peer.Join();
  seen.back = peer.Received;

  RawPeer good(WellFormedAcceptor);
  bool connected = s.Connect("127.0.0.1", good.PortText().c_str());
  s.Close();
  good.Join();
  seen.served = connected && s.ReleaseReply().PDUType == 0x06;
  seen.servedBack = good.Received;
  return seen;
}

void PushUInt16(DICOMObject& o, uint16_t element, uint16_t value) {
  VR* vr = new VR(0x0000, element, 2, true);
  static_cast<uint8_t*>(vr->Data)[0] = uint8_t(value);
  static_cast<uint8_t*>(vr->Data)[1] = uint8_t(value >> 8);
  o.Push(vr);
}

void SmallBuffers(int fd) {
  int small = 4096;
  setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
  setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
}

struct QuietReports {
  QuietReports() { ErrorHandler = Quiet; }
  ~QuietReports() { ErrorHandler = nullptr; }
};

}  // namespace

TEST(MisbehavingPeer, AcceptorWaitsOnceAndServesTheNextPeer) {
  QuietReports quiet;
  const Bytes rq = Request();
  const Bytes pdata = Cat({{0x04, 0}, U32(100), U32(96), {1, 0x03}, Bytes(10, 0)});
  const AcceptorRow rows[] = {
      {"connects and sends nothing", false, false, {}, 1, {}},
      {"connects and sends nothing (Listen)", true, false, {}, 1, {}},
      {"sends one byte, then nothing", false, false, {0x01}, 1, {}},
      {"sends one byte, then nothing (Listen)", true, false, {0x01}, 1, {}},
      {"half an A-ASSOCIATE-RQ", false, false, Head(rq, 40), 1, {}},
      {"fixed part of the request without its items (Listen)", true, false, Head(rq, 74), 1, {}},
      {"A-ASSOCIATE-RQ claiming 2 MB", false, false, Oversized(0x01), 0, {}},
      {"A-ASSOCIATE-RQ claiming 2 MB (Listen)", true, false, Oversized(0x01), 0, {}},
      {"lone 0x05 in the association", false, true, {0x05}, 1, {}},
      {"half an A-RELEASE-RQ (Listen)", true, true, Head(ReleaseRQ, 5), 1, {}},
      {"half a P-DATA-TF", false, true, pdata, 1, {}},
      {"silence when a request is due", false, true, {}, 1, {}},
      {"A-RELEASE-RQ, answered, and no release of our own", false, true, ReleaseRQ, 0, ReleaseRP},
      {"A-ABORT", true, true, AbortBytes, 0, {}},
      {"A-ASSOCIATE-RQ claiming 2 MB in the association", false, true, Oversized(0x01), 0, ProviderAbort(2)},
      {"connects and hangs up", false, false, {}, 0, {}, true},
      {"hangs up in the association", true, true, {}, 0, {}, true},
      {"hangs up inside a P-DATA-TF", false, true, pdata, 0, {}, true},
  };
  std::vector<std::future<Seen>> runs;
  for (const AcceptorRow& row : rows) runs.push_back(std::async(std::launch::async, RunAcceptor, std::cref(row)));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const AcceptorRow& row = rows[i];
    SCOPED_TRACE(row.name);
    Seen seen = runs[i].get();
    EXPECT_EQ(seen.waits, row.waits);
    EXPECT_EQ(seen.handshake, row.associateFirst);
    if (row.associateFirst) {
      EXPECT_EQ(seen.firstAnswer.empty() ? 0 : seen.firstAnswer[0], 0x02);
    }
    EXPECT_EQ(seen.back, row.back);
    EXPECT_TRUE(seen.served);
    ASSERT_GE(seen.servedBack.size(), 6u);
    EXPECT_EQ(seen.servedBack[0], 0x02);
    EXPECT_EQ(Bytes(seen.servedBack.end() - 10, seen.servedBack.end()), ReleaseRP)
        << "the echo is read, the release answered, nothing of our own follows";
  }
}

// A PDU that cannot be taken ends the association at once, whichever way the
// acceptor was reached: the provider's A-ABORT with the reason, the connection
// closed well within the time-out, no release, and the next peer served.
TEST(MisbehavingPeer, MalformedPDUEndsTheAssociationAtOnce) {
  QuietReports quiet;
  auto pdv = [](uint8_t id, uint8_t control, const Bytes& data) {
    return Cat({U32(uint32_t(data.size() + 2)), {id, control}, data});
  };
  const Bytes echo = EchoRequest(1, 5);
  const Bytes command(echo.begin() + 12, echo.end());
  const Bytes firstHalf(command.begin(), command.begin() + 20), secondHalf(command.begin() + 20, command.end());
  // the peer leaves its side open: only the service's close ends the wait
  const AcceptorRow rows[] = {
      {"PDV length 1", false, true, {0x04, 0, 0, 0, 0, 5, 0, 0, 0, 1, 1}, 0, ProviderAbort(6)},
      {"PDV length 0 (Listen)", true, true, PDU(0x04, Cat({U32(0), pdv(1, 3, command)})), 0, ProviderAbort(6)},
      {"PDV past its PDU", false, true, Cat({{0x04, 0}, U32(20), U32(200), {1, 3}, Head(command, 14)}), 0,
       ProviderAbort(6)},
      {"message mixing contexts", false, true,
       Cat({PDU(0x04, pdv(1, 1, firstHalf)), PDU(0x04, pdv(3, 3, secondHalf))}), 0, ProviderAbort(6)},
      {"message mixing command and data (Listen)", true, true,
       PDU(0x04, Cat({pdv(1, 1, firstHalf), pdv(1, 2, secondHalf)})), 0, ProviderAbort(6)},
      {"undefined PDU type 0x09", false, true, {0x09, 0, 0, 0, 0, 4, 0, 0, 0, 0}, 0, ProviderAbort(1)},
      {"undefined PDU type 0x00 (Listen)", true, true, {0x00}, 0, ProviderAbort(1)},
      {"A-ASSOCIATE-RQ inside the association", false, true, Request(), 0, ProviderAbort(2)},
      {"A-ASSOCIATE-AC inside the association (Listen)", true, true, Acceptance(1), 0, ProviderAbort(2)},
      {"A-ASSOCIATE-RJ inside the association", false, true, {0x03, 0, 0, 0, 0, 4, 0, 1, 1, 1}, 0,
       ProviderAbort(2)},
  };
  std::vector<std::future<Seen>> runs;
  for (const AcceptorRow& row : rows) runs.push_back(std::async(std::launch::async, RunAcceptor, std::cref(row)));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const AcceptorRow& row = rows[i];
    SCOPED_TRACE(row.name);
    Seen seen = runs[i].get();
    EXPECT_EQ(seen.waits, 0);
    ASSERT_TRUE(seen.handshake);
    EXPECT_EQ(seen.back, row.back) << "the A-ABORT alone: no release request, nothing else";
    EXPECT_LT(seen.closedAfter, std::chrono::milliseconds(500));
    EXPECT_TRUE(seen.served);
  }
}

TEST(MisbehavingPeer, RequesterWaitsOnceAndConnectsAgain) {
  QuietReports quiet;
  const Bytes ac = Acceptance(1);
  const Bytes pdata = Cat({{0x04, 0}, U32(100), U32(96), {1, 0x03}, Bytes(10, 0)});
  using R = RequesterRow;
  const RequesterRow rows[] = {
      {"accepts the connection and says nothing", R::Handshake, {}, 1, {}},
      {"half an A-ASSOCIATE-AC", R::Handshake, Head(ac, 30), 1, {}},
      {"one byte of an answer", R::Handshake, {0x02}, 1, {}},
      {"A-ASSOCIATE-AC claiming 2 MB", R::Handshake, Oversized(0x02), 0, {}},
      {"lone 0x05 when a response is due", R::Associated, {0x05}, 1, {}},
      {"half a P-DATA-TF", R::Associated, pdata, 1, {}},
      {"silence when a response is due", R::Associated, {}, 1, {}},
      {"A-ABORT when a response is due", R::Associated, AbortBytes, 0, {}},
      {"A-RELEASE-RQ when a response is due", R::Associated, ReleaseRQ, 0, ReleaseRP},
      {"half an A-RELEASE-RP", R::Releasing, Head(ReleaseRP, 4), 1, ReleaseRQ},
      {"no A-RELEASE-RP", R::Releasing, {}, 1, ReleaseRQ},
  };
  std::vector<std::future<RequesterSeen>> runs;
  for (const RequesterRow& row : rows) runs.push_back(std::async(std::launch::async, RunRequester, std::cref(row)));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    const RequesterRow& row = rows[i];
    SCOPED_TRACE(row.name);
    RequesterSeen seen = runs[i].get();
    EXPECT_EQ(seen.waits, row.waits);
    EXPECT_EQ(seen.connected, row.stage != R::Handshake);
    EXPECT_EQ(seen.back, row.back);
    EXPECT_TRUE(seen.served);
    EXPECT_EQ(seen.servedBack, ReleaseRQ);
  }
}

// A peer that pipelines C-ECHO requests and never reads the responses: the
// server's send gives up after one time-out, its next read fails at once,
// and it goes on to serve the next peer.
TEST(MisbehavingPeer, PipeliningPeerThatNeverReadsCostsOneSendTimeOut) {
  QuietReports quiet;
  constexpr int Pipelined = 5000;
  Bytes echoes;
  for (int i = 1; i <= Pipelined; ++i) {
    Bytes echo = EchoRequest(1, uint16_t(i));
    echoes.insert(echoes.end(), echo.begin(), echo.end());
  }
  Listener listener;
  RawPeer peer(listener.Port, [&echoes](int fd, Bytes& received) {
    SmallBuffers(fd);
    net::SendAll(fd, Request());
    Bytes ac = net::ReadPDU(fd);
    received.insert(received.end(), ac.begin(), ac.end());
    net::SendAll(fd, echoes);  // returns once the server stops reading and closes
  });
  CountingService s;
  ASSERT_TRUE(s.AdoptConnection(listener.Take()));
  SmallBuffers(s.GetSocket().DataSocket);
  int answered = 0;
  for (;;) {
    DICOMCommandObject request;
    if (!s.Read(&request)) break;
    DICOMCommandObject response;
    VR* uid = new VR(0x0000, 0x0002, uint32_t(Verification.size() + 1), true);
    std::memcpy(uid->Data, Verification.c_str(), Verification.size() + 1);
    response.Push(uid);
    PushUInt16(response, 0x0100, 0x8030);
    PushUInt16(response, 0x0120, request.GetUInt16(0x0000, 0x0110));
    PushUInt16(response, 0x0800, 0x0101);
    PushUInt16(response, 0x0900, 0x0000);
    s.Write(&response, UID(Verification.c_str()));
    ++answered;
  }
  EXPECT_TRUE(s.IsFinished());
  s.Close();
  EXPECT_EQ(s.SendWaits, 1);
  EXPECT_EQ(s.ReceiveWaits, 0);
  EXPECT_GT(answered, 0);
  EXPECT_LT(answered, Pipelined) << "the buffers must fill for this test to mean anything";
  peer.Join();
  EXPECT_TRUE(peer.Ran);

  Seen seen;
  ServeWellFormed(s, listener, false, seen);
  EXPECT_TRUE(seen.served);
}

// A requester writing a large data set to an acceptor that never reads: one
// send time-out, then the read fails at once and the close sends nothing.
TEST(MisbehavingPeer, RequesterWritingToAPeerThatNeverReadsWaitsOnce) {
  QuietReports quiet;
  std::atomic<bool> done{false};
  RawPeer peer([&done](int fd, Bytes& received) {
    SmallBuffers(fd);
    Bytes rq = net::ReadPDU(fd);
    net::SendAll(fd, Acceptance(ProposedId(rq)));
    for (int i = 0; i < 1000 && !done; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    received.clear();
  });
  CountingService s;
  s.SetApplicationContext(UID(AppContext.c_str()));
  s.AddAbstractSyntax(UID(Verification.c_str()));
  ASSERT_TRUE(s.Connect("127.0.0.1", peer.PortText().c_str()));
  SmallBuffers(s.GetSocket().DataSocket);
  DICOMDataObject data;
  data.Push(new VR(0x0009, 0x1010, 4u << 20, true));
  EXPECT_TRUE(s.Write(&data, UID(Verification.c_str())));
  EXPECT_EQ(s.SendWaits, 1);
  EXPECT_TRUE(s.IsFinished());
  DICOMCommandObject response;
  EXPECT_FALSE(s.Read(&response));
  s.Close();
  EXPECT_EQ(s.Waits(), 1);
  done = true;
  peer.Join();

  RawPeer good(WellFormedAcceptor);
  EXPECT_TRUE(s.Connect("127.0.0.1", good.PortText().c_str()));
  s.Close();
  good.Join();
  EXPECT_EQ(good.Received, ReleaseRQ);
}

// Valid peers that leave out the version name or send sub-items this library
// does not negotiate are accepted, on both ways of listening.
TEST(ValidPeer, UserInformationWithoutVersionNameOrWithUnnegotiatedSubItemsIsAccepted) {
  QuietReports quiet;
  const Bytes maxLength = Item(0x51, U32(16384));
  const Bytes classItem = UidItem(0x52, ClassUID);
  const Bytes asyncWindow = Item(0x53, Cat({U16(1), U16(1)}));
  const Bytes identity = Item(0x58, Cat({{1, 0}, U16(5), Text("alice"), U16(0)}));
  const Bytes variants[] = {
      Item(0x50, Cat({maxLength, classItem})),
      Item(0x50, Cat({maxLength, classItem, asyncWindow, identity, UidItem(0x55, Version)})),
  };
  for (bool viaListen : {true, false}) {
    for (const Bytes& userInfo : variants) {
      SCOPED_TRACE(viaListen ? "Listen" : "AdoptConnection");
      Listener listener;
      std::string port = viaListen ? net::FreePort() : listener.Port;
      RawPeer peer(port, [&userInfo](int fd, Bytes& received) {
        net::SendAll(fd, Request(userInfo));
        Bytes ac = net::ReadPDU(fd);
        received.insert(received.end(), ac.begin(), ac.end());
        net::SendAll(fd, ReleaseRQ);
      });
      CountingService s;
      EXPECT_TRUE(viaListen ? s.Listen(port.c_str()) : s.AdoptConnection(listener.Take()));
      EXPECT_EQ(s.AcceptedContexts.GetSize(), 1u);
      DICOMCommandObject none;
      EXPECT_FALSE(s.Read(&none));
      s.Close();
      peer.Join();
      ASSERT_GE(peer.Received.size(), 16u);
      EXPECT_EQ(peer.Received[0], 0x02);
      EXPECT_EQ(Bytes(peer.Received.end() - 10, peer.Received.end()), ReleaseRP);
      EXPECT_EQ(s.Waits(), 0);
    }
  }
}
