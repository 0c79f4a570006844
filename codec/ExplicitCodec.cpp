#include "codec/CodecService.h"

bool CodecService::Explicit_ParseRaw(Buffer&, DICOMObject*) { return false; }

bool CodecService::Explicit_Encode(DICOMObject*, Buffer&) { return true; }
