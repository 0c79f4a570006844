#pragma once
// A scripted DICOM peer for the client tests: one thread with a listening
// socket on 127.0.0.1, port 0, that accepts one connection and runs a script
// of raw PDU steps. It is built from sockets and byte fixtures only, so the
// bytes a client sends are checked independently of the library's decoders.
// Every wait is bounded; the connection is closed when the script ends, so a
// client waiting for more never sits out its own receive time-out.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace peer {

// ---- byte fixtures ----

inline std::string U16LE(uint16_t v) { return {char(v & 0xFF), char(v >> 8)}; }
inline std::string U32LE(uint32_t v) { return U16LE(uint16_t(v & 0xFFFF)) + U16LE(uint16_t(v >> 16)); }
inline std::string U16BE(uint16_t v) { return {char(v >> 8), char(v & 0xFF)}; }
inline std::string U32BE(uint32_t v) { return U16BE(uint16_t(v >> 16)) + U16BE(uint16_t(v & 0xFFFF)); }

/// One implicit VR little endian element; an odd value gets a 0x00 pad byte.
inline std::string Elem(uint16_t group, uint16_t element, std::string value) {
  if (value.size() % 2) value.push_back('\0');
  return U16LE(group) + U16LE(element) + U32LE(uint32_t(value.size())) + value;
}
inline std::string US(uint16_t group, uint16_t element, uint16_t value) {
  return Elem(group, element, U16LE(value));
}
/// A whole group: its (gggg,0000) length element, then the elements.
inline std::string Group(uint16_t group, const std::vector<std::string>& elements) {
  std::string body;
  for (const std::string& e : elements) body += e;
  return Elem(group, 0x0000, U32LE(uint32_t(body.size()))) + body;
}

/// The stderr text with every "%8.8x   " element identity replaced by "ADDR   ".
inline std::string MaskIdentities(const std::string& text) {
  auto hex = [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); };
  std::string out;
  for (size_t i = 0; i < text.size();) {
    bool identity = i + 11 <= text.size() && text.compare(i + 8, 3, "   ") == 0;
    for (size_t k = 0; identity && k < 8; ++k) identity = hex(text[i + k]);
    if (identity) {
      out += "ADDR   ";
      i += 11;
    } else {
      out += text[i++];
    }
  }
  return out;
}

struct Message {
  uint8_t Context = 0;
  uint8_t Control = 0;  ///< control header of the last PDV
  std::string Bytes;
};

struct Proposal {
  uint8_t ID;
  std::string AbstractSyntax;
};

inline std::string Title16(const std::string& title) {
  std::string t = title.substr(0, 16);
  t.resize(16, ' ');
  return t;
}

inline std::string Item(uint8_t type, const std::string& body) {
  return std::string{char(type), 0} + U16BE(uint16_t(body.size())) + body;
}

inline std::string PDU(uint8_t type, const std::string& body) {
  return std::string{char(type), 0} + U32BE(uint32_t(body.size())) + body;
}

/// The peer's side of one connection.
class Connection {
 public:
  explicit Connection(int fd) : fd_(fd) {}

  std::vector<Proposal> Proposed;
  std::string CallingTitle, CalledTitle;
  uint8_t LastType = 0;  ///< type of the last PDU read

  /// Reads one whole PDU; false on close or after the bounded wait.
  bool ReadPDU(uint8_t& type, std::string& body) {
    std::string head;
    if (!ReadExact(head, 6)) return false;
    type = uint8_t(head[0]);
    LastType = type;
    uint32_t length = (uint32_t(uint8_t(head[2])) << 24) | (uint32_t(uint8_t(head[3])) << 16) |
                      (uint32_t(uint8_t(head[4])) << 8) | uint8_t(head[5]);
    if (length > (1u << 20)) return false;
    return ReadExact(body, length);
  }

  /// Reads the A-ASSOCIATE-RQ and records its titles and proposals.
  bool ReadRequest() {
    uint8_t type;
    std::string body;
    if (!ReadPDU(type, body) || type != 0x01 || body.size() < 68) return false;
    CalledTitle = body.substr(4, 16);
    CallingTitle = body.substr(20, 16);
    size_t at = 68;
    while (at + 4 <= body.size()) {
      uint8_t itemType = uint8_t(body[at]);
      size_t length = (size_t(uint8_t(body[at + 2])) << 8) | uint8_t(body[at + 3]);
      if (at + 4 + length > body.size()) return false;
      std::string item = body.substr(at + 4, length);
      if (itemType == 0x20 && item.size() >= 4) {
        Proposal p{uint8_t(item[0]), ""};
        size_t sub = 4;
        while (sub + 4 <= item.size()) {
          size_t subLength = (size_t(uint8_t(item[sub + 2])) << 8) | uint8_t(item[sub + 3]);
          if (uint8_t(item[sub]) == 0x30) p.AbstractSyntax = item.substr(sub + 4, subLength);
          sub += 4 + subLength;
        }
        Proposed.push_back(p);
      }
      at += 4 + length;
    }
    return true;
  }

  /// Reads the request and accepts every proposal with implicit VR little endian.
  bool Accept() {
    if (!ReadRequest()) return false;
    std::string body = U16BE(1) + U16BE(0) + CalledTitle + CallingTitle + std::string(32, '\0');
    body += Item(0x10, "1.2.840.10008.3.1.1.1");
    for (const Proposal& p : Proposed)
      body += Item(0x21, std::string{char(p.ID), 0, 0, 0} + Item(0x40, "1.2.840.10008.1.2"));
    body += Item(0x50, Item(0x51, U32BE(16384)) + Item(0x52, "1.2.826.0.1.3680043.2.1") + Item(0x55, "PEER"));
    return Send(PDU(0x02, body));
  }

  /// Reads the request and rejects it.
  bool Reject(uint8_t result, uint8_t source, uint8_t reason) {
    if (!ReadRequest()) return false;
    return Send(PDU(0x03, std::string{0, char(result), char(source), char(reason)}));
  }

  /// The identifier of the proposal for the abstract syntax, 0 when none.
  uint8_t ContextFor(const std::string& abstractSyntax) const {
    for (const Proposal& p : Proposed)
      if (p.AbstractSyntax == abstractSyntax) return p.ID;
    return 0;
  }

  /// Collects PDVs until one carries the last-fragment bit; false on any other PDU.
  bool Receive(Message& message) {
    message = Message{};
    for (;;) {
      uint8_t type;
      std::string body;
      if (!ReadPDU(type, body) || type != 0x04) return false;
      size_t at = 0;
      while (at + 6 <= body.size()) {
        uint32_t length = (uint32_t(uint8_t(body[at])) << 24) | (uint32_t(uint8_t(body[at + 1])) << 16) |
                          (uint32_t(uint8_t(body[at + 2])) << 8) | uint8_t(body[at + 3]);
        if (length < 2 || at + 4 + length > body.size()) return false;
        message.Context = uint8_t(body[at + 4]);
        message.Control = uint8_t(body[at + 5]);
        message.Bytes += body.substr(at + 6, length - 2);
        at += 4 + length;
      }
      if (message.Control & 0x02) return true;
    }
  }

  /// Sends one message as one P-DATA-TF with one PDV.
  bool SendMessage(uint8_t context, bool command, const std::string& bytes) {
    std::string pdv = U32BE(uint32_t(bytes.size() + 2)) + char(context) + char(command ? 0x03 : 0x02) + bytes;
    return Send(PDU(0x04, pdv));
  }
  bool SendCommand(uint8_t context, const std::string& bytes) { return SendMessage(context, true, bytes); }
  bool SendData(uint8_t context, const std::string& bytes) { return SendMessage(context, false, bytes); }

  /// Expects an A-RELEASE-RQ and answers it.
  bool AnswerRelease() {
    uint8_t type;
    std::string body;
    if (!ReadPDU(type, body) || type != 0x05) return false;
    return Send(PDU(0x06, std::string(4, '\0')));
  }

  bool Send(const std::string& bytes) {
    size_t at = 0;
    while (at < bytes.size()) {
      ssize_t n = ::send(fd_, bytes.data() + at, bytes.size() - at, MSG_NOSIGNAL);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }

 private:
  bool ReadExact(std::string& out, size_t count) {
    out.assign(count, '\0');
    size_t at = 0;
    while (at < count) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return false;
      ssize_t n = ::recv(fd_, &out[at], count - at, 0);
      if (n <= 0) return false;
      at += size_t(n);
    }
    return true;
  }

  int fd_;
};

/// One scripted answer: a command and, when not empty, a data set after it.
struct Reply {
  std::string Command;
  std::string Data;
};

/// What a served association saw.
struct Exchange {
  std::vector<Message> Received;
  std::vector<Proposal> Proposed;
  bool Released = false;
};

/// Accepts, takes the given number of messages, sends the replies on the
/// context of abstractSyntax, then answers the release when awaitRelease.
inline void Serve(Connection& peer, Exchange& exchange, const std::string& abstractSyntax, int messages,
                  const std::vector<Reply>& replies, bool awaitRelease = true) {
  if (!peer.Accept()) return;
  exchange.Proposed = peer.Proposed;
  for (int i = 0; i < messages; ++i) {
    Message message;
    if (!peer.Receive(message)) return;
    exchange.Received.push_back(message);
  }
  uint8_t id = peer.ContextFor(abstractSyntax);
  for (const Reply& reply : replies) {
    if (!peer.SendCommand(id, reply.Command)) return;
    if (!reply.Data.empty() && !peer.SendData(id, reply.Data)) return;
  }
  if (awaitRelease) exchange.Released = peer.AnswerRelease();
}

/// Listens on 127.0.0.1, port 0, and runs script on the first connection in a thread.
class ScriptedPeer {
 public:
  explicit ScriptedPeer(std::function<void(Connection&)> script) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (listen_ < 0 || ::bind(listen_, reinterpret_cast<sockaddr*>(&address), size) != 0 ||
        ::listen(listen_, 1) != 0 || ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      ADD_FAILURE() << "scripted peer cannot listen";
      return;
    }
    port_ = std::to_string(ntohs(address.sin_port));
    thread_ = std::thread([this, script = std::move(script)] {
      pollfd p{listen_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0) return;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      Connection connection(fd);
      script(connection);
      ::close(fd);
    });
  }
  ScriptedPeer(const ScriptedPeer&) = delete;
  ScriptedPeer& operator=(const ScriptedPeer&) = delete;
  ~ScriptedPeer() {
    Join();
    if (listen_ >= 0) ::close(listen_);
  }

  const char* Port() const { return port_.c_str(); }
  /// Waits for the script to end.
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  int listen_ = -1;
  std::string port_ = "0";
  std::thread thread_;
};

/// Runs a client with stdout and stderr captured.
struct Output {
  int Result = -1;
  std::string Out, Err;
};
inline Output RunCaptured(const std::function<int()>& client) {
  Output output;
  fflush(stdout);
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  output.Result = client();
  fflush(stdout);
  fflush(stderr);
  output.Err = testing::internal::GetCapturedStderr();
  output.Out = testing::internal::GetCapturedStdout();
  return output;
}

/// The text with every "port <digits>" read as "port PORT", for lines that
/// name a peer on a port chosen at run time.
inline std::string MaskPorts(const std::string& text) {
  std::string out;
  const std::string word = "port ";
  size_t at = 0;
  while (at < text.size()) {
    size_t found = text.find(word, at);
    if (found == std::string::npos) break;
    size_t digits = found + word.size();
    size_t end = digits;
    while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
    out += text.substr(at, digits - at);
    out += end > digits ? "PORT" : "";
    at = end;
  }
  return out + text.substr(at);
}

/// A port nobody listens on: bound, read and closed again.
inline std::string ClosedPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), size);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &size);
  ::close(fd);
  return std::to_string(ntohs(address.sin_port));
}

}  // namespace peer
