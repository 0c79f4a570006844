#pragma once

// DICOM_STORE_DIR: a folder; -sc and -ss (and -1) write every instance they
// receive into it as <SOP Instance UID>.dcm. Unset or empty: they keep nothing.

/// Applies DICOM_STORE_DIR; unset or empty changes nothing. False, with one
/// line on standard error naming the variable, when the value names no folder.
bool ApplyStoreDirSetting(const char* value);
