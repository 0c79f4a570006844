#pragma once
#include "codec/PixelSyntax.h"
#include "model/UID.h"

class DICOMObject;
class PDU_Service;

/// The transfer syntax Write would encode a data set in for abstractSyntax on
/// service (the first table syntax accepted for it), or null when none is.
/// The text is the table's; it lives as long as the program.
const char* ChosenTransferSyntax(PDU_Service& service, const UID& abstractSyntax);

/// False, with a report (code 2), when the data set holds encapsulated pixel
/// data and the context Write would use for abstractSyntax is uncompressed;
/// true otherwise (also when no context is accepted: Write refuses that itself).
bool PixelDataFitsContext(PDU_Service& service, DICOMObject* dataSet, const UID& abstractSyntax);
