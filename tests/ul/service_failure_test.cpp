// After a failed Connect, Listen, Read, Write or Close the service tells
// why: one table of scripted peers, each with the failure record it must leave.
#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <string>
#include <vector>

#include "tests/app/ScriptedPeer.h"
#include "ul/PDU_Service.h"

using namespace peer;

namespace net_support {

// A listener on 127.0.0.1 with a backlog of 0: one pending connection fills it.
inline int ListenBacklogZero(uint16_t& port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The zeroed sin_port lets bind pick a free port, and getsockname then writes the chosen one
  // into the same struct. The caller closes the returned descriptor.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), size);
  ::listen(fd, 0);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size);
  port = ntohs(a.sin_port);
  return fd;
}

}  // namespace net_support

namespace {

const char* const Verification = "1.2.840.10008.1.1";

// Reads the request and answers every proposal with the given result.
void AcceptWithResult(Connection& c, uint8_t result) {
  if (!c.ReadRequest()) return;
  // The A-ASSOCIATE-AC starts with protocol version 1 and two reserved bytes, then hands back both
  // titles from the request and 32 reserved bytes.
  std::string body = U16BE(1) + U16BE(0) + c.CalledTitle + c.CallingTitle + std::string(32, '\0');
  body += Item(0x10, "1.2.840.10008.3.1.1.1");
  // Each answer must carry the ID of its proposal, with the result in the third byte: an ID of 1
  // refused with 3 gives 01 00 03 00. The transfer syntax item follows even for a refusal.
  for (const Proposal& p : c.Proposed)
    body += Item(0x21, std::string{char(p.ID), 0, char(result), 0} + Item(0x40, "1.2.840.10008.1.2"));
  body += Item(0x50, Item(0x51, U32BE(16384)));
  c.Send(PDU(0x02, body));
}

// Accepts, takes the C-ECHO request, then sends what is given instead of a response.
std::function<void(Connection&)> AfterRequest(std::string bytes, int holdMs = 0) {
  // The bytes are captured by value, since the script runs after this function has returned.
  // holdMs keeps the connection open after the send; once the script returns the connection
  // closes, which the "closed" cases rely on.
  return [bytes, holdMs](Connection& c) {
    Message request;
    if (!c.Accept() || !c.Receive(request)) return;
    if (!bytes.empty()) c.Send(bytes);
    if (holdMs) std::this_thread::sleep_for(std::chrono::milliseconds(holdMs));
  };
}

// A C-ECHO request; the elements refer to static values.
void PushEcho(DICOMCommandObject& command) {
  static const char sopClass[] = "1.2.840.10008.1.1";
  static const unsigned char field[2] = {0x30, 0x00}, id[2] = {1, 0}, none[2] = {0x01, 0x01};
  // With false the VR points at the array and does not own it, hence the static storage. Length 18
  // is the 17 characters of the UID plus the literal's own NUL, which serves as the pad to an even
  // length.
  command.Push(new VR(0x0000, 0x0002, 18, const_cast<char*>(sopClass), false));
  command.Push(new VR(0x0000, 0x0100, 2, const_cast<unsigned char*>(field), false));
  command.Push(new VR(0x0000, 0x0110, 2, const_cast<unsigned char*>(id), false));
  command.Push(new VR(0x0000, 0x0800, 2, const_cast<unsigned char*>(none), false));
}

struct Case {
  const char* Name;
  std::function<void(Connection&)> Script;
  FailureKind Kind;
  std::function<void(const ServiceFailure&)> Check;
  // Last and defaulted, so that rows failing in the handshake leave it out. False means that
  // Connect must succeed and the later Read must fail.
  bool ConnectFails = true;
};

TEST(ServiceFailure, EachFailedCallSaysWhy) {
  const Case cases[] = {
      {"rejected", [](Connection& c) { c.Reject(1, 1, 7); }, FailureKind::Rejected,
       [](const ServiceFailure& f) {
         EXPECT_EQ(f.RejectResult, 1);
         EXPECT_EQ(f.RejectSource, 1);
         EXPECT_EQ(f.RejectReason, 7);
         EXPECT_NE(f.Describe().find(": permanent; called AE title not recognised (result 1, source 1, reason 7)"),
                   std::string::npos)
             << f.Describe();
       }},
      {"no accepted context", [](Connection& c) { AcceptWithResult(c, 3); }, FailureKind::NoAcceptedContext,
       [](const ServiceFailure& f) {
         ASSERT_EQ(f.RefusedContexts.size(), 1u);
         EXPECT_EQ(f.RefusedContexts[0].AbstractSyntax, Verification);
         EXPECT_EQ(f.RefusedContexts[0].Result, 3);
         EXPECT_NE(f.Describe().find("1.2.840.10008.1.1 abstract syntax not supported (result 3)"), std::string::npos);
       }},
      {"abort instead of an answer", [](Connection& c) { c.ReadRequest(), c.Send(PDU(0x07, {0, 0, 2, 1})); },
       FailureKind::Aborted,
       [](const ServiceFailure& f) {
         // The last two of the four body bytes are source and reason, so {0, 0, 2, 1} gives 2 and
         // 1.
         EXPECT_EQ(f.AbortSource, 2);
         EXPECT_EQ(f.AbortReason, 1);
         EXPECT_EQ(f.Awaiting, "A-ASSOCIATE-AC");
       }},
      {"closed instead of an answer", [](Connection& c) { c.ReadRequest(); }, FailureKind::Closed,
       [](const ServiceFailure& f) { EXPECT_EQ(f.Awaiting, "A-ASSOCIATE-AC"); }},
      {"silent", [](Connection& c) { c.ReadRequest(), std::this_thread::sleep_for(std::chrono::milliseconds(1500)); },
       FailureKind::TimeOut,
       [](const ServiceFailure& f) {
         EXPECT_EQ(f.TimeOutSeconds, 1);
         EXPECT_EQ(f.Awaiting, "A-ASSOCIATE-AC");
       }},
      {"release request instead of an answer", [](Connection& c) { c.ReadRequest(), c.Send(PDU(0x05, std::string(4, 0))); },
       FailureKind::MalformedPDU, [](const ServiceFailure& f) { EXPECT_NE(f.Detail.find("0x05"), std::string::npos); }},
      // Reads after the association stands.
      {"aborted while waiting", AfterRequest(PDU(0x07, {0, 0, 0, 0})), FailureKind::Aborted,
       [](const ServiceFailure& f) {
         EXPECT_EQ(f.AbortSource, 0);
         // This name comes from the ExpectNext call in the loop; during the handshake Connect sets
         // A-ASSOCIATE-AC itself.
         EXPECT_EQ(f.Awaiting, "C-ECHO-RSP");
       },
       false},
      {"closed while waiting", AfterRequest(""), FailureKind::Closed,
       [](const ServiceFailure& f) { EXPECT_EQ(f.Awaiting, "C-ECHO-RSP"); }, false},
      {"released while waiting", AfterRequest(PDU(0x05, std::string(4, 0)), 500), FailureKind::Released,
       [](const ServiceFailure&) {}, false},
      {"unknown PDU type", AfterRequest(PDU(0x09, std::string(4, 0)), 500), FailureKind::MalformedPDU,
       [](const ServiceFailure& f) { EXPECT_EQ(f.Detail, "PDU type 0x09 during the association"); }, false},
      {"PDV longer than its PDU", AfterRequest(PDU(0x04, U32BE(100) + std::string{1, 3}), 500),
       FailureKind::MalformedPDU,
       [](const ServiceFailure& f) { EXPECT_EQ(f.Detail, "PDV item longer than its P-DATA-TF"); }, false},
      {"no response in time", AfterRequest("", 1500), FailureKind::TimeOut,
       [](const ServiceFailure& f) { EXPECT_EQ(f.Awaiting, "C-ECHO-RSP"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    ScriptedPeer scripted(c.Script);
    PDU_Service service;
    // One second lies between the two hold times used above: 500 ms keeps the connection up while
    // the sent PDU is read, and 1500 ms outlasts the limit, so that the silence ends as TimeOut
    // and not as Closed.
    service.GetSocket().TimeOut = 1;
    service.AddAbstractSyntax(UID(Verification));
    bool connected = service.Connect("127.0.0.1", scripted.Port());
    ASSERT_EQ(connected, !c.ConnectFails);
    if (connected) {
      EXPECT_FALSE(service.Failure()) << "a good handshake leaves no failure";
      DICOMCommandObject request, response;
      PushEcho(request);
      ASSERT_TRUE(service.Write(&request, UID(Verification)));
      service.ExpectNext("C-ECHO-RSP");
      EXPECT_FALSE(service.Read(&response));
    }
    // In rows that connected this is Read's failure, otherwise Connect's. It is a reference into
    // the service, so it is checked before the socket is closed.
    const ServiceFailure& f = service.Failure();
    EXPECT_EQ(f.Kind, c.Kind) << FailureKindName(f.Kind) << ": " << f.Describe();
    EXPECT_EQ(f.PeerHost, "127.0.0.1");
    EXPECT_EQ(std::to_string(f.PeerPort), scripted.Port());
    c.Check(f);
    // Our end closes first, so the peer cannot be left waiting on it while Join waits for the
    // script to finish.
    service.GetSocket().Close();
    scripted.Join();
  }
}

TEST(ServiceFailure, SystemFailuresCarryErrnoAndText) {
  {
    std::string closed = ClosedPort();
    PDU_Service service;
    service.AddAbstractSyntax(UID(Verification));
    EXPECT_FALSE(service.Connect("127.0.0.1", closed.c_str()));
    const ServiceFailure& f = service.Failure();
    EXPECT_EQ(f.Kind, FailureKind::Connect);
    EXPECT_EQ(f.SystemError, ECONNREFUSED);
    EXPECT_EQ(f.Describe(), "cannot connect to 127.0.0.1 port " + closed + ": Connection refused");
    EXPECT_EQ(service.GetSocket().SystemError, ECONNREFUSED);
  }
  {
    // An IPv6 peer is its address text; a host word that is not the address
    // tried gets that address beside it.
    int probe = ::socket(AF_INET6, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in6 loopback{};
    loopback.sin6_family = AF_INET6;
    loopback.sin6_addr = in6addr_loopback;
    // Binding matters as well as opening: a machine can create IPv6 sockets while having no IPv6
    // loopback address, and then the connects below would fail with another errno.
    const bool haveIPv6 = probe >= 0 && ::bind(probe, reinterpret_cast<sockaddr*>(&loopback), sizeof loopback) == 0;
    if (probe >= 0) ::close(probe);
    const std::string closed = ClosedPort();
    // Both hosts are the same address. The first equals the text of the address tried and stands
    // alone; the second is spelled differently, so the address is added in brackets.
    for (const auto& [host, line] : {std::pair<std::string, std::string>{"::1", "::1 port " + closed},
                                     {"0:0::1", "0:0::1 port " + closed + " (::1)"}}) {
      if (!haveIPv6) break;
      PDU_Service service;
      service.AddAbstractSyntax(UID(Verification));
      EXPECT_FALSE(service.Connect(host.c_str(), closed.c_str()));
      EXPECT_EQ(service.Failure().Describe(), "cannot connect to " + line + ": Connection refused");
    }
  }
  {
    // Refused before any look-up, so nothing leaves the machine.
    PDU_Service service;
    service.AddAbstractSyntax(UID(Verification));
    // Exactly 128 characters is the shortest name the message covers, so this pins the boundary.
    const std::string host(128, 'a');
    EXPECT_FALSE(service.Connect(host.c_str(), "104"));
    EXPECT_EQ(service.Failure().Kind, FailureKind::Resolver);
    EXPECT_EQ(service.Failure().Describe(), "cannot resolve host " + host + ": host name of 128 characters or more");
  }
  {
    Socket holder;
    std::string port = ClosedPort();
    // holder keeps the port bound until the block ends, so the second Listen meets EADDRINUSE.
    ASSERT_TRUE(holder.Listen(port.c_str()));
    PDU_Service service;
    EXPECT_FALSE(service.Listen(port.c_str()));
    // Asked after the failed Listen, this must answer no and leave the Listen failure in place for
    // the checks below.
    EXPECT_FALSE(service.ListenAccepted());
    EXPECT_EQ(service.Failure().Kind, FailureKind::Listen);
    EXPECT_EQ(service.Failure().SystemError, EADDRINUSE);
    EXPECT_EQ(service.Failure().Describe(), "cannot listen on port " + port + ": Address already in use");
  }
}

// A listener whose backlog is full drops further SYNs: connecting is bounded
// by ConnectTimeOut when it is set.
TEST(ServiceFailure, ConnectingIsBoundedWhenAskedTo) {
  uint16_t port = 0;
  int full = net_support::ListenBacklogZero(port);
  int pending = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // The kernel completes this connection although nobody calls accept, and it then fills the
  // queue. It must succeed, or the next attempt would not be dropped.
  ASSERT_EQ(::connect(pending, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  // A static setting, shared by the sockets of the whole process.
  Socket::ConnectTimeOut = 1;
  PDU_Service service;
  service.AddAbstractSyntax(UID(Verification));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(service.Connect("127.0.0.1", std::to_string(port).c_str()));
  const auto took = std::chrono::steady_clock::now() - start;
  // Back to 0, which sets no limit, before the checks, so that a later test does not inherit the
  // bound.
  Socket::ConnectTimeOut = 0;
  // The limit is 1 second; 5 leaves room for a loaded machine and is still far below the system's
  // usual connect timeout.
  EXPECT_LT(took, std::chrono::seconds(5));
  EXPECT_EQ(service.Failure().Kind, FailureKind::Connect);
  EXPECT_EQ(service.Failure().SystemError, ETIMEDOUT);
  EXPECT_EQ(service.Failure().Describe(),
            "cannot connect to 127.0.0.1 port " + std::to_string(port) + ": no connection within 1 s");
  ::close(pending);
  ::close(full);
}

TEST(ServiceFailure, WriteWithoutContextAndAnUnansweredRelease) {
  ScriptedPeer scripted([](Connection& c) {
    if (!c.Accept()) return;
    uint8_t type;
    std::string body;
    c.ReadPDU(type, body);  // the release request, never answered
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
  });
  PDU_Service service;
  service.GetSocket().TimeOut = 1;
  service.AddAbstractSyntax(UID(Verification));
  ASSERT_TRUE(service.Connect("127.0.0.1", scripted.Port()));
  DICOMCommandObject command;
  // This UID was not proposed, so Write refuses before sending. The association stays up, and the
  // peer's ReadPDU therefore gets the release from Close as its next PDU.
  EXPECT_FALSE(service.Write(&command, UID("1.2.840.10008.5.1.4.1.1.7")));
  EXPECT_EQ(service.Failure().Kind, FailureKind::NoContext);
  EXPECT_EQ(service.Failure().Detail, "1.2.840.10008.5.1.4.1.1.7 (not proposed)");
  service.Close();
  // Close's failure replaces the NoContext record, so a caller must look at one failure before
  // making the next call. The peer sleeps 1500 ms, longer than the 1 second timeout.
  EXPECT_EQ(service.Failure().Kind, FailureKind::TimeOut);
  EXPECT_EQ(service.Failure().Awaiting, "A-RELEASE-RP");
  scripted.Join();
}

}  // namespace
