#pragma once

// The file viewer (-v).

/// Loads one DICOM file and prints its elements; 1 when the file was loaded.
int ViewFile(const char* file);
