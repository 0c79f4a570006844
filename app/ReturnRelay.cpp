/*
 * Launches a second listener on a detached thread, at most once per process, guarded by an atomic
 * flag. Its settings travel in a heap block that belongs to the thread once it has started and to
 * the starter if it has not. All texts are copied into that block, so the caller's destination
 * need not outlive the call.
 */
#include "app/ReturnRelay.h"

#include <cstdio>
#include <cstring>

#include "app/DetachedThread.h"
#include "app/ForwardGateway.h"
#include "app/Settings.h"

namespace {

void* RunReturnRelay(void* argument) {
  auto* parameters = static_cast<ForwardParameters*>(argument);
  ForwardListenerFor(*parameters);
  delete parameters;
  return nullptr;
}

// Copies at most 63 characters, so the zero fill always leaves a terminator.
void CopyText(char (&field)[64], const char* text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text, strnlen(text, sizeof field - 1));
}

}  // namespace

void ReturnRelayHost(const char* destination, char* host) {
  std::memset(host, 0, 64);
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  if (digit(destination[0]))
    std::memcpy(host, destination, strnlen(destination, 63));
  else if (destination[0] && digit(destination[1]))
    std::memcpy(host, destination + 1, strnlen(destination + 1, 63));
}

bool StartReturnRelay(const char* destination) {
  // Tested before the flag, so a call without a port does not use up the single start.
  if (ReturnListenPort[0] == '\0') return false;
  // Tested and set in one step: two C-MOVEs at the same moment start one relay.
  int32_t expected = 0;
  if (!ReturnStarted.compare_exchange_strong(expected, 1)) return false;
  std::printf("Start return connection  to %s\n", destination);
  auto* parameters = new ForwardParameters;
  CopyText(parameters->ListenPort, ReturnListenPort);
  CopyText(parameters->RemotePort, ReturnRemotePort);
  ReturnRelayHost(destination, parameters->RemoteHost);
  parameters->Verbosity = ReturnVerbosity;
  parameters->Letter = 'e';  // the return relay relays plainly
  parameters->ReturnSide = 1;
  if (!StartDetachedThread(RunReturnRelay, parameters, ReturnRelayStackSize)) delete parameters;
  return true;
}
