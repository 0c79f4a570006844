#pragma once

// DICOM_MOVE_DESTINATION: the AE title -m puts in Move Destination (0000,0600),
// 1 to 16 printable characters without a backslash, not all blanks. Unset or
// empty: the calling AE title (-l:), as always.

/// Applies DICOM_MOVE_DESTINATION; unset or empty changes nothing. False, with
/// one line on standard error naming the variable, for any other value.
bool ApplyMoveDestinationSetting(const char* value);
