#pragma once
#include <cstdint>

/// Optional process-wide hook that takes every report of the library. It is
/// read without a lock: install it before any other thread starts. A handler
/// may be called from any thread that uses the library; format is a printf
/// format for the one integer argument, and some reports have no line end.
using ErrorHandlerFunction = void (*)(int code, const char* format, int argument);
extern ErrorHandlerFunction ErrorHandler;

/// Reports through the hook (true), or prints "DICOM ERROR " and the message on
/// standard output (false). Codes: 1 memory, 2 undecodable data, 3 repairs and
/// connection notices, 4 association negotiation.
bool ReportError(int code, const char* format, int argument);

/// Sets count bytes to zero; always true.
bool ZeroFill(void* buffer, uint32_t count);
