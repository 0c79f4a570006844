#pragma once
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>

// Addresses of either family held in a sockaddr_storage, for the socket's own
// sources: lengths, IPv4 addresses, ports and the dual stack's mapped form.
namespace socket_address {

/// The length connect and bind take for the address's family.
inline socklen_t Length(const sockaddr_storage& address) {
  return address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
}

inline const sockaddr* AsSockaddr(const sockaddr_storage& address) {
  return reinterpret_cast<const sockaddr*>(&address);
}

/// An IPv4 address in network order and a port in host order.
sockaddr_storage IPv4(in_addr_t address, uint16_t port);

/// Sets the port (host order) of an address of either family.
void SetPort(sockaddr_storage& address, uint16_t port);

/// An IPv4-mapped IPv6 address (::ffff:a.b.c.d) rewritten as plain IPv4.
void Unmap(sockaddr_storage& address);

}  // namespace socket_address
