#pragma once
#include <string>

class DICOMObject;

// Encapsulated (compressed) pixel data can only travel in the transfer syntax
// it was compressed in, and native pixel data only in an uncompressed one:
// written otherwise, the peer or reader gets a stream it cannot read.

/// True when object holds (7FE0,0010) as fragments. Only looks, while the
/// object is still being filled (before any Pop).
bool HoldsEncapsulatedPixelData(DICOMObject* object);

/// True for a known transfer syntax other than the three uncompressed ones.
bool CarriesEncapsulatedPixelData(const char* transferSyntaxUID);

/// Why object's pixel data, as held (heldSyntax: the syntax they are in, empty
/// when unknown), cannot be encoded in targetSyntax; empty when they can.
std::string PixelDataMismatch(DICOMObject* object, const std::string& heldSyntax, const char* targetSyntax);
