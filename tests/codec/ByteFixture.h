#pragma once
// Small helpers that write codec fixtures as the bytes on the wire.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include "model/Buffer.h"
#include "model/RTC.h"

namespace fixture {

using Bytes = std::vector<uint8_t>;

inline Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

inline Bytes U16(uint16_t v, ByteOrder order = LittleEndian) {
  if (order == LittleEndian) return {uint8_t(v), uint8_t(v >> 8)};
  return {uint8_t(v >> 8), uint8_t(v)};
}

inline Bytes U32(uint32_t v, ByteOrder order = LittleEndian) {
  if (order == LittleEndian) return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
  return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)};
}

/// The characters of text, without its NUL.
inline Bytes Text(const char* text) { return Bytes(text, text + std::strlen(text)); }

/// Implicit header: group, element, 32-bit length.
inline Bytes TagLength(uint16_t group, uint16_t element, uint32_t length, ByteOrder order = LittleEndian) {
  return Cat({U16(group, order), U16(element, order), U32(length, order)});
}

/// Explicit header in the short form: group, element, letters, 16-bit length.
inline Bytes ShortForm(uint16_t group, uint16_t element, const char* letters, uint16_t length,
                       ByteOrder order = LittleEndian) {
  return Cat({U16(group, order), U16(element, order), {uint8_t(letters[0]), uint8_t(letters[1])},
              U16(length, order)});
}

/// Explicit header in the long form: group, element, letters, two zero bytes, 32-bit length.
inline Bytes LongForm(uint16_t group, uint16_t element, const char* letters, uint32_t length,
                      ByteOrder order = LittleEndian) {
  return Cat({U16(group, order), U16(element, order), {uint8_t(letters[0]), uint8_t(letters[1]), 0, 0},
              U32(length, order)});
}

/// Item header (FFFE,E000); undefined length unless given.
inline Bytes Item(uint32_t length = 0xFFFFFFFF, ByteOrder order = LittleEndian) {
  return TagLength(0xFFFE, 0xE000, length, order);
}
inline Bytes ItemEnd(ByteOrder order = LittleEndian) { return TagLength(0xFFFE, 0xE00D, 0, order); }
inline Bytes SequenceEnd(ByteOrder order = LittleEndian) { return TagLength(0xFFFE, 0xE0DD, 0, order); }

/// A memory buffer that owns a copy of bytes, read in the given order.
inline std::unique_ptr<MemoryBuffer> Input(const Bytes& bytes, ByteOrder order = LittleEndian) {
  void* block = std::malloc(bytes.empty() ? 1 : bytes.size());
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  return std::make_unique<MemoryBuffer>(block, uint32_t(bytes.size()), true, order);
}

/// A buffer whose medium collects what is flushed, and gives no input.
class Capture : public Buffer {
 public:
  Bytes Written;
  int ReadRaw(char*, uint32_t) override { return -1; }
  int WriteRaw(const char* data, uint32_t count) override {
    Written.insert(Written.end(), data, data + count);
    return 1;
  }
  /// Everything written so far.
  const Bytes& Take() {
    Flush();
    return Written;
  }
};

/// A dictionary loaded from lines like `(0008,1115) VR="SQ" Keyword="ReferencedSeriesSequence"`.
inline std::unique_ptr<RTC> Dictionary(std::initializer_list<const char*> lines) {
  std::string name = (std::filesystem::temp_directory_path() / "codec_dictXXXXXX").string();
  std::vector<char> path(name.begin(), name.end());
  path.push_back(0);
  int fd = mkstemp(path.data());
  if (fd < 0) return nullptr;
  std::string text;
  for (const char* line : lines) text += std::string(line) + "\n";
  if (write(fd, text.data(), text.size()) != ssize_t(text.size())) text.clear();
  close(fd);
  auto dictionary = std::make_unique<RTC>(true, path.data());
  unlink(path.data());
  return dictionary;
}

}  // namespace fixture
