#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

class BufferSpace;

/// One piece of a copy done by several threads.
struct CopyPiece {
  const unsigned char* From;
  unsigned char* To;
  uint32_t Length;
};

/// Copies every piece (none overlapping) on up to four threads: a copy into
/// fresh memory spends most of its time faulting in pages, which threads do
/// side by side.
void CopyInParallel(const std::vector<CopyPiece>& pieces);

/// Grows a block from the malloc family that holds used bytes to capacity
/// bytes (it may move; null when memory is short, the block then unchanged).
/// A block of a few MB is moved by several threads, so its copy does not
/// fault in fresh pages one thread at a time; the largest blocks, and small
/// ones, grow by realloc (remapped, not copied, where the heap maps them).
void* GrowBlock(void* block, uint32_t used, uint32_t capacity);

/// The block one large value is gathered into while its bytes arrive: it
/// starts at what the first bytes need and grows with what arrives, never by
/// the length claimed alone, and threads of its own fault it in ahead of the
/// bytes (never further ahead than the bytes already there, and a step), so
/// the kernel's zeroing of fresh pages runs beside the receive. One value at
/// a time; the block itself belongs to the chunk that holds it.
class LargeValueBlock {
 public:
  enum class Room { Ready, PastValue, OutOfMemory };

  LargeValueBlock() = default;
  LargeValueBlock(const LargeValueBlock&) = delete;
  LargeValueBlock& operator=(const LargeValueBlock&) = delete;
  /// Waits for the threads still faulting in.
  ~LargeValueBlock();

  /// A chunk for the first bytes of a value of valueSize bytes, or null
  /// (reported) when memory is short.
  static BufferSpace* Open(uint32_t valueSize);
  /// Room in value for its next bytes: a full block grows (reported when
  /// memory is short); PastValue when it already holds valueSize bytes.
  Room MakeRoom(BufferSpace& value, uint32_t valueSize);
  /// Before count bytes land at the end of value: faulting in runs ahead.
  void FaultInAhead(BufferSpace& value, uint32_t count);
  /// After bytes landed: once the value is whole, nothing faults it in any more.
  void Landed(const BufferSpace& value, uint32_t valueSize);
  /// Waits for the threads that fault in.
  void Join();

 private:
  /// Starts faulting in [from, from + size) on threads of its own, after the
  /// previous such run ended.
  void StartPrefault(unsigned char* from, size_t size);
  struct PrefaultThreads;
  PrefaultThreads* Prefaulting = nullptr;
};
