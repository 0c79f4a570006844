#include <cstdio>

#include "app/CommandLine.h"
#include "app/Settings.h"

int main(int argc, char** argv) {
  // Line-buffered so a dump piped into a file appears as it happens.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  StoreHandlerEnabled = 0;
  GlobalDictionary.LoadDictionary("dd.txt");  // a missing file leaves the dictionary empty
  return RunCommandLine(argc, argv, RealDrivers());
}
