#pragma once
// Loopback helpers for association tests: free ports and a scripted raw peer.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace net {

using Bytes = std::vector<uint8_t>;

/// A listening socket on 127.0.0.1 with a port chosen by the system.
inline int ListenAnyPort(uint16_t& port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(fd, 1);
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  port = ntohs(a.sin_port);
  return fd;
}

/// A port nobody is bound to right now.
inline std::string FreePort() {
  uint16_t port = 0;
  close(ListenAnyPort(port));
  return std::to_string(port);
}

/// Reads what arrives within the wait (bounded), until the peer closes or
/// want bytes are there.
inline Bytes ReadFor(int fd, std::size_t want, int waitMs) {
  Bytes got;
  auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (got.size() < want) {
    int left = int(std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    if (left <= 0) break;
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left) <= 0) break;
    uint8_t chunk[4096];
    ssize_t n = recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    got.insert(got.end(), chunk, chunk + n);
  }
  return got;
}

/// Reads one whole PDU (header and body) within the wait.
inline Bytes ReadPDU(int fd, int waitMs = 5000) {
  Bytes head = ReadFor(fd, 6, waitMs);
  if (head.size() < 6) return head;
  uint32_t length = uint32_t(head[2]) << 24 | uint32_t(head[3]) << 16 | uint32_t(head[4]) << 8 | head[5];
  Bytes body = ReadFor(fd, length - (head.size() - 6), waitMs);
  head.insert(head.end(), body.begin(), body.end());
  return head;
}

inline void SendAll(int fd, const Bytes& bytes) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    ssize_t n = send(fd, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return;
    at += std::size_t(n);
  }
}

/// A raw peer on a thread: accepts one connection, records the request,
/// sends the reply, then records whatever else comes within a short wait.
class ScriptedPeer {
 public:
  Bytes Request, After;
  uint16_t Port = 0;

  explicit ScriptedPeer(Bytes reply) : Reply(std::move(reply)) {
    Listener = ListenAnyPort(Port);
    Thread = std::thread([this] {
      pollfd p{Listener, POLLIN, 0};
      if (poll(&p, 1, 5000) <= 0) return;
      int fd = accept(Listener, nullptr, nullptr);
      if (fd < 0) return;
      Request = ReadPDU(fd);
      SendAll(fd, Reply);
      After = ReadFor(fd, 10, 2000);
      close(fd);
    });
  }
  ~ScriptedPeer() {
    if (Thread.joinable()) Thread.join();
    close(Listener);
  }
  void Join() { Thread.join(); }
  std::string PortText() const { return std::to_string(Port); }

 private:
  Bytes Reply;
  int Listener = -1;
  std::thread Thread;
};

}  // namespace net
