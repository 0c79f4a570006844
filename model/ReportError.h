#pragma once
#include <cstdint>
#include <string>

/// Optional process-wide hook that takes every report of the library. It is
/// read without a lock: install it before any other thread starts. A handler
/// may be called from any thread that uses the library; format is a printf
/// format for the one integer argument, and some reports have no line end.
using ErrorHandlerFunction = void (*)(int code, const char* format, int argument);
extern ErrorHandlerFunction ErrorHandler;

/// How much a report matters: a connection accepted is information, a repair
/// of the peer's data a warning, everything else (memory, data that cannot be
/// decoded, a failed negotiation) an error.
enum class ReportSeverity { Information, Warning, Error };

/// Optional process-wide hook that takes every report with its severity and
/// the whole message (the format filled in, without a trailing line end); it
/// takes precedence over ErrorHandler. Installed and called as ErrorHandler.
using ReportHandlerFunction = void (*)(ReportSeverity severity, int code, const std::string& text);
extern ReportHandlerFunction ReportHandler;

/// The severity of a report of that code and format.
ReportSeverity SeverityOf(int code, const char* format);
/// The message of a report: format filled with argument, without a trailing line end.
std::string ReportText(const char* format, int argument);

/// Reports through a hook (true), or prints "DICOM ERROR " and the message on
/// standard output (false). Codes: 1 memory, 2 undecodable data, 3 repairs and
/// connection notices, 4 association negotiation.
bool ReportError(int code, const char* format, int argument);

/// Sets count bytes to zero; always true.
bool ZeroFill(void* buffer, uint32_t count);
