#pragma once

/// The modes with their words, the environment and the exit statuses, on standard output.
void PrintHelp();
/// "dicom" and the package's version, on standard output.
void PrintVersion();
