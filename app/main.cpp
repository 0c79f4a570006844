#include <cstdio>
#include <cstdlib>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "app/CommandLine.h"
#include "app/DictionaryPath.h"
#include "app/Settings.h"
#include "app/TimeOutSetting.h"

namespace {

// Messages of a few hundred KB one after another: without this, the heap's
// top went back to the system after each one and the next message faulted
// in fresh pages again. Blocks up to 32 MB stay on the heap and up to 64 MB
// of free heap is kept; these are the values the allocator moves to by
// itself once a 32 MB block has been freed. Set here, for the tool's own
// process, so that a program using the library keeps its own heap policy.
void KeepHeapForReuse() {
#if defined(__GLIBC__)
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, 64 << 20);
#endif
}

}  // namespace

int main(int argc, char** argv) {
  // A time-out the user cannot have is refused before anything runs.
  if (!ApplyTimeOutSetting(std::getenv("DICOM_TIMEOUT"))) return 1;
  KeepHeapForReuse();
  // Line-buffered so a dump piped into a file appears as it happens.
  setvbuf(stdout, nullptr, _IOLBF, 0);
  StoreHandlerEnabled = 0;
  // dd.txt here, else $DICOM_DICTIONARY, else the installed one; none leaves the dictionary empty.
  LoadToolDictionary(GlobalDictionary);
  return RunCommandLine(argc, argv, RealDrivers());
}
