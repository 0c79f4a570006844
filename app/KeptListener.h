#pragma once

class Socket;

// The listening socket the looping echo and store servers keep between their
// associations, as the store-and-echo listener does: a peer that connects
// while one association is served waits in the backlog and is served next.

/// A socket listening on port: the one kept from the last call while it still
/// listens on that port, else a new one; null when the port cannot be listened on (told on standard error).
Socket* KeptListener(const char* port);
