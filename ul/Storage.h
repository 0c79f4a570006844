#pragma once
#include <cstdint>

#include "model/UID.h"

class PDU_Service;
class DICOMDataObject;
class VR;

// The C-STORE storage service: the request side sends the command and the
// data set, the response side judges the answer.

/// Builds and sends a C-STORE request for the SOP class its GetUID gives.
class CStoreRQ {
 public:
  virtual ~CStoreRQ() = default;
  virtual bool GetUID(UID& out) = 0;
  /// Sends the C-STORE-RQ and then, when given, the data set (which is consumed).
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
};

/// Storage whose SOP class is set at run time from the data set being sent.
class RunTimeClassStorage : public StandardStorage {
 public:
  bool GetUID(UID& out) override;
  virtual bool GetUIDAgain(UID& out) { return GetUID(out); }
  /// Nothing calls it; kept for the shape of the class.
  virtual uint16_t Unused(void*, void*) { return 0; }
  bool SetUID(const UID& uid);

 private:
  UID SOPClass;
};
