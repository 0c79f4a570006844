#pragma once

// The return relay of the -fb gateway: one more listener, started once per
// process, that carries the C-STORE sub-operations of a redirected C-MOVE to
// the real destination.

/// Return relay listeners' stack size.
constexpr unsigned long ReturnRelayStackSize = 32768;

/// The remote host the return relay forwards to, read from a move
/// destination: all of it when it begins with a digit, all but its first
/// character when the second is a digit, else empty. host holds 64 bytes.
void ReturnRelayHost(const char* destination, char* host);

/// Starts the return relay for this move destination unless one was started
/// already or ReturnListenPort is empty; true for the call that started it.
bool StartReturnRelay(const char* destination);
