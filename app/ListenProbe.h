#pragma once

// Tells a port that cannot be listened on from a peer whose handshake failed:
// the library's Listen reports both as one failure.

/// True when a socket can be bound to the port and listen on it right now.
bool CanListenOn(const char* port);
