#pragma once

// The verification client (-e, the default mode).

/// Sends one C-ECHO, optionally carrying two texts; 1 when a response came back.
int EchoClient(const char* host, const char* port, const char* text1, const char* text2);
