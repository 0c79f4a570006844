/*
 * Holds the process-wide settings with their starting values, and the two functions that write
 * them. Text settings are fixed-size character arrays filled through SetSetting, which refuses
 * what does not fit.
 */
#include "app/Settings.h"

#include <cstring>

char LocalAETitle[20] = "none";
char RemoteAETitle[20] = "none";
char ListenPort[20] = "10004";
char GatewayMoveTitle[12] = "GATEWAY ";
char ReturnListenPort[8] = "1233";
char ReturnRemotePort[8] = "1234";
int32_t ReturnVerbosity = 0;
std::atomic<int32_t> ReturnStarted{0};
int32_t StoreHandlerEnabled = 0;
char SenderCallingTitle[17] = "caller";
char SenderCalledTitle[17] = "called";
char MoveDestinationTitle[17] = "";
char StoreDirectory[4096] = "";
RTC GlobalDictionary(true, nullptr);

// The starting values are spelled out again here, so a changed default has to be changed in both
// places. The two settings that start empty are cleared by their first byte alone.
void ResetSettings() {
  SetSetting(LocalAETitle, sizeof LocalAETitle, "none");
  SetSetting(RemoteAETitle, sizeof RemoteAETitle, "none");
  SetSetting(ListenPort, sizeof ListenPort, "10004");
  SetSetting(GatewayMoveTitle, sizeof GatewayMoveTitle, "GATEWAY ");
  SetSetting(ReturnListenPort, sizeof ReturnListenPort, "1233");
  SetSetting(ReturnRemotePort, sizeof ReturnRemotePort, "1234");
  SetSetting(SenderCallingTitle, sizeof SenderCallingTitle, "caller");
  SetSetting(SenderCalledTitle, sizeof SenderCalledTitle, "called");
  MoveDestinationTitle[0] = 0;
  StoreDirectory[0] = 0;
  ReturnVerbosity = 0;
  ReturnStarted = 0;
  StoreHandlerEnabled = 0;
}

bool SetSetting(char* field, size_t size, const char* text) {
  size_t length = strlen(text);
  // The terminator needs a byte too: a 20-byte field takes at most 19 characters.
  if (length >= size) return false;
  memset(field, 0, size);
  memcpy(field, text, length);
  return true;
}
