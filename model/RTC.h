#pragma once
#include <cstdint>

class VR;

/// One dictionary entry.
struct _RTCElement {
  uint16_t Group = 0;
  uint16_t Element = 0;
  uint16_t TypeCode = 0;
  char* Description = nullptr;  // owned by the table
};

/// Fixed-capacity parallel arrays of keys (group * 65536 + element) and entries.
class KeyedArray {
 public:
  uint32_t Capacity;
  uint32_t Count = 0;
  uint32_t* Keys = nullptr;
  _RTCElement* Entries = nullptr;

  KeyedArray(uint32_t capacity, bool withKeys);
  KeyedArray(const KeyedArray&) = delete;
  KeyedArray& operator=(const KeyedArray&) = delete;
  ~KeyedArray();
  bool Add(uint32_t key, const _RTCElement& entry);
};

/// The data dictionary, loaded from a text file or a "#!BinRTC" binary file.
///
/// Ownership: the dictionary owns its table and every description text.
/// A PDU_Service or CodecService refers to it through AttachRTC and owns it
/// only when attached as owned. Threads: loading and releasing are for one
/// thread before others start; lookups (LookupType, ApplyType, FindKey) only
/// read and may then run from any number of threads.
class RTC {
 public:
  KeyedArray* Table = nullptr;
  int LoadDescriptions;

  /// Loads fileName when one is given. A named file that cannot be opened or
  /// holds no entries is reported (code 2) and leaves the dictionary empty:
  /// test IsLoaded() afterwards. A null name loads nothing and reports nothing.
  explicit RTC(bool loadDescriptions = true, const char* fileName = nullptr);
  RTC(const RTC&) = delete;
  RTC& operator=(const RTC&) = delete;
  ~RTC();

  /// Loads a text or "#!BinRTC" file; true when a table was loaded. A failure
  /// is not reported and keeps the table held before (empty at first).
  bool LoadDictionary(const char* fileName);
  /// True when a table with entries is held; without one every lookup finds
  /// nothing and explicit VR output of undescribed elements is all "UN".
  bool IsLoaded() const { return Table != nullptr && Table->Count != 0; }
  /// Loads the binary form; a file whose blocks do not fit in it is refused.
  bool LoadBinaryDictionary(const char* fileName);
  /// The entry's type code, 0 when none; description (256 bytes) may be null.
  uint16_t LookupType(uint16_t group, uint16_t element, char* description);
  /// Sets vr->TypeCode from the entry only when it is still 0.
  bool ApplyType(VR* vr);
  bool ReleaseTable();
  /// Orders the table by key through the heap queue.
  bool SortTable();
  /// Index of the key, or -1.
  int FindKey(uint32_t key);
  /// "0x..." as hexadecimal, anything else as decimal; modulo 65536.
  static uint16_t ParseNumber(const char* text);
};
