#include "codec/CodecService.h"

DICOMDataObject* CodecService::LoadFile(const char*) { return nullptr; }

bool CodecService::BuildFileMetaGroup(DICOMDataObject*, const char*) { return false; }
