#include "app/HeapPolicy.h"

#include <atomic>
#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace {

constexpr int KeptHeapBytes = 64 << 20;
std::atomic<int> InProgress{0};

}  // namespace

// Messages of a few hundred KB one after another: without this, the heap's
// top went back to the system after each one and the next message faulted
// in fresh pages again. Blocks up to 32 MB stay on the heap and up to 64 MB
// of free heap is kept; these are the values the allocator moves to by
// itself once a 32 MB block has been freed. glibc keeps that much per arena,
// and gives a thread an arena of its own under contention, so relay threads
// once held gigabytes while idle: one arena makes the bound the process's.
void KeepHeapForReuse() {
#if defined(__GLIBC__)
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_MMAP_THRESHOLD, 32 << 20);
  mallopt(M_TRIM_THRESHOLD, KeptHeapBytes);
#endif
}

ActiveAssociation::ActiveAssociation() { InProgress.fetch_add(1, std::memory_order_relaxed); }

// Free chunks between blocks still in use are never at the heap's top, so
// only a trim returns them; doing it when nothing runs costs no message.
ActiveAssociation::~ActiveAssociation() {
  if (InProgress.fetch_sub(1, std::memory_order_acq_rel) != 1) return;
#if defined(__GLIBC__)
  malloc_trim(KeptHeapBytes);
#endif
}
