#pragma once
#include <cstdint>
#include <string>

class DICOMCommandObject;
struct ServiceFailure;

// What the gateway answers itself when a request cannot reach the remote:
// the sender then sees the cause in the response, not only a closed
// connection.

/// The fields of a request its own answer repeats.
struct RequestKey {
  uint16_t Command = 0;
  uint16_t MessageID = 0;
  std::string SOPClass;     ///< (0000,0002), or (0000,0003) of a DIMSE-N request
  std::string SOPInstance;  ///< (0000,1000), or (0000,1001) of a DIMSE-N request
};

/// The failure status the service defines for a remote that cannot serve:
/// out of resources for C-STORE, unable to process for C-FIND, C-MOVE and
/// C-GET, processing failure for the others.
uint16_t RemoteFailureStatus(uint16_t command);
/// An Error Comment of at most 64 characters: "remote 10.0.0.5:104
/// rejected: called AE title not recognised".
std::string RemoteFailureComment(const std::string& remote, const ServiceFailure& failure);
/// The same for a class the remote did not accept on its context (result as
/// its A-ASSOCIATE-AC gave it, 0xFF when the class was not proposed).
std::string RemoteContextComment(const std::string& remote, uint8_t result);
/// The response to the request with status and Error Comment, and no data set.
void BuildOwnAnswer(const RequestKey& request, uint16_t status, const std::string& comment,
                    DICOMCommandObject& response);
