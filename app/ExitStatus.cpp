/*
 * Keeps the chosen exit convention and a failure flag that is set but not cleared here, and
 * derives the process's exit status from both.
 */
#include "app/ExitStatus.h"

#include <atomic>
#include <cstring>
#include <string>

#include "app/CauseLines.h"
#include "ul/ServiceFailure.h"

namespace {

bool Conventional = false;
std::atomic<bool> Failed{false};

}  // namespace

bool ApplyExitSetting(const char* value) {
  Conventional = false;
  if (!value || !*value || std::strcmp(value, "specified") == 0) return true;
  if (std::strcmp(value, "conventional") == 0) {
    Conventional = true;
    return true;
  }
  SayWhy("DICOM_EXIT takes \"specified\" or \"conventional\", not \"" + Printable(std::string(value, 0, 64)) + "\"");
  return false;
}

bool ConventionalExit() { return Conventional; }

void NoteFailure() { Failed.store(true); }

bool FailureNoted() { return Failed.load(); }

// Under the conventional setting, done = true with a noted failure gives 1; otherwise specified
// passes through unchanged, whatever was noted.
int ModeExit(int specified, bool done) {
  if (!Conventional) return specified;
  return done && !FailureNoted() ? 0 : 1;
}

int UsageExit(int specified) { return Conventional ? 2 : specified; }
