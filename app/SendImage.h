#pragma once
#include <string>

class PDU_Service;
class DICOMDataObject;
class RunTimeClassStorage;

class UID;
class VR;

// The image sender (the send entry, -t file host port).

/// Stores one DICOM file on host:port by C-STORE; prints only on failure. A
/// folder goes as SendFolder sends it. 1 when the peer took the file (success
/// or a warning status), or every file of the folder.
int SendImage(const char* file, const char* host, const char* port);

/// Fills uid from the element's value, without a trailing pad; 0 (uid untouched)
/// when there is no element, no value or more than 64 bytes.
int UIDFromVR(UID& uid, VR* vr);

/// Store, keeping the response so that its status can be told: true only
/// for a C-STORE response with status 0x0000, as Store. why gets the line
/// that tells a failure or a warning, printed after the tool's own line;
/// taken, when given, is set when the peer took the object (success or a warning).
bool StoreAndTell(RunTimeClassStorage& storage, PDU_Service& service, DICOMDataObject* data, std::string& why,
                  bool* taken = nullptr);
