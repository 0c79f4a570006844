#pragma once
#include <memory>

#include "app/CommandLine.h"

class TlsContext;

// DICOM_TLS (off, on; for the gateway also local or remote) and, when it asks
// for TLS, DICOM_TLS_CERT, DICOM_TLS_KEY, DICOM_TLS_CA and DICOM_TLS_VERIFY.
// Read and checked once, before anything listens or connects.

/// Checks the variables for the mode of the command line and reads their
/// files; false, with one line on standard error naming the variable, when
/// one cannot be used. Unset, empty or off leaves every connection plain.
bool ApplyTlsSetting(const CommandRole& role);

/// The TLS settings of a mode's connections, null when they are plain.
std::shared_ptr<const TlsContext> ModeTls();
/// The gateway's local side: the associations its peers open to it and the
/// return relay's connections to the move destination.
std::shared_ptr<const TlsContext> GatewayLocalTls();
/// The gateway's remote side: its associations to the remote peer and the
/// remote's sub-operation connections back to the return relay.
std::shared_ptr<const TlsContext> GatewayRemoteTls();
