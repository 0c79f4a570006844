#include "app/DictionaryPath.h"

#include <unistd.h>

#include <cstdlib>

#include "model/RTC.h"

// Path of the installed dictionary relative to the directory of the installed
// executable; the build sets it from its install directories.
#ifndef DICOM_DICTIONARY_FROM_BIN
#define DICOM_DICTIONARY_FROM_BIN "../share/dicom/dd.txt"
#endif

std::string InstalledDictionary(const std::string& executable) {
  std::string::size_type slash = executable.rfind('/');
  if (executable.empty() || slash == std::string::npos) return "";
  return executable.substr(0, slash + 1) + DICOM_DICTIONARY_FROM_BIN;
}

std::vector<std::string> DictionaryCandidates(const char* environment, const std::string& executable) {
  std::vector<std::string> candidates{"dd.txt"};
  // A set variable replaces the installed file, as DCMTK's dictionary path variable does.
  if (environment && *environment) {
    candidates.emplace_back(environment);
  } else {
    std::string installed = InstalledDictionary(executable);
    if (!installed.empty()) candidates.push_back(installed);
  }
  return candidates;
}

std::string ExecutablePath() {
  char path[4096];
  ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
  if (n <= 0) return "";
  return std::string(path, static_cast<size_t>(n));
}

bool LoadToolDictionary(RTC& dictionary) {
  for (const std::string& name : DictionaryCandidates(std::getenv("DICOM_DICTIONARY"), ExecutablePath()))
    if (dictionary.LoadDictionary(name.c_str())) return true;
  return false;
}
