#pragma once

// The tool's own heap policy (a program using the library keeps its own):
// freed blocks stay on the heap for the next message, up to a bound that
// holds for the whole process, however many threads ran.

/// Set once at start, before any thread: blocks up to 32 MB come from the
/// heap, up to 64 MB of free heap is kept, and every thread shares one arena.
void KeepHeapForReuse();

/// One association in progress while it lives; when the last one in the
/// process ends, free heap beyond the kept 64 MB goes back to the system.
class ActiveAssociation {
 public:
  ActiveAssociation();
  ~ActiveAssociation();
  ActiveAssociation(const ActiveAssociation&) = delete;
  ActiveAssociation& operator=(const ActiveAssociation&) = delete;
};
