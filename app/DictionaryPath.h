#pragma once
#include <string>
#include <vector>

class RTC;

// Where the tool finds its data dictionary: dd.txt in the working directory
// first, then the file named by DICOM_DICTIONARY when that is set, else the
// dd.txt installed under the tool's own prefix (<prefix>/share/dicom/dd.txt,
// found from the executable's location, so an unpacked package works too)
// and, for a tool in its build tree, the dd.txt of the sources it was built from.

/// The installed dictionary for the executable at path executable; empty when the path is empty.
std::string InstalledDictionary(const std::string& executable);

/// The source tree's dd.txt when executable lies inside buildTree; empty otherwise.
std::string SourceTreeDictionary(const std::string& executable, const std::string& buildTree,
                                 const std::string& sourceTree);

/// The files to try, in order, for a DICOM_DICTIONARY value (null when unset) and an executable path.
std::vector<std::string> DictionaryCandidates(const char* environment, const std::string& executable);

/// The running program's own path, from /proc/self/exe; empty when it cannot be read.
std::string ExecutablePath();

/// Loads the first candidate that yields entries into dictionary; false when none did,
/// which leaves it empty (elements then print as "Type Unknown").
bool LoadToolDictionary(RTC& dictionary);

/// After a LoadToolDictionary that found nothing: the line saying where it
/// looked and that DICOM_DICTIONARY names one; empty otherwise.
std::string MissingDictionaryLine();
