#include "codec/CodecService.h"

bool CodecService::Implicit_Parse(Buffer&, DICOMObject*, int) { return false; }

bool CodecService::Implicit_Encode(DICOMObject*, Buffer&) { return true; }
