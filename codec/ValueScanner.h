#pragma once
#include <cstdint>

/// Follows the element headers of an encoded data set as its bytes arrive,
/// to tell where each value lies before the data set is decoded. It walks the
/// stream flat (sequences and undefined-length items are entered, items of
/// defined length count as values, delimiters have none) and knows nothing
/// of what the values mean: it only places bytes, so a stream it misreads
/// still decodes the same, its values are just copied.
class ValueScanner {
 public:
  enum class Region { Header, Value };

  /// Starts a data set in the encoding of mode ('d', 'e' or 'f'); any other
  /// mode reads the whole stream as one run of header bytes.
  void Start(int mode);
  Region Where() const { return InValue ? Region::Value : Region::Header; }
  /// Bytes to the next point where the scanner must look: the header bytes
  /// still missing, or what is left of the value.
  uint32_t Left() const;
  /// The whole size of the value being passed.
  uint32_t ValueSize() const { return Size; }
  /// True at the first byte of the value being passed.
  bool AtValueStart() const { return InValue && Passed == 0; }
  /// Takes n (at most Left()) header bytes.
  void TakeHeader(const unsigned char* bytes, uint32_t n);
  /// Passes n (at most Left()) value bytes.
  void PassValue(uint32_t n);

 private:
  void HeaderComplete();
  uint32_t Field16(unsigned at) const;
  uint32_t Field32(unsigned at, bool little) const;

  int Mode = 0;
  bool InValue = false;
  unsigned char Head[12] = {};
  unsigned HeadFilled = 0;
  unsigned HeadWanted = 8;
  uint32_t Size = 0;    // of the value being passed
  uint32_t Passed = 0;  // of its bytes
};
