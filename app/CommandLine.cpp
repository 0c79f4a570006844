#include "app/CommandLine.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/CauseLines.h"
#include "app/DictionaryPath.h"
#include "app/Drivers.h"
#include "app/ExitStatus.h"
#include "app/HelpText.h"
#include "app/QueryClient.h"
#include "app/Settings.h"
#include "app/WordChecks.h"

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

// Titles go on the wire as at most 16 characters; a longer one is told which.
void WarnLongTitle(const char* which, const char* title) {
  if (strlen(title) <= 16) return;
  SayWhy(std::string(which) + " AE title \"" + title + "\" is longer than 16 characters; \"" +
         std::string(title, 16) + "\" goes on the wire");
}

// The send entry's optional titles replace "caller" and "called"; false,
// with one line, for a title too long to go on the wire or without a
// character other than a blank.
bool TakeSenderTitles(int argc, char** argv) {
  const char* which[] = {"the send entry's calling", "the send entry's called"};
  char* field[] = {SenderCallingTitle, SenderCalledTitle};
  for (int k = 0; k < 2 && argc > 5 + k; ++k) {
    if (!TitleUsable(which[k], argv[5 + k])) return false;
    if (SetSetting(field[k], 17, argv[5 + k])) {
      WarnOptionLikeTitle(which[k], argv[5 + k]);
      continue;
    }
    SayWhy(std::string(which[k]) + " AE title \"" + argv[5 + k] + "\" is longer than 16 characters");
    return false;
  }
  return true;
}

// The forwarding entry's letter (e, p, f or b, as typed), or 0.
char ForwardLetter(const char* first) {
  char second = CharAt(first, 1);
  char third = CharAt(first, 2);
  bool forward = (second == 'f' || second == 'F') && third != '\0' && strchr("epfbEPFB", third) != nullptr;
  return forward ? third : 0;
}

bool IsSendEntry(const char* first) { return CharAt(first, 1) == 't' || CharAt(first, 1) == 'T'; }

// A first word that looks like the forwarding or send entry, with too few
// words after it: what the entry takes. Empty otherwise. A first word that
// is no option counts only where the entry took the command line.
std::string EntryHint(int argc, char** argv, bool taken) {
  if (argc < 2 || argc >= 5 || (!taken && !IsOptionWord(argv[1]))) return "";
  const char* first = argv[1];
  if (IsSendEntry(first))
    return std::string(first) + " is the send entry only with FILE HOST PORT [CALLING [CALLED]] after it";
  if (ForwardLetter(first))
    return std::string(first) +
           " is the forwarding entry only with LISTENPORT REMOTEHOST REMOTEPORT [VERBOSITY [RETURNVERBOSITY]] after it";
  return "";
}

// Forwarding entry and send entry; true when one of them took the command line.
bool SpecialEntry(int argc, char** argv, const DriverTable& drivers, int* status) {
  if (argc < 4) return false;
  const char* first = argv[1];
  char third = ForwardLetter(first);
  bool forward = third != 0;
  bool send = IsSendEntry(first);
  if (!forward && !send) return false;
  *status = 1;
  // Both entries need a fourth word (remote port, port).
  if (argc < 5) {
    PrintUsage();
    *status = UsageExit(1);
    return true;
  }
  if (send) {
    if (!TakeSenderTitles(argc, argv) || !PortWordUsable(argv[4])) return true;
    *status = ModeExit(1, drivers.SendImage(argv[2], argv[3], argv[4]) == 1);
    return true;
  }
  int verbosity = argc > 5 ? atoi(argv[5]) : 0;
  if (argc > 6) ReturnVerbosity = atoi(argv[6]);
  if (!StoreSetting(ListenPort, sizeof ListenPort, argv[2], argv[2])) {
    *status = UsageExit(1);
    return true;
  }
  if (!PortWordUsable(argv[2]) || !PortWordUsable(argv[4])) return true;
  // The gateway serves until accepting fails: it never ends with its job done.
  drivers.ForwardListener(ListenPort, argv[3], argv[4], verbosity, third);
  *status = ModeExit(1, false);
  return true;
}

// The modes that print elements say first when they have no dictionary to name them.
void SayMissingDictionary() {
  const std::string line = MissingDictionaryLine();
  if (!line.empty()) SayWhy(line);
}

// Query and retrieve clients share their argument rules.
int RunFindOrMove(int (*client)(const char*, const char*, int, char**), char** words, int n,
                  const char* extended1, const char* extended2) {
  if (n == 0) {
    PrintUsage();
    fputs(extended1, stdout);
    fputs(extended2, stdout);
    return UsageExit(2);
  }
  if (n >= 2 && !PortWordUsable(words[1])) return ModeExit(0, false);
  // The list begins two words before the host, so index 2 is the host.
  // A bad query key is a usage error, refused before anything connects.
  std::vector<QueryKey> keys;
  if (n >= 3 && !TakeQueryKeys(n + 2, words - 2, keys)) return UsageExit(2);
  SayMissingDictionary();
  int result = 0;
  if (n == 1)
    result = client(words[0], DefaultPort, 0, nullptr);
  else if (n == 2)
    result = client(words[0], words[1], 0, nullptr);
  else
    result = client(words[0], words[1], n + 2, words - 2);
  return ModeExit(result, result == 1);
}

// The store and store-and-echo servers take no second word; the status stays
// what it always was, the line says why nothing happened.
int TooManyServerWords(const char* mode, int n) {
  SayWhy(std::string(mode) + " takes one word at most, the port to listen on; " + std::to_string(n) + " given");
  return UsageExit(ServerStatus);
}

// The server's port word, when given: copied into ListenPort and checked.
// False when refused; the caller ends with what listening failing gives.
bool TakeServerPort(char** words, int n, int* status) {
  if (n == 0) return true;
  if (!StoreSetting(ListenPort, sizeof ListenPort, words[0], words[0])) {
    *status = UsageExit(1);
    return false;
  }
  return PortWordUsable(words[0]);
}

int Dispatch(Mode mode, bool looping, char** words, int n, const DriverTable& drivers) {
  switch (mode) {
    case EchoServerMode: {
      if (n >= 2) {
        fprintf(stderr, "garbled command line\n");
        PrintUsage();
        return UsageExit(ServerStatus);
      }
      int status = ModeExit(looping ? ServerStatus : 0, false);
      if (!TakeServerPort(words, n, &status)) return status;
      if (!looping) {
        int served = drivers.EchoServer();
        return ModeExit(served, served == 1);
      }
      while (drivers.EchoServer()) {
      }
      return ModeExit(ServerStatus, false);
    }
    case EchoClientMode: {
      if (n == 0) {
        PrintUsage();
        return UsageExit(2);
      }
      if (n > 4) {
        fprintf(stderr, "garbled command line\n");
        PrintUsage();
        return UsageExit(3);
      }
      if (n >= 2 && !PortWordUsable(words[1])) return ModeExit(0, false);
      SayMissingDictionary();
      const char* port = n >= 2 ? words[1] : DefaultPort;
      int result = drivers.EchoClient(words[0], port, n >= 3 ? words[2] : "", n >= 4 ? words[3] : "");
      return ModeExit(result, result == 1);
    }
    case QueryClientMode:
      return RunFindOrMove(drivers.QueryClient, words, n, "Extended options (C-FIND):\n",
                           "TEST -f host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n");
    case MoveClientMode:
      return RunFindOrMove(drivers.MoveClient, words, n, "Extended options (C-MOVE):\n",
                           "TEST -m -l:LOCALAE(dest) host port QUERYLEVEL PATID STUDYDATE SERIESNUMBER\n");
    case StoreServerMode: {
      if (n >= 2) return TooManyServerWords("the store server (-ss)", n);
      int status = ModeExit(ServerStatus, false);
      if (!TakeServerPort(words, n, &status)) return status;
      if (!looping) return ModeExit(ServerStatus, drivers.StoreServer() == 0);
      for (;;) drivers.StoreServer();
    }
    case StoreEchoServerMode: {
      if (n >= 2) return TooManyServerWords("the store-and-echo server (-sc)", n);
      int status = ModeExit(ServerStatus, false);
      if (!TakeServerPort(words, n, &status)) return status;
      // The listener ends only when accepting fails.
      if (looping) {
        drivers.StoreEchoListener();
        return ModeExit(ServerStatus, false);
      }
      return ModeExit(ServerStatus, drivers.StoreEchoServer() == 0);
    }
    case ViewerMode: {
      if (n > 0) SayMissingDictionary();
      bool loaded = true;
      for (int i = 0; i < n; ++i) loaded = drivers.ViewFile(words[i]) == 1 && loaded;
      return ModeExit(0, loaded);
    }
  }
  return 0;
}

}  // namespace

CommandRole RoleOfCommandLine(int argc, char** argv) {
  CommandRole role;
  if (argc >= 2 && (strcmp(argv[1], "--help") == 0 || strcmp(argv[1], "--version") == 0)) return role;
  if (argc >= 4 && ForwardLetter(argv[1])) {
    role.Gateway = static_cast<char>(tolower(static_cast<unsigned char>(ForwardLetter(argv[1]))));
    role.Connects = role.Accepts = true;
    return role;
  }
  if (argc >= 4 && IsSendEntry(argv[1])) {
    role.Connects = true;
    return role;
  }
  role.Connects = true;
  for (int i = 1; i < argc && IsOptionWord(argv[i]); ++i) {
    const char letter = static_cast<char>(tolower(static_cast<unsigned char>(argv[i][1])));
    if (letter == 'v') role.Connects = role.Accepts = false;
    if (letter == 's') role.Accepts = true, role.Connects = false;
    if (letter == 'e' || letter == 'f' || letter == 'm') role.Accepts = false, role.Connects = true;
  }
  return role;
}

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

  if (argc >= 2 && strcmp(argv[1], "--help") == 0) {
    PrintHelp();
    return 0;
  }
  if (argc >= 2 && strcmp(argv[1], "--version") == 0) {
    PrintVersion();
    return 0;
  }

  int status = 0;
  if (SpecialEntry(argc, argv, drivers, &status)) {
    if (argc == 4) SayWhy(EntryHint(argc, argv, true));
    return status;
  }
  // Told after what the command line itself prints, before the mode runs.
  const std::string hint = EntryHint(argc, argv, false);
  auto fail = [&](int code) {
    if (!hint.empty()) SayWhy(hint);
    return code;
  };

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
        if (!StoreSetting(LocalAETitle, sizeof LocalAETitle, OptionValue(word), word)) return fail(UsageExit(1));
        if (!TitleUsable("calling", LocalAETitle)) return fail(1);
        WarnLongTitle("calling", LocalAETitle);
        break;
      case 'r':
        if (!StoreSetting(RemoteAETitle, sizeof RemoteAETitle, OptionValue(word), word)) return fail(UsageExit(1));
        if (!TitleUsable("called", RemoteAETitle)) return fail(1);
        WarnLongTitle("called", RemoteAETitle);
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
            return fail(UsageExit(1));
        }
        if (loop == LoopFlag::Unset) loop = LoopFlag::On;
        break;
      }
      default:
        fprintf(stderr, "unknown option: %c\n", letter);
        PrintUsage();
        return fail(UsageExit(1));
    }
  }
  if (!hint.empty()) SayWhy(hint);
  return Dispatch(mode, loop == LoopFlag::On, argv + i, argc - i, drivers);
}
