#include "app/DictionaryPath.h"

#include <unistd.h>

#include <cstdlib>

#include "model/RTC.h"

// The build tree the executable was built in and the sources it came from;
// empty for a build that does not set them.
#ifndef DICOM_BUILD_TREE
#define DICOM_BUILD_TREE ""
#endif
#ifndef DICOM_SOURCE_TREE
#define DICOM_SOURCE_TREE ""
#endif

namespace {

// The files tried by the last LoadToolDictionary, empty when one was loaded or none was tried.
std::vector<std::string>& Missed() {
  static std::vector<std::string> tried;
  return tried;
}

}  // namespace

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

std::string SourceTreeDictionary(const std::string& executable, const std::string& buildTree,
                                 const std::string& sourceTree) {
  if (buildTree.empty() || sourceTree.empty()) return "";
  const std::string inside = buildTree.back() == '/' ? buildTree : buildTree + "/";
  if (executable.compare(0, inside.size(), inside) != 0) return "";
  return sourceTree + (sourceTree.back() == '/' ? "dd.txt" : "/dd.txt");
}

std::vector<std::string> DictionaryCandidates(const char* environment, const std::string& executable) {
  std::vector<std::string> candidates{"dd.txt"};
  // A set variable replaces the installed file, as DCMTK's dictionary path variable does.
  if (environment && *environment) {
    candidates.emplace_back(environment);
  } else {
    std::string installed = InstalledDictionary(executable);
    if (!installed.empty()) candidates.push_back(installed);
    std::string sources = SourceTreeDictionary(executable, DICOM_BUILD_TREE, DICOM_SOURCE_TREE);
    if (!sources.empty()) candidates.push_back(sources);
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
  Missed().clear();
  const std::vector<std::string> candidates = DictionaryCandidates(std::getenv("DICOM_DICTIONARY"), ExecutablePath());
  for (const std::string& name : candidates)
    if (dictionary.LoadDictionary(name.c_str())) return true;
  Missed() = candidates;
  return false;
}

std::string MissingDictionaryLine() {
  if (Missed().empty()) return "";
  std::string tried;
  for (const std::string& name : Missed()) tried += (tried.empty() ? "" : ", ") + name;
  return "no data dictionary found (tried " + tried +
         "); elements print as Type Unknown; DICOM_DICTIONARY names the dd.txt to use";
}
