#pragma once
#include <cstdint>

class DICOMCommandObject;

// The responses the servers build from a request.

/// Moves the request's elements into response as a C-ECHO response: the
/// affected SOP class, command field (made 0x8030), message ID (as the ID
/// responded to) and data set type, then a success status. With
/// printObjects each popped element is listed on stderr first.
void BuildEchoResponse(DICOMCommandObject& request, DICOMCommandObject& response, bool printObjects);

/// A new C-STORE response with the status (success unless given) for the
/// request, which is left as it is.
DICOMCommandObject* BuildStoreResponse(DICOMCommandObject& request, uint16_t status = 0x0000);
