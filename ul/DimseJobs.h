#pragma once
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "model/DICOMObject.h"
#include "model/Names.h"
#include "ul/DicomCodes.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"

// The common DIMSE jobs as one call each, on an association the caller
// configured (titles, contexts) and connected, unless the call says
// otherwise. Each gives the final status of the job, or nothing when there
// was none (not sent, no response, a response without a usable status, the
// association ended), the service's Failure() then saying why in words.
// Objects handed in are consumed (sent), as PDU_Service::Write consumes them.

/// One C-ECHO on the Verification context.
std::optional<uint16_t> Echo(PDU_Service& service);

/// One C-FIND of identifier on the context of sopClass (uid::StudyRootFind,
/// ...); onMatch sees the identifier of each pending response, which is
/// emptied after the call.
std::optional<uint16_t> Find(PDU_Service& service, const char* sopClass, DICOMDataObject& identifier,
                             const std::function<void(DICOMDataObject& match)>& onMatch = {});

/// One C-MOVE of identifier to the AE title destination; onPending sees each
/// pending response (its remaining, completed, failed and warning counts).
std::optional<uint16_t> Move(PDU_Service& service, const char* sopClass, const char* destination,
                             DICOMDataObject& identifier,
                             const std::function<void(DICOMCommandObject& response)>& onPending = {});

/// One C-STORE of data under its own SOP class (0008,0016), on the accepted
/// context that can carry it as it is (PDU_Service::ChooseContext).
std::optional<uint16_t> Store(PDU_Service& service, DICOMDataObject& data);

/// Stores files in one association: proposes what the files need (for each
/// SOP class the uncompressed syntaxes; a compressed file's own syntax on a
/// context of its own), connects to host and port, stores each file, tells
/// onResult the file's status (nothing when it was not stored) and releases.
/// service carries the titles and time-out. True when every file was stored
/// with status success.
bool StoreFiles(PDU_Service& service, const char* host, const char* port, const std::vector<std::string>& files,
                const std::function<void(const std::string& file, std::optional<uint16_t> status)>& onResult = {});

/// What a storage SCP does with each data set received by C-STORE: the
/// status to answer (StatusSuccess, StatusOutOfResources, ...).
using StoreHandler = std::function<uint16_t(DICOMCommandObject& request, DICOMDataObject& data)>;

/// Serves associations on port one after another, accepting every storage
/// class in every syntax the library knows and Verification: C-ECHO is
/// answered with success, each C-STORE with what onStore returns. Stops
/// after that many associations (0: for ever), or when the port cannot be
/// listened on or a connection accepted (false; listenFailure then says why).
bool ServeStorage(const char* port, const StoreHandler& onStore, unsigned associations = 0,
                  std::string* listenFailure = nullptr);
