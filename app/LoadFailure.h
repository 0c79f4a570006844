#pragma once
#include <string>

/// Why a DICOM file could not be loaded, as one short text: the system's
/// error, "a directory", "not a DICOM file", or the transfer syntax that is
/// not read, by UID and name.
std::string LoadFailureText(const char* file);
