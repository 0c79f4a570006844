#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

/// Where a stream filter puts the bytes it passes on.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Put(const unsigned char* data, size_t size) = 0;
};

/// Passes an implicit VR little endian data set on as its bytes arrive, in
/// the form the encoder gives the decoded object: the file meta group (0002)
/// of the top level and group length elements are left out. Only element
/// headers are read; values, and the content of defined-length items and
/// sequences, pass unchanged. As the decoder does, an odd value length is
/// taken to be followed by a pad byte, and the length goes out even.
class ImplicitStreamFilter {
 public:
  explicit ImplicitStreamFilter(ByteSink& sink) : Sink(sink) {}
  /// Takes the next bytes of the data set; false when they cannot be one
  /// (an item out of place, nesting too deep, bytes after a delimiter of the
  /// top level). Nothing is put after a false.
  bool Feed(const unsigned char* data, size_t size);
  /// True when the bytes so far end on an element boundary of the top level.
  bool AtEnd() const;

 private:
  enum class Level : uint8_t { Items, ItemContent };  // inside an undefined-length sequence / item
  bool TakeHeader();
  bool OpenElement(uint16_t group, uint16_t element, uint32_t length);
  void PutHeader(uint16_t group, uint16_t element, uint32_t length);

  ByteSink& Sink;
  std::vector<Level> Levels;  // empty: the top level
  unsigned char Header[8] = {};
  size_t HeaderFill = 0;
  uint64_t ValueLeft = 0;  ///< value bytes of the current element still to come
  bool Dropping = false;   ///< those bytes are left out
  /// Levels.size() inside an undefined-length element the encoder leaves out
  /// (a group length, the file meta group): all of it up to its delimiter
  /// is left out; 0 when none.
  size_t DroppedFrom = 0;
  bool Ended = false;      ///< a delimiter ended the top level: nothing may follow
};
