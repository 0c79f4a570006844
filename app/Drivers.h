#pragma once

// Every driver the command line dispatches to, with the arguments it passes.

/// Gateway: accepts on listenPort and relays each association to host:port; 0 when accepting fails.
int ForwardListener(const char* listenPort, const char* host, const char* port, int verbosity, char letter);
/// Stores one DICOM file on host:port by C-STORE; prints only on failure.
/// 1 when the peer took it (success or a warning status).
int SendImage(const char* file, const char* host, const char* port);
/// Serves one association on ListenPort with a C-ECHO response; 1 served, 0 when listening failed.
int EchoServer();
/// Sends one C-ECHO, optionally carrying two texts; 1 when a response came back.
int EchoClient(const char* host, const char* port, const char* text1, const char* text2);
/// Study Root C-FIND; words[2] is the host, words[4..7] level, patient ID, study date, series; 1 when it ran to its end.
int QueryClient(const char* host, const char* port, int count, char** words);
/// Serves C-STORE requests of one association on ListenPort; 0 after it ended, 1 when listening failed.
int StoreServer();
/// Study Root C-MOVE to LocalAETitle, words as for QueryClient; 1 when the move completed.
int MoveClient(const char* host, const char* port, int count, char** words);
/// Serves C-ECHO and C-STORE on one listening socket, connection after connection; 0 when that fails.
int StoreEchoListener();
/// Serves C-ECHO and C-STORE for one association on ListenPort; 0 after it ended, 1 when listening failed.
int StoreEchoServer();
/// Loads one DICOM file and prints its elements; 1 when the file was loaded.
int ViewFile(const char* file);
