#include "app/KeptListener.h"

#include <cstring>
#include <new>

#include "app/CauseLines.h"
#include "net/Socket.h"

namespace {

// Never destroyed: the last listener closes with the process, after the
// socket library's own statics may already be gone.
Socket* Listener = nullptr;
char ListenerPort[64] = {};

}  // namespace

Socket* KeptListener(const char* port) {
  // A failed accept closes the listener; another port is another listener.
  if (Listener && Listener->Listening && std::strncmp(ListenerPort, port, sizeof ListenerPort) == 0) return Listener;
  delete Listener;
  Listener = nullptr;
  std::memset(ListenerPort, 0, sizeof ListenerPort);
  auto* fresh = new (std::nothrow) Socket;
  if (!fresh) return nullptr;
  if (!fresh->Listen(port)) {
    SayListenFailure(*fresh, port);
    delete fresh;
    return nullptr;
  }
  Listener = fresh;
  std::strncpy(ListenerPort, port, sizeof ListenerPort - 1);
  return Listener;
}
