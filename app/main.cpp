#include <csignal>
#include <cstdio>
#include <cstdlib>

#include "app/CommandLine.h"
#include "app/DictionaryPath.h"
#include "app/ExitStatus.h"
#include "app/HeapPolicy.h"
#include "app/MoveDestinationSetting.h"
#include "app/Settings.h"
#include "app/StoreDirSetting.h"
#include "app/TimeOutSetting.h"
#include "app/TlsSetting.h"

int main(int argc, char** argv) {
  // A time-out the user cannot have is refused before anything runs.
  if (!ApplyTimeOutSetting(std::getenv("DICOM_TIMEOUT"))) return 1;
  if (!ApplyMoveDestinationSetting(std::getenv("DICOM_MOVE_DESTINATION"))) return 1;
  if (!ApplyStoreDirSetting(std::getenv("DICOM_STORE_DIR"))) return 1;
  if (!ApplyTlsSetting(RoleOfCommandLine(argc, argv))) return 1;
  if (!ApplyExitSetting(std::getenv("DICOM_EXIT"))) return 1;
  // A log reader that went away must not end a server: a write to a closed
  // pipe fails (and is dropped) instead of raising SIGPIPE.
  std::signal(SIGPIPE, SIG_IGN);
  KeepHeapForReuse();
  // Line-buffered so a dump piped into a file appears as it happens.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  StoreHandlerEnabled = 0;
  // dd.txt here, else $DICOM_DICTIONARY, else the installed one; none leaves the dictionary empty.
  LoadToolDictionary(GlobalDictionary);
  return RunCommandLine(argc, argv, RealDrivers());
}
