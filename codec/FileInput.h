#pragma once
#include <cstdint>

#include "model/Buffer.h"

/// The input of a file being loaded whose bytes are queued as the parser asks
/// for them, so that a large value can be read from the file straight into
/// its own block instead of through the queue.
class FileInput : public Buffer {
 public:
  /// Bytes from offset on of the open descriptor fd (not owned); size is the
  /// file's size when it was opened.
  FileInput(int fd, uint64_t offset, uint64_t size);

  /// Queues at least count more bytes when the file holds them; false at its end.
  bool Queue(uint32_t count);
  /// Bytes of the file not yet queued, by its size when it was opened.
  uint64_t Left() const { return Size > Offset ? Size - Offset : 0; }
  /// Reads count bytes that follow the queued input straight into data; false
  /// (nothing consumed from the queue) when the file ends first.
  bool ReadDirect(unsigned char* data, uint64_t count);

  int ReadRaw(char* data, uint32_t max) override;
  int WriteRaw(const char*, uint32_t) override { return -1; }

 private:
  int Fd;
  uint64_t Offset;  // next file byte not yet queued
  uint64_t Size;
};
