#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

#include "model/RTC.h"

// Process-wide settings: NUL-terminated fixed-size fields, written by the
// command line before any driver runs and only read afterwards.

/// Calling AE title of the clients; also the move destination (-l:).
extern char LocalAETitle[20];
/// Called AE title of the clients (-r:).
extern char RemoteAETitle[20];
/// Port the servers and the gateway listen on.
extern char ListenPort[20];
/// Move destination the gateway puts in place of the real one.
extern char GatewayMoveTitle[12];
/// Port of the gateway's return relay listener.
extern char ReturnListenPort[8];
/// Port the return relay forwards to.
extern char ReturnRemotePort[8];
/// Verbosity of the return relay (sixth word of the forwarding entry).
extern int32_t ReturnVerbosity;
/// Set once the gateway has started its return relay; relay threads share it.
extern std::atomic<int32_t> ReturnStarted;
/// When set, the store servers hand each received data set to a thread.
extern int32_t StoreHandlerEnabled;
/// Calling and called AE titles of the send entry (its fifth and sixth words).
extern char SenderCallingTitle[17];
extern char SenderCalledTitle[17];
/// Move destination of -m when DICOM_MOVE_DESTINATION names one; empty: LocalAETitle.
extern char MoveDestinationTitle[17];
/// Folder the store servers write received instances into (DICOM_STORE_DIR); empty: none.
extern char StoreDirectory[4096];
/// The data dictionary, built empty and loaded from "dd.txt" at start.
extern RTC GlobalDictionary;

/// Puts every setting except the dictionary back to its initial value.
void ResetSettings();

/// Copies text into a setting of the given size; false (field untouched) when it does not fit.
bool SetSetting(char* field, size_t size, const char* text);
