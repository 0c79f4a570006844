#pragma once
#include <cstdint>

#include "model/UID.h"

class PDU_Service;
class DICOMCommandObject;
class DICOMDataObject;
class VR;

// The C-STORE storage service: the request side sends the command and the
// data set, the response side judges the answer.
//
// Ownership: the caller owns the service, the data set and the move message
// ID element before and after every call; nothing here keeps a pointer. A data
// set that was written is consumed: emptied, its elements destroyed, the
// object itself still the caller's to destroy. A data set refused before it
// was written (no SOP class, encapsulated pixel data on an uncompressed
// context) is left as it was.
// Threads: a storage object holds only its UID; it may serve several
// associations one after another, each belonging to one thread.

/// Builds and sends a C-STORE request for the SOP class its GetUID gives.
class CStoreRQ {
 public:
  virtual ~CStoreRQ() = default;
  virtual bool GetUID(UID& out) = 0;
  /// Sends the C-STORE-RQ and then, when given, the data set (which is
  /// consumed). Fails with a report (code 4) when the UID GetUID gives is
  /// not proposed on the association (an empty one: SetUID never called),
  /// and with a report (code 2) when the data set holds encapsulated pixel
  /// data and the accepted context's transfer syntax is uncompressed; in
  /// these cases nothing is sent.
  bool StoreCommand(PDU_Service* service, DICOMDataObject* data, VR* moveMessageID = nullptr,
                    const char* moveOriginator = nullptr);
};

/// The response side of a storage SOP class.
class CStoreRSP {
 public:
  virtual ~CStoreRSP() = default;
  virtual bool GetUID(UID& out) = 0;
};

/// Request and response of one storage SOP class.
class StandardStorage : public CStoreRQ, public CStoreRSP {
 public:
  /// StoreCommand, then true only for a C-STORE response with status 0x0000.
  bool Store(PDU_Service* service, DICOMDataObject* data, VR* moveMessageID = nullptr,
             const char* moveOriginator = nullptr);
  /// As Store, but gives the answer: true when a C-STORE response (0x8001)
  /// with a status was read, whatever the status; status is then its
  /// (0000,0900). A response of another command, or without a usable status
  /// (absent, or shorter than two bytes), is false with the failure record
  /// saying so, as is every refusal here. With a
  /// response object, the whole response command is left in it for the
  /// caller (error comment (0000,0902), offending element (0000,0901), ...);
  /// the caller owns the object and empties it (Reset) or destroys it.
  /// False, status untouched, when nothing was sent or no C-STORE response came.
  bool StoreWithStatus(PDU_Service* service, DICOMDataObject* data, uint16_t& status,
                       DICOMCommandObject* response = nullptr, VR* moveMessageID = nullptr,
                       const char* moveOriginator = nullptr);
};

/// Storage whose SOP class is set at run time, by SetUID, before each store:
/// usually to the data set's own (0008,0016). Until SetUID the class is empty
/// and StoreCommand fails with a report saying so.
class RunTimeClassStorage : public StandardStorage {
 public:
  bool GetUID(UID& out) override;
  virtual bool GetUIDAgain(UID& out) { return GetUID(out); }
  /// Nothing calls it; kept for the shape of the class.
  virtual uint16_t Unused(void*, void*) { return 0; }
  /// Copies uid; true.
  bool SetUID(const UID& uid);

 private:
  UID SOPClass;
};
