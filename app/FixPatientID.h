#pragma once

class DICOMObject;

// Patient identification repair of the gateway's -ff mode.

/// Gives a nameless data set "NO NAME", a missing or 0/1-byte Patient ID
/// "00000000", and strips the padding zeros of 8- and 10-character IDs; each
/// change of the ID is reported on standard output. Returns 1.
int FixPatientID(DICOMObject* dataSet);
