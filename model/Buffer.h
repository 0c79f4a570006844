#pragma once
#include <cstdint>
#include <cstdio>

#include "model/Array.h"
#include "model/LargeValueBlock.h"

enum ByteOrder { LittleEndian = 1, BigEndian = 2 };

/// One chunk of a buffer's input or output queue.
class BufferSpace {
 public:
  uint32_t Size = 0;
  uint32_t Index = 0;  // input: bytes consumed; output: bytes filled
  uint32_t Capacity = 0;  // bytes the chunk's own block holds; 0 when borrowed
  uint32_t Ready = 0;     // input: bytes from the start already faulted in
  int Borrowed = 1;
  unsigned char* Data = nullptr;

  BufferSpace() = default;  // empty and borrowed; the owner points Data elsewhere
  explicit BufferSpace(uint32_t size);
  /// Takes over a filled block from the malloc family as one output chunk.
  BufferSpace(void* block, uint32_t size);
  BufferSpace(const BufferSpace&) = delete;
  BufferSpace& operator=(const BufferSpace&) = delete;
  ~BufferSpace();
  /// Drops the first count output bytes; the rest then starts the chunk.
  void DropFront(uint32_t count);
  /// Makes room for capacity bytes in all, keeping the first Size (the block
  /// may move); false when memory is short, the chunk then unchanged.
  bool Grow(uint32_t capacity);
  /// Hands the chunk's own block (malloc family) to the caller; the chunk is
  /// then empty.
  void* Release();

 private:
  unsigned char* Block = nullptr;  // what is freed: Data moves on as the front is written
};

/// A byte stream over some medium, with queued input and output and separate
/// byte orders for the integers read and written. A medium supplies ReadRaw
/// and WriteRaw only. The buffer owns its queued chunks; output still queued
/// when it is destroyed is dropped, so Flush before. One thread at a time.
class Buffer {
 public:
  uint32_t BreakSize = 32600;
  /// The most one Fill asks of the medium (a socket takes more at a time).
  uint32_t FillLimit = 10240;
  ByteOrder InEndian = LittleEndian;
  ByteOrder OutEndian = LittleEndian;
  uint32_t InSize = 0;
  uint32_t OutSize = 0;
  Array<BufferSpace*> Incoming;
  Array<BufferSpace*> Outgoing;

  Buffer() = default;
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  /// Releases every chunk; waiting output is discarded.
  virtual ~Buffer();
  /// Up to max bytes: the count placed (1..max), 0 when nothing yet, -1 at the end or on failure.
  virtual int ReadRaw(char* data, uint32_t max) = 0;
  virtual int WriteRaw(const char* data, uint32_t count) = 0;

  /// Moves one block (at most min(BreakSize, FillLimit) bytes) from the medium into the input.
  bool Fill();
  /// Exactly count bytes, or false with nothing consumed; 0 bytes gives false.
  bool ReadBytes(void* data, uint32_t count);
  bool WriteBytes(const void* data, uint32_t count);
  /// Appends a block from the malloc family as output without copying it; the buffer frees it.
  bool WriteOwnedBlock(void* block, uint32_t count);
  bool Flush();
  bool Flush(uint32_t count);
  Buffer& ReadUInt16(uint16_t& value);
  Buffer& ReadUInt32(uint32_t& value);
  Buffer& WriteUInt16(const uint16_t& value);
  Buffer& WriteUInt32(const uint32_t& value);
  bool SkipBytes(uint32_t count);
  /// Moves exactly count bytes of source's input to the end of this input,
  /// into a few large blocks instead of one chunk per call; false when the
  /// source ends first (what was moved stays queued).
  bool AppendFrom(Buffer& source, uint32_t count);
  /// Appends count bytes from memory to the end of this input, as AppendFrom.
  bool AppendInput(const void* bytes, uint32_t count);
  /// As AppendFrom, into a chunk that holds one value of valueSize bytes and
  /// nothing else, so a decoder can take it whole (TakeFrontBlock); starts
  /// opens that chunk. Its block grows with the bytes that arrive, never by
  /// the size claimed alone.
  bool AppendValueFrom(Buffer& source, uint32_t count, uint32_t valueSize, bool starts);
  /// When the next count input bytes are exactly one chunk with a block of
  /// its own, hands that block (malloc family) to the caller and consumes the
  /// bytes; null otherwise, nothing consumed.
  void* TakeFrontBlock(uint32_t count);

 private:
  /// The last input chunk when it has room, else a new one sized by what
  /// the input holds; null when memory is short.
  BufferSpace* InputTail();
  /// The large value AppendValueFrom gathers.
  LargeValueBlock Value;
  /// Copies count queued bytes (no more than are queued) and drops used chunks.
  void TakeQueued(unsigned char* out, uint32_t count);
  void CopyQueuedInParallel(unsigned char* out, uint32_t count);
  bool ReadLarge(unsigned char* out, uint32_t count);
};

/// Reads from and writes to another buffer.
class LinkedBuffer : public Buffer {
 public:
  Buffer* Link = nullptr;
  int ReadRaw(char* data, uint32_t max) override;
  int WriteRaw(const char* data, uint32_t count) override;
};

/// A block of memory presented as input already received; writes are dropped.
/// Without ownsData the block only lent to it must outlive the buffer.
class MemoryBuffer : public LinkedBuffer {
 public:
  unsigned char* Data;
  uint32_t Length;
  uint32_t Position;
  int OwnsData;

  /// With ownsData the block (from the malloc family) is freed with the buffer.
  MemoryBuffer(void* data, uint32_t length, bool ownsData, ByteOrder inEndian);
  ~MemoryBuffer() override;
  int ReadRaw(char* data, uint32_t max) override;
  int WriteRaw(const char* data, uint32_t count) override;
};

/// An open stdio stream, not owned: the caller closes it after the buffer is
/// done (Flush first when writing).
class FileBuffer : public LinkedBuffer {
 public:
  FILE* File;
  explicit FileBuffer(FILE* file) : File(file) {}
  int ReadRaw(char* data, uint32_t max) override;
  int WriteRaw(const char* data, uint32_t count) override;
};
