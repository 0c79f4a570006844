#pragma once

// The command line: special entries, the option loop and the dispatch to one driver.

/// The drivers the dispatch calls; tests put fakes in their place.
struct DriverTable {
  int (*ForwardListener)(const char* listenPort, const char* host, const char* port, int verbosity, char letter);
  int (*SendImage)(const char* file, const char* host, const char* port);
  int (*EchoServer)();
  int (*EchoClient)(const char* host, const char* port, const char* text1, const char* text2);
  int (*QueryClient)(const char* host, const char* port, int count, char** words);
  int (*StoreServer)();
  int (*MoveClient)(const char* host, const char* port, int count, char** words);
  int (*StoreEchoListener)();
  int (*StoreEchoServer)();
  int (*ViewFile)(const char* file);
};

/// The table of the real drivers.
DriverTable RealDrivers();

/// Writes the usage line to standard error; returns 1.
int PrintUsage();

/// Parses argv into the settings and runs one driver; returns the exit status.
int RunCommandLine(int argc, char** argv, const DriverTable& drivers);

/// What a command line's mode does with connections, for the settings
/// checked before it runs: nothing (help, version, viewer), connect only,
/// accept (the servers), or the forwarding gateway (its letter: e, p, f, b).
struct CommandRole {
  bool Connects = false;
  bool Accepts = false;
  char Gateway = 0;
};
CommandRole RoleOfCommandLine(int argc, char** argv);
