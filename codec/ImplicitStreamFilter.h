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
/// the form the encoder gives the object a message decodes to: the file meta
/// group (0002) of the top level and group length elements are left out,
/// defined-length items go out with undefined length and a delimiter, and
/// what a message's decoding refuses (its strict sequence grammar) is
/// refused. Only element headers are read; values and pixel data fragments
/// pass unchanged. As the decoder does, an odd value length is taken to be
/// followed by a pad byte, and the length goes out even.
class ImplicitStreamFilter {
 public:
  explicit ImplicitStreamFilter(ByteSink& sink) : Sink(sink) {}
  /// Takes the next bytes of the data set; false when they cannot be one
  /// (an element among a sequence's items, a delimiter closing the other
  /// kind of level, an item outside a sequence, an element across the end
  /// of its item, nesting too deep, bytes after a delimiter of the top
  /// level). Nothing is put after a false.
  bool Feed(const unsigned char* data, size_t size);
  /// True when the bytes so far end on an element boundary of the top level.
  bool AtEnd() const;

 private:
  /// Inside an undefined-length sequence, an undefined-length item, a
  /// defined-length item, or encapsulated pixel data.
  enum class Level : uint8_t { Items, ItemContent, DefinedItem, Fragments };
  struct Open {
    Level Kind;
    uint64_t Limit;  ///< offset where the innermost defined-length item around it ends
  };
  bool TakeHeader();
  bool TakeFragmentHeader(uint16_t group, uint16_t element, uint32_t length);
  bool OpenElement(uint16_t group, uint16_t element, uint32_t length);
  bool OpenLevel(Level kind, uint64_t limit);
  void CloseLevel(uint16_t delimiter);
  bool CloseFinishedItems();
  bool StartValue(uint64_t length, bool dropping);
  uint64_t Limit() const { return Levels.empty() ? UINT64_MAX : Levels.back().Limit; }
  void PutHeader(uint16_t group, uint16_t element, uint32_t length);

  ByteSink& Sink;
  std::vector<Open> Levels;  // empty: the top level
  uint64_t Offset = 0;       ///< bytes taken so far
  unsigned char Header[8] = {};
  size_t HeaderFill = 0;
  uint64_t ValueLeft = 0;  ///< value bytes of the current element still to come
  bool Dropping = false;   ///< those bytes are left out
  bool PadAfter = false;   ///< an odd fragment: a zero byte goes out after them
  /// Levels.size() inside an undefined-length element the encoder leaves out
  /// (a group length, the file meta group): all of it up to its delimiter
  /// is left out; 0 when none.
  size_t DroppedFrom = 0;
  bool Ended = false;      ///< a delimiter ended the top level: nothing may follow
};
