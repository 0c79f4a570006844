#include "app/ViewFile.h"

#include <cstdio>

#include "app/Printer.h"
#include "app/Settings.h"
#include "ul/PDU_Service.h"

int ViewFile(const char* file) {
  // The service only holds the codecs; the process-wide dictionary stays ours.
  PDU_Service service;
  service.AttachRTC(&GlobalDictionary, false);
  DICOMDataObject* object = service.LoadFile(file);
  if (!object) {
    std::fflush(stdout);  // reports printed while loading come before the error line
    std::fprintf(stderr, "Error loading filename: %s\n", file);
    return 0;
  }
  std::printf("[-------DICOM Object: %s--------]\n", file);
  PrintObject(object, 0);
  delete object;
  std::fflush(stdout);
  return 1;
}
