#pragma once

// The store-and-echo server (-sc): once, or looping on one listening socket.

/// Serves C-ECHO and C-STORE for one association on ListenPort; 0 after it ended, 1 when listening failed.
int StoreEchoServer();
/// Serves C-ECHO and C-STORE on a connection accepted elsewhere; 0 after it ended, 1 when the handshake failed.
int ServeAdoptedAssociation(int handle);
/// Serves connection after connection on one listening socket; 0 when listening or accepting fails.
int StoreEchoListener();
