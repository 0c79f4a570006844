#pragma once

// DICOM_EXIT: "specified" (or unset, or empty) keeps the exit statuses the
// tool has always had; "conventional" makes every mode exit 0 when it did
// its job without a failure, 1 on any failure it met, 2 for a usage error.

/// Applies DICOM_EXIT. False, with one line on standard error naming the
/// variable, for any other value.
bool ApplyExitSetting(const char* value);
/// True under DICOM_EXIT=conventional.
bool ConventionalExit();
/// Marks that the mode met a failure (one a cause line names); any thread.
void NoteFailure();
/// True once NoteFailure was called.
bool FailureNoted();
/// The exit status of a mode that ran: specified as always, or 0/1 by done
/// and whether a failure was noted.
int ModeExit(int specified, bool done);
/// The exit status of a usage error: specified as always, or 2.
int UsageExit(int specified);
