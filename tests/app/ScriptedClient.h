#pragma once
// The client side for the server tests: connects to a server under test on
// 127.0.0.1 and speaks to it in raw PDUs through peer::Connection. Every wait
// is bounded.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "tests/app/ScriptedPeer.h"

namespace peer {

/// Connects to 127.0.0.1:port, retrying while nothing listens yet (at most waitMs); -1 when it never does.
inline int ConnectTo(const std::string& port, int waitMs = 5000) {
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  do {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(std::stoi(port)));
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return fd;
    ::close(fd);
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  } while (std::chrono::steady_clock::now() < end);
  return -1;
}

/// An A-ASSOCIATE-RQ proposing each abstract syntax with one transfer syntax.
inline std::string AssociateRQ(const std::vector<Proposal>& proposals,
                               const std::string& transferSyntax = "1.2.840.10008.1.2") {
  std::string body = U16BE(1) + U16BE(0) + Title16("SERVER") + Title16("CLIENT") + std::string(32, '\0');
  body += Item(0x10, "1.2.840.10008.3.1.1.1");
  for (const Proposal& p : proposals)
    body += Item(0x20, std::string{char(p.ID), 0, 0, 0} + Item(0x30, p.AbstractSyntax) +
                           Item(0x40, transferSyntax));
  body += Item(0x50, Item(0x51, U32BE(16384)) + Item(0x52, "1.2.826.0.1.3680043.2.1") + Item(0x55, "CLIENT"));
  return PDU(0x01, body);
}

/// One connection to the server; closed with the object.
class Client {
 public:
  explicit Client(const std::string& port) : fd_(ConnectTo(port)), Peer(fd_) {}
  ~Client() {
    if (fd_ >= 0) ::close(fd_);
  }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool Connected() const { return fd_ >= 0; }
  /// Proposes the syntaxes and expects the acceptance; the type of the answer is in Peer.LastType.
  bool Associate(const std::vector<Proposal>& proposals) {
    uint8_t type;
    std::string body;
    return fd_ >= 0 && Peer.Send(AssociateRQ(proposals)) && Peer.ReadPDU(type, body) && type == 0x02;
  }
  /// Sends an A-RELEASE-RQ and expects the A-RELEASE-RP.
  bool Release() {
    uint8_t type;
    std::string body;
    return Peer.Send(PDU(0x05, std::string(4, '\0'))) && Peer.ReadPDU(type, body) && type == 0x06;
  }
  /// The type of the next PDU, 0 when the connection closes or nothing comes in time.
  uint8_t NextType() {
    uint8_t type;
    std::string body;
    return Peer.ReadPDU(type, body) ? type : 0;
  }

 private:
  int fd_;

 public:
  Connection Peer;
};

}  // namespace peer
