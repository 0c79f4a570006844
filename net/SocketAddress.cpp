/*
 * Packs IPv4 addresses and ports into a sockaddr_storage and reads text, port and peer back out.
 * Fields are copied with memcpy at their offset in the family's own struct, so ss_family decides
 * which layout applies. PeerOf passes what getpeername gives through Unmap, so its callers meet a
 * mapped IPv4 peer as AF_INET.
 */
#include "net/SocketAddress.h"

#include <arpa/inet.h>
#include <netdb.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "net/Socket.h"

namespace socket_address {

sockaddr_storage IPv4(in_addr_t address, uint16_t port) {
  sockaddr_in four{};
  four.sin_family = AF_INET;
  four.sin_port = htons(port);
  four.sin_addr.s_addr = address;
  sockaddr_storage stored{};
  std::memcpy(&stored, &four, sizeof four);
  return stored;
}

// The port field sits at its own offset in each family's address.
void SetPort(sockaddr_storage& address, uint16_t port) {
  const uint16_t wire = htons(port);
  // Anything but AF_INET6 takes the IPv4 layout, so the family must be set before the port.
  const size_t at = address.ss_family == AF_INET6 ? offsetof(sockaddr_in6, sin6_port) : offsetof(sockaddr_in, sin_port);
  std::memcpy(reinterpret_cast<char*>(&address) + at, &wire, sizeof wire);
}

// An IPv4 peer of the dual-stack listener arrives as ::ffff:a.b.c.d; it is
// kept as the IPv4 address it is, so that it prints and compares as one.
void Unmap(sockaddr_storage& address) {
  if (address.ss_family != AF_INET6) return;
  sockaddr_in6 six;
  std::memcpy(&six, &address, sizeof six);
  if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr)) return;
  in_addr_t four;
  // The last 4 of the 16 bytes are the IPv4 address, already in the network order IPv4() takes;
  // the port is turned to host order because IPv4() applies htons again.
  std::memcpy(&four, &six.sin6_addr.s6_addr[12], sizeof four);
  address = IPv4(four, ntohs(six.sin6_port));
}

}  // namespace socket_address

std::string Socket::AddressText(const sockaddr_storage& address) {
  // Length would size an unknown family, such as that of a zeroed storage, as IPv4.
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return "";
  char text[NI_MAXHOST] = {};
  if (getnameinfo(socket_address::AsSockaddr(address), socket_address::Length(address), text, sizeof text, nullptr,
                  0, NI_NUMERICHOST) != 0)
    return "";
  return text;
}

uint16_t Socket::AddressPort(const sockaddr_storage& address) {
  if (address.ss_family != AF_INET && address.ss_family != AF_INET6) return 0;
  const size_t at = address.ss_family == AF_INET6 ? offsetof(sockaddr_in6, sin6_port) : offsetof(sockaddr_in, sin_port);
  uint16_t wire = 0;
  std::memcpy(&wire, reinterpret_cast<const char*>(&address) + at, sizeof wire);
  return ntohs(wire);
}

bool Socket::PeerOf(int handle, sockaddr_storage& address) {
  address = sockaddr_storage{};
  socklen_t size = sizeof address;
  if (handle <= 0 || getpeername(handle, reinterpret_cast<sockaddr*>(&address), &size) != 0) return false;
  socket_address::Unmap(address);
  return address.ss_family == AF_INET || address.ss_family == AF_INET6;
}
