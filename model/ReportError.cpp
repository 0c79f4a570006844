#include "model/ReportError.h"

#include <cstdio>
#include <cstring>

ErrorHandlerFunction ErrorHandler = nullptr;

bool ReportError(int code, const char* format, int argument) {
  if (ErrorHandler) {
    ErrorHandler(code, format, argument);
    return true;
  }
  // One report reaches the output whole, even with other threads printing,
  // and at once: long-running servers print connection notices as they come.
  flockfile(stdout);
  std::fputs("DICOM ERROR ", stdout);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  std::printf(format, argument);
#pragma GCC diagnostic pop
  std::fflush(stdout);
  funlockfile(stdout);
  return false;
}

bool ZeroFill(void* buffer, uint32_t count) {
  std::memset(buffer, 0, count);
  return true;
}
