/*
 * Tests a port by listening on it with a short-lived socket, closed again before the answer goes
 * back.
 */
#include "app/ListenProbe.h"

#include "net/Socket.h"

bool CanListenOn(const char* port) {
  Socket probe;
  int listening = probe.Listen(port);
  probe.Close();
  return listening != 0;
}
