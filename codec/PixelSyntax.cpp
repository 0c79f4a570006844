/*
 * Decides whether an object's pixel data may be written in a given transfer syntax. The form the
 * object holds is compared with the form the target's table row calls for, and a conflict comes
 * back as a message.
 */
#include "codec/PixelSyntax.h"

#include "codec/CodecService.h"
#include "model/DICOMObject.h"

namespace {

// Rows of the transfer syntax table from here on are compressed syntaxes.
constexpr int FirstEncapsulatedRow = 3;

}  // namespace

bool HoldsEncapsulatedPixelData(DICOMObject* object) {
  VR* pixels = object ? object->FindVR(0x7FE0, 0x0010) : nullptr;
  // A pixel element whose sequence is empty does not count as encapsulated.
  return pixels && pixels->SQObjects && pixels->SQObjects->GetSize() != 0;
}

bool CarriesEncapsulatedPixelData(const char* transferSyntaxUID) {
  // An unknown or null UID gives row -1, which is below 3 and so counts as not encapsulated.
  return FindTransferSyntaxRow(transferSyntaxUID) >= FirstEncapsulatedRow;
}

std::string PixelDataMismatch(DICOMObject* object, const std::string& heldSyntax, const char* targetSyntax) {
  const std::string target = targetSyntax ? targetSyntax : "";
  if (HoldsEncapsulatedPixelData(object)) {
    if (!CarriesEncapsulatedPixelData(target.c_str()))
      return "encapsulated pixel data cannot go in the uncompressed transfer syntax " + target;
    if (!heldSyntax.empty() && heldSyntax != target)
      return "pixel data encapsulated in " + heldSyntax + " cannot go in " + target;
    return "";
  }
  if (object && object->FindVR(0x7FE0, 0x0010) && CarriesEncapsulatedPixelData(target.c_str()))
    return "native pixel data cannot go in the compressed transfer syntax " + target;
  return "";
}
