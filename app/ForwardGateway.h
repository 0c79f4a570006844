#pragma once
#include <cstddef>
#include <cstdint>

// The forwarding gateway: a listener that gives every accepted association a
// relay thread of its own, which relays it to one remote peer.

/// What one relay needs: where it listens, where it forwards, how much it prints.
struct ForwardParameters {
  char ListenPort[64] = {};
  char RemoteHost[64] = {};
  char RemotePort[64] = {};
  int32_t Verbosity = 0;
  int32_t Handle = 0;  ///< the accepted connection the relay adopts
  int32_t Letter = 'e';
  /// The return relay: it accepts on the gateway's remote side and connects on its local side.
  int32_t ReturnSide = 0;
};

/// Relay threads' stack size.
constexpr size_t RelayStackSize = 524288;

/// Accepts on listenPort and relays each association to host:port; 0 when
/// listening or accepting fails, or a word is longer than 63 characters.
int ForwardListener(const char* listenPort, const char* host, const char* port, int verbosity, char letter);

/// ForwardListener for parameters already taken (the return relay's).
int ForwardListenerFor(const ForwardParameters& parameters);

/// One relay thread's body: adopts the connection, relays request after
/// request to the remote, and closes every descriptor it had before it returns.
void ForwardAssociation(const ForwardParameters& parameters);
