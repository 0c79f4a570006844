#include "codec/CodecService.h"

bool CodecService::EncapsulatedPixelData_Parse(Buffer&, DICOMObject*) { return false; }

bool CodecService::EncapsulatedPixelData_Encode(Array<DICOMObject*>*, Buffer&) { return false; }

void SwapValueBytes(VR*) {}
