#include "codec/CodecService.h"

bool CodecService::Dynamic_Parse(Buffer&, DICOMObject*, int) { return false; }

bool CodecService::Dynamic_Encode(DICOMObject*, Buffer&, int) { return false; }
