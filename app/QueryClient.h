#pragma once
#include <cstdint>
#include <vector>

#include "app/QueryKeys.h"

class VR;
class DICOMDataObject;

// The query client (-f) and the identifier it shares with the retrieve client.

/// Study Root C-FIND; words[2] is the host, words[4..7] level, patient ID, study date, series; 1 when it ran to its end.
int QueryClient(const char* host, const char* port, int count, char** words);

/// An element over text: even lengths refer to it, odd ones get an owned copy padded with a blank.
VR* MakeTextVR(uint16_t group, uint16_t element, const char* text);

/// Pushes the eight identifier keys; word k (level 4, patient ID 5, date 6, series 7) when count > k.
/// A key of the command line replaces the fixed element of its tag or is added.
void PushQueryIdentifier(DICOMDataObject& identifier, int count, char** words, const char* defaultLevel,
                         const std::vector<QueryKey>& keys = {});

/// The query keys of the words (GlobalDictionary); false, with the one line that says why, for a bad key.
bool TakeQueryKeys(int count, char** words, std::vector<QueryKey>& keys);
