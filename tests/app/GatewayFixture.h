#pragma once
// Both ends of a relayed association for the gateway tests: a scripted
// requester that connects to a test listener, whose accepted connection is
// handed to ForwardAssociation as the gateway's listener would, and the
// scripted remote of ScriptedPeer.h on the other side. Every wait is bounded.

#include <dirent.h>

#include <algorithm>
#include <functional>

#include <string>
#include <thread>
#include <vector>

#include "app/ForwardGateway.h"
#include "app/ScriptedPeer.h"

namespace gateway {

using namespace peer;

const std::string Verification = "1.2.840.10008.1.1";
const std::string SecondaryCapture = "1.2.840.10008.5.1.4.1.1.7";
const std::string CTImage = "1.2.840.10008.5.1.4.1.1.2";
const std::string StudyFind = "1.2.840.10008.5.1.4.1.2.2.1";
const std::string StudyMove = "1.2.840.10008.5.1.4.1.2.2.2";

/// A command set: SOP class, Command Field, message ID (or the one answered), data set type, then extra.
inline std::string Command(const std::string& sopClass, uint16_t field, uint16_t id, bool withData,
                           std::vector<std::string> extra = {}) {
  std::vector<std::string> elements = {Elem(0x0000, 0x0002, sopClass), US(0x0000, 0x0100, field),
                                       US(0x0000, field & 0x8000 ? 0x0120 : 0x0110, id)};
  for (std::string& e : extra) elements.push_back(std::move(e));
  elements.push_back(US(0x0000, 0x0800, withData ? 0x0000 : 0x0101));
  // the elements of the group go in element order
  auto number = [](const std::string& e) { return uint16_t(uint8_t(e[2]) | uint8_t(e[3]) << 8); };
  std::stable_sort(elements.begin(), elements.end(),
                   [&](const std::string& a, const std::string& b) { return number(a) < number(b); });
  return Group(0x0000, elements);
}

/// A response: Command Field, answered ID, data set type and status.
inline std::string Response(const std::string& sopClass, uint16_t field, uint16_t status, bool withData = false) {
  return Command(sopClass, field, 1, withData, {US(0x0000, 0x0900, status)});
}

/// The requester's side: association request, messages, release.
class Requester {
 public:
  explicit Requester(Connection& connection) : C(connection) {}

  /// Sends the request with one context per abstract syntax (ids 1, 3, ...) and reads the acceptance.
  bool Associate(const std::string& calling, const std::string& called, const std::vector<std::string>& syntaxes) {
    std::string body = U16BE(1) + U16BE(0) + Title16(called) + Title16(calling) + std::string(32, '\0');
    body += Item(0x10, "1.2.840.10008.3.1.1.1");
    for (size_t i = 0; i < syntaxes.size(); ++i)
      body += Item(0x20, std::string{char(2 * i + 1), 0, 0, 0} + Item(0x30, syntaxes[i]) +
                             Item(0x40, "1.2.840.10008.1.2"));
    body += Item(0x50, Item(0x51, U32BE(16384)));
    if (!C.Send(PDU(0x01, body))) return false;
    uint8_t type;
    std::string answer;
    return C.ReadPDU(type, answer) && type == 0x02;
  }
  /// Sends an A-RELEASE-RQ; true when the A-RELEASE-RP came back.
  bool Release() {
    if (!C.Send(PDU(0x05, std::string(4, '\0')))) return false;
    uint8_t type;
    std::string body;
    return C.ReadPDU(type, body) && type == 0x06;
  }
  Connection& C;
};

/// Open descriptors of this process.
inline int OpenDescriptors() {
  int count = 0;
  if (DIR* dir = opendir("/proc/self/fd")) {
    while (dirent* entry = readdir(dir))
      if (entry->d_name[0] != '.') ++count;
    closedir(dir);
  }
  return count - 1;  // the directory's own
}

/// Runs one relay on a connection from the requester script; the remote is whatever listens on parameters' port.
inline Output RunRelay(ForwardParameters parameters, const std::function<void(Requester&)>& script) {
  int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t size = sizeof address;
  ::bind(listener, reinterpret_cast<sockaddr*>(&address), size);
  ::listen(listener, 1);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &size);
  std::thread client([&] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
      Connection connection(fd);
      Requester requester(connection);
      script(requester);
    }
    ::close(fd);
  });
  pollfd p{listener, POLLIN, 0};
  Output output;
  if (::poll(&p, 1, 10000) > 0) {
    parameters.Handle = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    output = RunCaptured([&] {
      ForwardAssociation(parameters);
      return 0;
    });
  }
  client.join();
  ::close(listener);
  return output;
}

inline ForwardParameters Parameters(const char* remotePort, char letter = 'e', int verbosity = 0) {
  ForwardParameters p;
  std::snprintf(p.ListenPort, sizeof p.ListenPort, "0");
  std::snprintf(p.RemoteHost, sizeof p.RemoteHost, "127.0.0.1");
  std::snprintf(p.RemotePort, sizeof p.RemotePort, "%s", remotePort);
  p.Letter = letter;
  p.Verbosity = verbosity;
  return p;
}

}  // namespace gateway
