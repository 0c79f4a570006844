/*
 * Checks port and title words, telling the user about a bad one. Unusable words give false, while
 * a title that looks like an option only draws a warning.
 */
#include "app/WordChecks.h"

#include <cstdint>
#include <cstring>
#include <string>

#include "app/CauseLines.h"
#include "net/Socket.h"
#include "ul/ServiceFailure.h"

namespace {

// Quotes at most 64 bytes of the word, passed through Printable for the message.
std::string Shown(const char* word) {
  std::string shown(1, '"');
  shown += Printable(std::string(word, strnlen(word, 64)));
  shown += '"';
  return shown;
}

}  // namespace

bool PortWordUsable(const char* word) {
  uint16_t port = 0;
  if (Socket::ResolvePort(word, port)) return true;
  SayWhy("port " + Shown(word) + " is neither a number from 1 to 65535 nor a service name this system knows");
  return false;
}

bool TitleUsable(const char* which, const char* title) {
  // Compares the count of leading blanks with the length: "  A" gives 2 < 3 and passes, while ""
  // gives 0 < 0 and fails.
  if (std::strspn(title, " ") < std::strlen(title)) return true;
  SayWhy(std::string(which) + " AE title " + Shown(title) +
         (*title ? " is only blanks" : " is empty") + "; a title needs a character other than a blank");
  return false;
}

void WarnOptionLikeTitle(const char* which, const char* title) {
  if (title[0] != '-') return;
  SayWhy(std::string(which) + " AE title " + Shown(title) +
         " looks like an option; the send entry takes its titles as plain words and sends it as given");
}
