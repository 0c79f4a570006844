#include "app/KeepReceived.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "app/CauseLines.h"
#include "app/Settings.h"
#include "model/Buffer.h"
#include "model/DICOMObject.h"
#include "model/VR.h"
#include "ul/DicomCodes.h"
#include "ul/DimseConstants.h"
#include "ul/PDU_Service.h"
#include "ul/SOPClassNames.h"

namespace {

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

// Preamble, "DICM", the file meta group and the data set, written to a
// temporary name created exclusively in the folder and renamed over path
// when complete; neither name is ever followed through a link. 0 or errno.
int SaveReceived(CodecService& codec, DICOMDataObject& data, const std::string& path) {
  std::string syntax = TextOf(data.FindVR(0x0002, 0x0010));
  if (syntax.empty()) syntax = "1.2.840.10008.1.2";
  if (!codec.BuildFileMetaGroup(&data, syntax.c_str())) return ENOMEM;
  std::string temporary = path + ".partXXXXXX";
  int fd = mkostemp(temporary.data(), O_CLOEXEC);
  if (fd < 0) return errno;
  fchmod(fd, 0644);  // as any file the user makes, not the temporary's 0600
  FILE* file = fdopen(fd, "wb");
  if (!file) {
    int error = errno;
    close(fd);
    unlink(temporary.c_str());
    return error;
  }
  static const char preamble[128] = {};
  bool written = std::fwrite(preamble, 1, 128, file) == 128 && std::fwrite("DICM", 1, 4, file) == 4;
  {
    FileBuffer output(file);
    written = written && codec.Dynamic_Encode(&data, output, 'e') && output.Flush();
  }
  int error = written ? 0 : (errno ? errno : EIO);
  if (std::fclose(file) != 0 && !error) error = errno ? errno : EIO;
  if (!error && rename(temporary.c_str(), path.c_str()) != 0) error = errno;
  if (error) unlink(temporary.c_str());
  return error;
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

uint16_t KeepReceived(CodecService& codec, DICOMDataObject& data, const char* callingTitle) {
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
  if (int error = SaveReceived(codec, data, path)) {
    data.Reset();
    SayWhy("cannot store " + instance + what + " in " + StoreDirectory + ": " + std::strerror(error) + "; " +
           StatusWords(StatusOutOfResources));
    return StatusOutOfResources;
  }
  struct stat status;
  const uint64_t size = lstat(path.c_str(), &status) == 0 ? static_cast<uint64_t>(status.st_size) : 0;
  SayWhy("stored " + instance + what + ", " + GroupedCount(size) + " bytes");
  return StatusSuccess;
}
