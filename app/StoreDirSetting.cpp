/*
 * Checks that the given value names an existing folder, copies it into StoreDirectory and strips
 * trailing slashes, or reports why it was refused.
 */
#include "app/StoreDirSetting.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "app/CauseLines.h"
#include "app/Settings.h"

bool ApplyStoreDirSetting(const char* value) {
  if (!value || !*value) return true;
  struct stat status;
  const bool folder = stat(value, &status) == 0 && S_ISDIR(status.st_mode);
  const int error = errno;
  // The copy is tried only for a folder, so folder being true inside this branch means the path
  // did not fit.
  if (!folder || !SetSetting(StoreDirectory, sizeof StoreDirectory, value)) {
    std::string why = !folder && error && error != EEXIST ? std::string(": ") + std::strerror(error) : "";
    if (folder) why = ": the path is too long";
    SayWhy("DICOM_STORE_DIR takes an existing folder, not \"" + std::string(value, 0, 256) + "\"" + why);
    return false;
  }
  // DIR/ and DIR name the same folder; the files are DIR/<uid>.dcm either way.
  for (size_t end = std::strlen(StoreDirectory); end > 1 && StoreDirectory[end - 1] == '/'; --end)
    StoreDirectory[end - 1] = 0;
  return true;
}
