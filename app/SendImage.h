#pragma once

class UID;
class VR;

// The image sender (the send entry, -t file host port).

/// Stores one DICOM file on host:port by C-STORE; prints only on failure.
/// 1 when the peer took it (success or a warning status).
int SendImage(const char* file, const char* host, const char* port);

/// Fills uid from the element's value, without a trailing pad; 0 (uid untouched)
/// when there is no element, no value or more than 64 bytes.
int UIDFromVR(UID& uid, VR* vr);
