#pragma once

// DICOM_TIMEOUT: whole seconds, 1 to 86400, in decimal digits only. When set
// it replaces the 300 s of every receive and send wait and bounds connecting.

/// Applies DICOM_TIMEOUT; unset or empty changes nothing. False, with one
/// line on standard error naming the variable, for any other value.
bool ApplyTimeOutSetting(const char* value);
