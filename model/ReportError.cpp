/*
 * Sends each report to one of three places: ReportHandler with severity and finished text, else
 * ErrorHandler with the raw format and argument, else standard output. The hooks are plain globals
 * that start out null, and the result tells whether one of them took the report.
 */
#include "model/ReportError.h"

#include <cstdio>
#include <cstring>

ErrorHandlerFunction ErrorHandler = nullptr;
ReportHandlerFunction ReportHandler = nullptr;

// Code 3 is sorted by the wording of the format, so rewording such a message can change its
// severity.
ReportSeverity SeverityOf(int code, const char* format) {
  if (code != 3) return ReportSeverity::Error;
  // code 3 holds connection notices and repairs, and two failed handshakes
  if (format && std::strncmp(format, "Connected by address", 20) == 0) return ReportSeverity::Information;
  if (format && (std::strstr(format, "fix") || std::strstr(format, "In image data"))) return ReportSeverity::Warning;
  return ReportSeverity::Error;
}

std::string ReportText(const char* format, int argument) {
  if (!format) return "";
  char text[512];
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  int n = std::snprintf(text, sizeof text, format, argument);
#pragma GCC diagnostic pop
  // snprintf returns the length the whole text would have had: 600 means that only 511 characters
  // were stored, and a negative result gives an empty text.
  std::string out(text, n < 0 ? 0 : n < int(sizeof text) ? size_t(n) : sizeof text - 1);
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

bool ReportError(int code, const char* format, int argument) {
  if (ReportHandler) {
    ReportHandler(SeverityOf(code, format), code, ReportText(format, argument));
    return true;
  }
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
