#include "model/LargeValueBlock.h"

#include <sys/mman.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>

#include "model/Buffer.h"
#include "model/ReportError.h"

namespace {
constexpr unsigned kMaxCopiers = 4;
// A value's own block starts at this size (or the value's, when smaller) and
// grows eightfold as its bytes arrive: a claimed length reserves nothing.
constexpr uint32_t kFirstValueBlock = 1u << 20;
constexpr uint32_t kValueGrowth = 8;
// A value block this large is faulted in ahead of its bytes, by several
// threads, at most as far ahead as the bytes already there (and a step).
constexpr uint32_t kPopulateFrom = 4u << 20;
constexpr uint32_t kPopulateStep = 8u << 20;
constexpr unsigned kPopulaters = 4;
constexpr uintptr_t kPopulatePiece = 2u << 20;  // a prefault thread's share is a multiple of this
// Blocks holding this many bytes or more move in pieces on several threads
// when they grow, up to the size past which the heap maps blocks of its own
// (32 MB at most) and grows them by remapping.
constexpr uint32_t kMoveInParallelFrom = 4u << 20;
constexpr uint32_t kRemappedFrom = 32u << 20;
constexpr uint32_t kMovePiece = 1u << 20;

// Faults in the pages of [from, to) without changing their bytes. Blocks
// stay in ordinary pages: asked for in 2 MB pages, a fresh 256 MB value took
// twice the processor time to fault in where free memory goes back to a
// virtual machine's host, and the threads already take the faults off the
// receiving thread.
void Populate(uintptr_t from, uintptr_t to) {
#if defined(MADV_POPULATE_WRITE)
  if (to > from) madvise(reinterpret_cast<void*>(from), to - from, MADV_POPULATE_WRITE);
#else
  (void)from;
  (void)to;
#endif
}
}  // namespace

void CopyInParallel(const std::vector<CopyPiece>& pieces) {
  std::atomic<size_t> next{0};
  auto copy = [&] {
    for (size_t i; (i = next++) < pieces.size();) std::memcpy(pieces[i].To, pieces[i].From, pieces[i].Length);
  };
  unsigned parts = std::thread::hardware_concurrency();
  parts = parts == 0 ? 1 : parts > kMaxCopiers ? kMaxCopiers : parts;
  std::vector<std::thread> threads;
  try {
    for (unsigned p = 1; p < parts; ++p) threads.emplace_back(copy);
  } catch (...) {
  }
  copy();
  for (std::thread& t : threads) t.join();
}

void* GrowBlock(void* block, uint32_t used, uint32_t capacity) {
  if (used < kMoveInParallelFrom || used >= kRemappedFrom) return std::realloc(block, capacity);
  unsigned char* grown = static_cast<unsigned char*>(std::malloc(capacity));
  if (!grown) return nullptr;
  std::vector<CopyPiece> pieces;
  const unsigned char* from = static_cast<const unsigned char*>(block);
  try {
    for (uint32_t at = 0; at < used; at += kMovePiece)
      pieces.push_back({from + at, grown + at, used - at < kMovePiece ? used - at : kMovePiece});
  } catch (...) {
    std::free(grown);
    return nullptr;
  }
  CopyInParallel(pieces);
  std::free(block);
  return grown;
}

// The kernel zeroing fresh pages is most of a large receive's time, and one
// thread does it at a fraction of what several do. Where the system cannot
// fault in ahead, pages fault in as they are written.
struct LargeValueBlock::PrefaultThreads {
  std::vector<std::thread> Threads;
};

LargeValueBlock::~LargeValueBlock() { Join(); }

void LargeValueBlock::StartPrefault(unsigned char* from, size_t size) {
  Join();
  const uintptr_t page = 4096;
  uintptr_t begin = (reinterpret_cast<uintptr_t>(from) + page - 1) & ~(page - 1);
  uintptr_t end = (reinterpret_cast<uintptr_t>(from) + size) & ~(page - 1);
  if (end <= begin) return;
  Prefaulting = new (std::nothrow) PrefaultThreads;
  if (!Prefaulting) return;
  uintptr_t piece = ((end - begin) / kPopulaters + kPopulatePiece - 1) & ~(kPopulatePiece - 1);
  try {
    for (uintptr_t at = begin; at < end; at += piece)
      Prefaulting->Threads.emplace_back(Populate, at, at + piece < end ? at + piece : end);
  } catch (...) {
  }
}

void LargeValueBlock::Join() {
  if (!Prefaulting) return;
  for (std::thread& t : Prefaulting->Threads) t.join();
  delete Prefaulting;
  Prefaulting = nullptr;
}

BufferSpace* LargeValueBlock::Open(uint32_t valueSize) {
  uint32_t first = valueSize < kFirstValueBlock ? valueSize : kFirstValueBlock;
  BufferSpace* value = new (std::nothrow) BufferSpace(first);
  if (!value || (first && !value->Data)) {
    delete value;
    ReportError(1, "Bufferspace: out of memory allocating %d bytes\n", static_cast<int>(first));
    return nullptr;
  }
  value->Size = 0;
  return value;
}

LargeValueBlock::Room LargeValueBlock::MakeRoom(BufferSpace& value, uint32_t valueSize) {
  if (value.Capacity > value.Size) return Room::Ready;
  uint64_t wanted = uint64_t(value.Capacity) * kValueGrowth;
  if (wanted > valueSize) wanted = valueSize;
  if (wanted <= value.Capacity) return Room::PastValue;
  Join();  // nothing faults in the block while it moves
  if (!value.Grow(static_cast<uint32_t>(wanted))) {
    ReportError(1, "Bufferspace: out of memory allocating %d bytes\n", static_cast<int>(wanted));
    return Room::OutOfMemory;
  }
  return Room::Ready;
}

void LargeValueBlock::FaultInAhead(BufferSpace& value, uint32_t count) {
  // faulting in runs ahead of the bytes by at most what already arrived
  if (value.Capacity < kPopulateFrom || value.Ready >= value.Capacity ||
      uint64_t(value.Size) + count + kPopulateStep / 2 <= value.Ready)
    return;
  uint64_t ahead = value.Size > kPopulateStep ? value.Size : kPopulateStep;
  uint64_t to = uint64_t(value.Size) + ahead < value.Capacity ? value.Size + ahead : value.Capacity;
  if (to <= value.Ready) return;
  uint32_t from = value.Ready > value.Size ? value.Ready : value.Size;
  StartPrefault(value.Data + from, size_t(to - from));
  value.Ready = static_cast<uint32_t>(to);
}

void LargeValueBlock::Landed(const BufferSpace& value, uint32_t valueSize) {
  if (value.Size == valueSize) Join();
}
