#include "app/ViewFile.h"

#include <unistd.h>

#include <cstdio>

#include "app/CauseLines.h"
#include "app/LoadFailure.h"
#include "app/Printer.h"
#include "app/Settings.h"
#include "ul/PDU_Service.h"

namespace {

// A listing goes out in large blocks rather than one write per line; it is
// complete on the stream before the next file word is taken, so its order
// against the error lines on standard error stays as it was. On a terminal
// the lines still appear one by one.
class ListingBuffer {
 public:
  ListingBuffer() : batched_(!isatty(STDOUT_FILENO)) {
    std::fflush(stdout);
    if (batched_) std::setvbuf(stdout, block_, _IOFBF, sizeof block_);
  }
  ~ListingBuffer() {
    std::fflush(stdout);
    if (batched_) std::setvbuf(stdout, nullptr, _IOLBF, 0);
  }
  ListingBuffer(const ListingBuffer&) = delete;
  ListingBuffer& operator=(const ListingBuffer&) = delete;

 private:
  bool batched_;
  static char block_[1 << 16];
};

char ListingBuffer::block_[1 << 16];

}  // namespace

int ViewFile(const char* file) {
  // The service only holds the codecs; the process-wide dictionary stays ours.
  PDU_Service service;
  service.AttachRTC(&GlobalDictionary, false);
  DICOMDataObject* object = service.LoadFile(file);
  if (!object) {
    std::fflush(stdout);  // reports printed while loading come before the error line
    std::fprintf(stderr, "Error loading filename: %s\n", file);
    SayFailed(LoadFailureText(file));
    return 0;
  }
  {
    ListingBuffer listing;
    std::printf("[-------DICOM Object: %s--------]\n", file);
    PrintObject(object, 0);
  }
  delete object;
  return 1;
}
