#include "app/KeepReceived.h"

#include <sys/stat.h>

#include <atomic>
#include <cstdio>

#include "app/CauseLines.h"
#include "app/Settings.h"
#include "codec/CodecService.h"
#include "codec/PreparedFile.h"
#include "model/DICOMObject.h"
#include "model/VR.h"
#include "ul/DicomCodes.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"
#include "ul/SOPClassNames.h"

namespace {

// The size of the last file kept, which the next one is prepared for.
std::atomic<uint64_t> LastKeptBytes{0};

// Peer text reaches the line with its control characters shown as '?'.
std::string Shown(const std::string& text) {
  std::string shown;
  for (unsigned char c : text) shown += c < 0x20 || c == 0x7F ? '?' : static_cast<char>(c);
  return shown;
}

std::string StatusWords(uint16_t status) {
  char number[8];
  std::snprintf(number, sizeof number, "0x%04x", status);
  return std::string("answered status ") + number + " (" + StatusMeaning(CommandCStoreRSP, status) + ")";
}

}  // namespace

bool IsFileNameUID(const std::string& text) {
  return !text.empty() && text.size() <= 64 && text.find_first_not_of("0123456789.") == std::string::npos;
}

std::string GroupedCount(uint64_t count) {
  std::string digits = std::to_string(count), grouped;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i && (digits.size() - i) % 3 == 0) grouped += ' ';
    grouped += digits[i];
  }
  return grouped;
}

bool PrepareKeptFile(PreparedFile& file) {
  return StoreDirectory[0] && file.Prepare(StoreDirectory, LastKeptBytes.load(std::memory_order_relaxed));
}

uint16_t KeepReceived(CodecService& codec, DICOMDataObject& data, const char* callingTitle, PreparedFile* prepared) {
  const std::string instance = TextOf(data.FindVR(0x0008, 0x0018));
  const std::string what = " (" + Shown(SOPClassName(TextOf(data.FindVR(0x0008, 0x0016)))) + ") from " +
                           Shown(callingTitle ? callingTitle : "");
  if (!IsFileNameUID(instance)) {
    data.Reset();
    SayWhy("not stored: SOP Instance UID \"" + Shown(instance.substr(0, 80)) + "\"" + what +
           " is not digits and dots; " + StatusWords(StatusCannotUnderstand));
    return StatusCannotUnderstand;
  }
  const std::string path = std::string(StoreDirectory) + "/" + instance + ".dcm";
  // In the syntax it arrived in, whole or not at all, never through a planted
  // link; without fsync, as storescp -od writes, or each file would wait for the disk.
  std::string cause;
  if (!codec.SaveFile(&data, path.c_str(), nullptr, &cause, false, prepared)) {
    data.Reset();
    SayWhy("cannot store " + instance + what + ": " + cause + "; " + StatusWords(StatusOutOfResources));
    return StatusOutOfResources;
  }
  struct stat status;
  const uint64_t size = lstat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
  LastKeptBytes.store(size, std::memory_order_relaxed);
  SayWhy("stored " + instance + what + ", " + GroupedCount(size) + " bytes");
  return StatusSuccess;
}
