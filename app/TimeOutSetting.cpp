/*
 * Parses the value as decimal seconds and sets both the default and the connect timeout of Socket
 * to it.
 */
#include "app/TimeOutSetting.h"

#include <string>

#include "app/CauseLines.h"
#include "net/Socket.h"

bool ApplyTimeOutSetting(const char* value) {
  if (!value || !*value) return true;
  long seconds = 0;
  bool valid = true;
  for (const char* c = value; *c && valid; ++c) {
    valid = *c >= '0' && *c <= '9';
    seconds = seconds * 10 + (*c - '0');
    // Checking after each digit stops the loop before a long number can overflow: "100000" is
    // refused at its sixth digit.
    if (seconds > 86400) valid = false;
  }
  if (!valid || seconds < 1) {
    std::string shown(value, 0, 64);
    SayWhy("DICOM_TIMEOUT takes whole seconds from 1 to 86400 in decimal digits, not \"" + shown + "\"");
    return false;
  }
  Socket::DefaultTimeOut = static_cast<int>(seconds);
  Socket::ConnectTimeOut = static_cast<int>(seconds);
  return true;
}
