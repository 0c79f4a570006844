#include "app/CommandLine.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "app/Drivers.h"
#include "app/Settings.h"

namespace {

enum Mode {
  EchoServerMode = 1,
  EchoClientMode = 2,
  QueryClientMode = 3,
  StoreServerMode = 4,
  MoveClientMode = 5,
  StoreEchoServerMode = 6,
  ViewerMode = 7
};

enum class LoopFlag { Unset, On, Off };

// Exit status of most server paths; an 8-bit exit status shows it as 16.
constexpr int ServerStatus = 10000;

const char* DefaultPort = "104";

// Character at index k of word, or '\0' when the word is shorter; never reads past its end.
char CharAt(const char* word, size_t k) {
  for (size_t i = 0; i < k; ++i)
    if (word[i] == '\0') return '\0';
  return word[k];
}

// Value of -l:, -r:, -d:, -p: is the text from the fourth character on; empty for a shorter word.
const char* OptionValue(const char* word) {
  for (size_t i = 0; i < 3; ++i)
    if (word[i] == '\0') return word + i;
  return word + 3;
}

// On Linux an absolute path begins with '/': such a word is positional, not a '/'-option.
bool IsOptionWord(const char* word) {
  if (word[0] == '-') return true;
  return word[0] == '/' && strchr(word + 1, '/') == nullptr;
}

// Copies text into a setting, or reports it too long with the usage line.
bool StoreSetting(char* field, size_t size, const char* text, const char* word) {
  if (SetSetting(field, size, text)) return true;
  fprintf(stderr, "option value too long: %s\n", word);
  PrintUsage();
  return false;
}

// Forwarding entry and send entry; true when one of them took the command line.
bool SpecialEntry(int argc, char** argv, const DriverTable& drivers, int* status) {
  if (argc < 4) return false;
  const char* first = argv[1];
  char second = CharAt(first, 1);
  char third = CharAt(first, 2);
  bool forward = (second == 'f' || second == 'F') && third != '\0' && strchr("epfbEPFB", third) != nullptr;
  bool send = second == 't' || second == 'T';
  if (!forward && !send) return false;
  *status = 1;
  // Both entries need a fourth word (remote port, port).
  if (argc < 5) {
    PrintUsage();
    return true;
  }
  if (send) {
    drivers.SendImage(argv[2], argv[3], argv[4]);
    return true;
  }
  int verbosity = argc > 5 ? atoi(argv[5]) : 0;
  if (argc > 6) ReturnVerbosity = atoi(argv[6]);
  if (!StoreSetting(ListenPort, sizeof ListenPort, argv[2], argv[2])) return true;
  drivers.ForwardListener(ListenPort, argv[3], argv[4], verbosity, third);
  return true;
}

// Query and retrieve clients share their argument rules.
int RunFindOrMove(int (*client)(const char*, const char*, int, char**), char** words, int n,
                  const char* extended1, const char* extended2) {
  if (n == 0) {
    PrintUsage();
    fputs(extended1, stdout);
    fputs(extended2, stdout);
    return 2;
  }
  if (n == 1) return client(words[0], DefaultPort, 0, nullptr);
  if (n == 2) return client(words[0], words[1], 0, nullptr);
  // The list begins two words before the host, so index 2 is the host.
  return client(words[0], words[1], n + 2, words - 2);
}

int Dispatch(Mode mode, bool looping, char** words, int n, const DriverTable& drivers) {
  switch (mode) {
    case EchoServerMode:
      if (n >= 2) {
        fprintf(stderr, "garbled command line\n");
        PrintUsage();
        return ServerStatus;
      }
      if (n == 1 && !StoreSetting(ListenPort, sizeof ListenPort, words[0], words[0])) return 1;
      if (!looping) return drivers.EchoServer();
      while (drivers.EchoServer()) {
      }
      return ServerStatus;
    case EchoClientMode:
      switch (n) {
        case 0:
          PrintUsage();
          return 2;
        case 1:
          return drivers.EchoClient(words[0], DefaultPort, "", "");
        case 2:
          return drivers.EchoClient(words[0], words[1], "", "");
        case 3:
          return drivers.EchoClient(words[0], words[1], words[2], "");
        case 4:
          return drivers.EchoClient(words[0], words[1], words[2], words[3]);
        default:
          fprintf(stderr, "garbled command line\n");
          PrintUsage();
          return 3;
      }
    case QueryClientMode:
      return RunFindOrMove(drivers.QueryClient, words, n, "Extended options (C-FIND):\n",
                           "TEST -f host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n");
    case MoveClientMode:
      return RunFindOrMove(drivers.MoveClient, words, n, "Extended options (C-MOVE):\n",
                           "TEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n");
    case StoreServerMode:
      if (n >= 2) return ServerStatus;
      if (n == 1 && !StoreSetting(ListenPort, sizeof ListenPort, words[0], words[0])) return 1;
      if (!looping) {
        drivers.StoreServer();
        return ServerStatus;
      }
      for (;;) drivers.StoreServer();
    case StoreEchoServerMode:
      if (n >= 2) return ServerStatus;
      if (n == 1 && !StoreSetting(ListenPort, sizeof ListenPort, words[0], words[0])) return 1;
      if (looping)
        drivers.StoreEchoListener();
      else
        drivers.StoreEchoServer();
      return ServerStatus;
    case ViewerMode:
      for (int i = 0; i < n; ++i) drivers.ViewFile(words[i]);
      return 0;
  }
  return 0;
}

}  // namespace

DriverTable RealDrivers() {
  return DriverTable{ForwardListener, SendImage,  EchoServer,        EchoClient,      QueryClient,
                     StoreServer,     MoveClient, StoreEchoListener, StoreEchoServer, ViewFile};
}

int PrintUsage() {
  fputs(
      "usage: dicom [-v filename ] | [-l:local_acr_nema] [-r:remote_acr_nema] [-s<e|s|c>|e|f|m] [-1]<host &| port>\n",
      stderr);
  return 1;
}

int RunCommandLine(int argc, char** argv, const DriverTable& drivers) {
  Mode mode = EchoClientMode;
  LoopFlag loop = LoopFlag::Unset;

  int status = 0;
  if (SpecialEntry(argc, argv, drivers, &status)) return status;

  int i = 1;
  for (; i < argc && IsOptionWord(argv[i]); ++i) {
    const char* word = argv[i];
    char letter = word[1];
    switch (tolower(static_cast<unsigned char>(letter))) {
      case '1':
        loop = LoopFlag::Off;
        break;
      case 'd':
      case 'p':
        break;  // accepted; no mode reads the text
      case 'e':
        mode = EchoClientMode;
        break;
      case 'f':
        mode = QueryClientMode;
        break;
      case 'm':
        mode = MoveClientMode;
        break;
      case 'v':
        mode = ViewerMode;
        break;
      case 'l':
        if (!StoreSetting(LocalAETitle, sizeof LocalAETitle, OptionValue(word), word)) return 1;
        break;
      case 'r':
        if (!StoreSetting(RemoteAETitle, sizeof RemoteAETitle, OptionValue(word), word)) return 1;
        break;
      case 's': {
        char server = CharAt(word, 2);
        switch (tolower(static_cast<unsigned char>(server))) {
          case 'c':
            mode = StoreEchoServerMode;
            break;
          case 'e':
            mode = EchoServerMode;
            break;
          case 's':
            mode = StoreServerMode;
            StoreHandlerEnabled = 1;
            break;
          default:
            fprintf(stderr, "error server option: %c\n", server);
            PrintUsage();
            return 1;
        }
        if (loop == LoopFlag::Unset) loop = LoopFlag::On;
        break;
      }
      default:
        fprintf(stderr, "unknown option: %c\n", letter);
        PrintUsage();
        return 1;
    }
  }
  return Dispatch(mode, loop == LoopFlag::On, argv + i, argc - i, drivers);
}
