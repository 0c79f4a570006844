#pragma once
#include <cstdint>
#include <string>
#include <vector>

class RTC;
class VR;

// The query keys of -f and -m beyond the four positional words: each word
// KEY=VALUE (a matching key) or KEY (a return key, sent empty), where KEY is
// a dictionary keyword (PatientName) or a tag written gggg,eeee.

/// One key from the command line, checked against the dictionary's VR.
struct QueryKey {
  uint16_t Group = 0;
  uint16_t Element = 0;
  uint16_t TypeCode = 0;  // the dictionary's VR
  std::string Value;      // empty for a return key
};

/// Index of the first key word in the clients' word list (after the series number).
constexpr int FirstQueryKeyWord = 8;

/// Parses words[FirstQueryKeyWord..count-1]; empty words stand for nothing.
/// False, with the one line that says why in error, for a key the dictionary
/// does not know or a value its VR cannot take. A later key for the same tag
/// replaces an earlier one.
bool ParseQueryKeys(int count, char** words, RTC& dictionary, std::vector<QueryKey>& keys, std::string& error);

/// The key as an identifier element: texts padded with a blank, UIDs with a
/// 0x00 byte, binary numbers least significant byte first; null when memory is short.
VR* MakeQueryKeyVR(const QueryKey& key);
