#pragma once

// The echo server (-se).

/// Serves one association on ListenPort, on the listening socket kept between
/// calls, with a C-ECHO response; 1 served (or the peer's handshake failed),
/// 0 when the port cannot be listened on.
int EchoServer();
