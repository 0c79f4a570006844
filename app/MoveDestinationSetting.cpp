/*
 * Checks the move destination taken from the environment and copies it into the shared setting. A
 * refused value leaves the setting untouched and is quoted in the message, cut to 64 characters
 * with unprintable ones shown as question marks.
 */
#include "app/MoveDestinationSetting.h"

#include <cstring>
#include <string>

#include "app/CauseLines.h"
#include "app/Settings.h"

bool ApplyMoveDestinationSetting(const char* value) {
  if (!value || !*value) return true;
  const size_t length = std::strlen(value);
  bool valid = length <= 16;
  bool blank = true;
  for (const char* c = value; *c && valid; ++c) {
    // Bytes from 0x80 up fail either way: as signed char they lie below 0x20, as unsigned not
    // below 0x7F.
    valid = *c >= 0x20 && *c < 0x7F && *c != '\\';
    blank = blank && *c == ' ';
  }
  if (!valid || blank) {
    std::string shown;
    for (const char* c = value; *c && shown.size() < 64; ++c) shown += (*c >= 0x20 && *c < 0x7F) ? *c : '?';
    SayWhy("DICOM_MOVE_DESTINATION takes an AE title of 1 to 16 printable characters without a backslash, not \"" +
           shown + "\"");
    return false;
  }
  return SetSetting(MoveDestinationTitle, sizeof MoveDestinationTitle, value);
}
