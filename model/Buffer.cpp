#include "model/Buffer.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "model/LargeValueBlock.h"
#include "model/ReportError.h"

namespace {
constexpr uint32_t kChunkSize = 32600;    // output chunk after a zero-room chunk
// A read of this many queued bytes is copied in pieces by several threads.
constexpr uint32_t kLargeRead = 32u << 20;
constexpr uint32_t kCopyStep = 1u << 20;
// Blocks AppendFrom collects into: from 64 KB, growing with the input up to 8 MB.
constexpr uint32_t kFirstBlock = 64u << 10;
constexpr uint32_t kLargestBlock = 8u << 20;
// A fill into less room than this starts a chunk of its own.
constexpr uint32_t kLeastFillRoom = 4096;

// A chunk of size bytes, or null (reported) when memory is short.
BufferSpace* NewChunk(uint32_t size) {
  BufferSpace* chunk = new (std::nothrow) BufferSpace(size);
  if (chunk && (size == 0 || chunk->Data)) return chunk;
  delete chunk;
  ReportError(1, "Bufferspace: out of memory allocating %d bytes\n", static_cast<int>(size));
  return nullptr;
}
}  // namespace

BufferSpace::BufferSpace(uint32_t size) : Borrowed(0) {
  if (size == 0) return;
  Data = Block = static_cast<unsigned char*>(std::malloc(size));
  if (Data) Size = Capacity = size;
}

BufferSpace::BufferSpace(void* block, uint32_t size)
    : Size(size), Index(size), Capacity(size), Borrowed(0), Data(static_cast<unsigned char*>(block)), Block(Data) {}

bool BufferSpace::Grow(uint32_t capacity) {
  if (Borrowed || capacity <= Capacity || Data != Block) return capacity <= Capacity;
  void* grown = GrowBlock(Block, Size, capacity);
  if (!grown) return false;
  Data = Block = static_cast<unsigned char*>(grown);
  Capacity = capacity;
  return true;
}

void* BufferSpace::Release() {
  if (Borrowed || Data != Block) return nullptr;  // only a block whose bytes start it
  void* block = Block;
  Data = Block = nullptr;
  Size = Index = Capacity = 0;
  return block;
}

BufferSpace::~BufferSpace() {
  if (!Borrowed && Block) std::free(Block);
}

// Moving the start instead of the bytes: a large chunk written out a PDU at
// a time would otherwise be moved once per PDU.
void BufferSpace::DropFront(uint32_t count) {
  Data += count;
  Size -= count;
  Index -= count;
}

Buffer::~Buffer() {
  Value.Join();
  for (unsigned i = 0, n = Incoming.GetSize(); i < n; ++i) delete Incoming.Get(i);
  for (unsigned i = 0, n = Outgoing.GetSize(); i < n; ++i) delete Outgoing.Get(i);
  Incoming.Clear();
  Outgoing.Clear();
}

bool Buffer::Fill() {
  uint32_t n = BreakSize < FillLimit ? BreakSize : FillLimit;
  // A zero bound can never be met: asking the medium would wait for ever.
  if (n == 0) return false;
  // The medium reads straight into the room left in the last chunk, or into
  // a new one: a peer that sends a byte at a time fills one chunk, not one
  // chunk per byte.
  unsigned queued = Incoming.GetSize();
  BufferSpace* chunk = queued ? Incoming.Get(queued - 1) : nullptr;
  bool fresh = !chunk || chunk->Borrowed || chunk->Capacity - chunk->Size < (n < kLeastFillRoom ? n : kLeastFillRoom);
  if (fresh) {
    chunk = NewChunk(n);
    if (!chunk) return false;
    chunk->Size = 0;
  }
  uint32_t room = chunk->Capacity - chunk->Size;
  if (room < n) n = room;
  int r;
  do {
    r = ReadRaw(reinterpret_cast<char*>(chunk->Data + chunk->Size), n);
  } while (r == 0);
  if (r < 0 || static_cast<uint32_t>(r) > n) {
    if (fresh) delete chunk;
    return false;
  }
  chunk->Size += static_cast<uint32_t>(r);
  InSize += static_cast<uint32_t>(r);
  if (fresh) Incoming.Add(chunk);
  return true;
}

bool Buffer::ReadBytes(void* data, uint32_t count) {
  if (count == 0) return false;
  if (InSize < count && count - InSize > FillLimit) return ReadLarge(static_cast<unsigned char*>(data), count);
  while (InSize < count)
    if (!Fill()) return false;
  TakeQueued(static_cast<unsigned char*>(data), count);
  return true;
}

void Buffer::TakeQueued(unsigned char* out, uint32_t count) {
  while (count >= kLargeRead) {
    CopyQueuedInParallel(out, kLargeRead);
    out += kLargeRead;
    count -= kLargeRead;
  }
  while (count && Incoming.GetSize()) {
    BufferSpace* chunk = Incoming.Get(0);
    uint32_t left = chunk->Size - chunk->Index;
    uint32_t n = left < count ? left : count;
    if (n) std::memcpy(out, chunk->Data + chunk->Index, n);
    chunk->Index += n;
    InSize -= n;
    out += n;
    count -= n;
    if (chunk->Index == chunk->Size) {
      delete chunk;
      Incoming.RemoveAt(0);
    }
  }
}

// A large value read from many small chunks: the time goes mostly into
// faulting in the value's fresh pages, which several threads do side by side,
// and the used chunks go back to the system piece by piece, so the value is
// not held twice.
void Buffer::CopyQueuedInParallel(unsigned char* out, uint32_t count) {
  std::vector<CopyPiece> steps;
  uint32_t done = 0;
  unsigned used = 0;
  for (; done < count && used < Incoming.GetSize(); ++used) {
    BufferSpace* chunk = Incoming.Get(used);
    uint32_t left = chunk->Size - chunk->Index;
    uint32_t take = left < count - done ? left : count - done;
    for (uint32_t at = 0; at < take; at += kCopyStep)
      steps.push_back({chunk->Data + chunk->Index + at, out + done + at, take - at < kCopyStep ? take - at : kCopyStep});
    done += take;
  }
  CopyInParallel(steps);
  // Drop exactly the bytes copied.
  uint32_t drop = count;
  while (drop && Incoming.GetSize()) {
    BufferSpace* chunk = Incoming.Get(0);
    uint32_t left = chunk->Size - chunk->Index;
    uint32_t n = left < drop ? left : drop;
    chunk->Index += n;
    InSize -= n;
    drop -= n;
    if (chunk->Index == chunk->Size) {
      delete chunk;
      Incoming.RemoveAt(0);
    }
  }
#if defined(__GLIBC__)
  malloc_trim(0);
#endif
}

// A value much larger than what is queued goes from the medium straight into
// its destination: queuing it chunk by chunk first would touch every byte
// twice and hold it twice, on fresh pages, which made large values slower
// than linear. Should the medium end early, the bytes taken so far go back
// into the input queue, so nothing is consumed.
bool Buffer::ReadLarge(unsigned char* out, uint32_t count) {
  uint32_t step = BreakSize;
  if (step == 0) return false;  // as for Fill: such a bound can never be met
  uint32_t taken = InSize;
  TakeQueued(out, taken);
  while (taken < count) {
    uint32_t n = count - taken < step ? count - taken : step;
    int r;
    do {
      r = ReadRaw(reinterpret_cast<char*>(out + taken), n);
    } while (r == 0);
    if (r < 0 || static_cast<uint32_t>(r) > n) {
      if (taken == 0) return false;
      BufferSpace* back = NewChunk(taken);
      if (!back) return false;
      std::memcpy(back->Data, out, taken);
      Incoming.Add(back);
      InSize += taken;
      return false;
    }
    taken += static_cast<uint32_t>(r);
  }
  return true;
}

bool Buffer::SkipBytes(uint32_t count) {
  // Same result as reading into a scratch block, without allocating count bytes:
  // the input is first filled to count, then the chunks are dropped.
  while (InSize < count)
    if (!Fill()) return false;
  if (count == 0) return false;
  uint32_t wanted = count;
  while (Incoming.GetSize()) {
    BufferSpace* chunk = Incoming.Get(0);
    uint32_t left = chunk->Size - chunk->Index;
    if (left >= wanted) {
      chunk->Index += wanted;
      InSize -= wanted;
      return true;
    }
    InSize -= left;
    wanted -= left;
    delete chunk;
    Incoming.RemoveAt(0);
  }
  return false;
}

BufferSpace* Buffer::InputTail() {
  unsigned queued = Incoming.GetSize();
  BufferSpace* last = queued ? Incoming.Get(queued - 1) : nullptr;
  if (last && !last->Borrowed && last->Capacity > last->Size) return last;
  uint32_t size = InSize < kFirstBlock ? kFirstBlock : InSize > kLargestBlock ? kLargestBlock : InSize;
  last = NewChunk(size);
  if (!last) return nullptr;
  last->Size = 0;
  Incoming.Add(last);
  return last;
}

bool Buffer::AppendFrom(Buffer& source, uint32_t count) {
  while (count) {
    BufferSpace* last = InputTail();
    if (!last) return false;
    uint32_t room = last->Capacity - last->Size;
    uint32_t n = room < count ? room : count;
    if (!source.ReadBytes(last->Data + last->Size, n)) {
      if (last->Size == 0) {
        delete last;
        Incoming.RemoveAt(Incoming.GetSize() - 1);
      }
      return false;
    }
    last->Size += n;
    InSize += n;
    count -= n;
  }
  return true;
}

bool Buffer::AppendInput(const void* bytes, uint32_t count) {
  const unsigned char* in = static_cast<const unsigned char*>(bytes);
  while (count) {
    BufferSpace* last = InputTail();
    if (!last) return false;
    uint32_t room = last->Capacity - last->Size;
    uint32_t n = room < count ? room : count;
    std::memcpy(last->Data + last->Size, in, n);
    last->Size += n;
    InSize += n;
    in += n;
    count -= n;
  }
  return true;
}

bool Buffer::AppendValueFrom(Buffer& source, uint32_t count, uint32_t valueSize, bool starts) {
  unsigned queued = Incoming.GetSize();
  BufferSpace* value = queued ? Incoming.Get(queued - 1) : nullptr;
  if (starts || !value || value->Borrowed) {
    if (!(value = LargeValueBlock::Open(valueSize))) return false;
    Incoming.Add(value);
  }
  while (count) {
    switch (Value.MakeRoom(*value, valueSize)) {
      case LargeValueBlock::Room::Ready: break;
      // past the value's size (a stream that lied about it) the rest goes
      // into ordinary blocks
      case LargeValueBlock::Room::PastValue: return AppendFrom(source, count);
      case LargeValueBlock::Room::OutOfMemory: return false;
    }
    uint32_t room = value->Capacity - value->Size;
    uint32_t n = room < count ? room : count;
    Value.FaultInAhead(*value, n);
    if (!source.ReadBytes(value->Data + value->Size, n)) return false;
    value->Size += n;
    Value.Landed(*value, valueSize);
    InSize += n;
    count -= n;
  }
  return true;
}

void* Buffer::TakeFrontBlock(uint32_t count) {
  if (count == 0 || Incoming.GetSize() == 0) return nullptr;
  BufferSpace* front = Incoming.Get(0);
  if (front->Borrowed || front->Index != 0 || front->Size != count || front->Capacity == 0) return nullptr;
  void* block = front->Release();
  if (!block) return nullptr;
  delete front;
  Incoming.RemoveAt(0);
  InSize -= count;
  return block;
}

bool Buffer::WriteBytes(const void* data, uint32_t count) {
  const unsigned char* in = static_cast<const unsigned char*>(data);
  if (Outgoing.GetSize() == 0) {
    BufferSpace* chunk = NewChunk(BreakSize);
    if (!chunk) return false;
    Outgoing.Add(chunk);
  }
  while (count) {
    BufferSpace* chunk = Outgoing.Get(Outgoing.GetSize() - 1);
    uint32_t room = chunk->Size - chunk->Index;
    if (room == 0) {
      BufferSpace* next = NewChunk(kChunkSize);
      if (!next) return false;
      Outgoing.Add(next);
      continue;
    }
    if (room > count) {
      std::memcpy(chunk->Data + chunk->Index, in, count);
      chunk->Index += count;
      OutSize += count;
      return true;
    }
    std::memcpy(chunk->Data + chunk->Index, in, room);
    chunk->Index += room;
    OutSize += room;
    in += room;
    count -= room;
    BufferSpace* next = NewChunk(BreakSize);
    if (!next) return false;
    Outgoing.Add(next);
  }
  return true;
}

bool Buffer::WriteOwnedBlock(void* block, uint32_t count) {
  if (!block || count == 0) {
    std::free(block);
    return true;
  }
  BufferSpace* chunk = new (std::nothrow) BufferSpace(block, count);
  if (!chunk) {
    std::free(block);
    ReportError(1, "Bufferspace: out of memory allocating %d bytes\n", 0);
    return false;
  }
  Outgoing.Add(chunk);
  OutSize += count;
  return true;
}

bool Buffer::Flush() {
  while (Outgoing.GetSize()) {
    BufferSpace* chunk = Outgoing.Get(0);
    if (chunk->Index) WriteRaw(reinterpret_cast<const char*>(chunk->Data), chunk->Index);
    delete chunk;
    Outgoing.RemoveAt(0);
  }
  OutSize = 0;
  return true;
}

bool Buffer::Flush(uint32_t count) {
  if (count > OutSize) return Flush();
  OutSize -= count;
  while (count) {
    if (Outgoing.GetSize() == 0) {
      OutSize = 0;
      return false;
    }
    BufferSpace* chunk = Outgoing.Get(0);
    uint32_t f = chunk->Index;
    if (f > count) {
      WriteRaw(reinterpret_cast<const char*>(chunk->Data), count);
      chunk->DropFront(count);
      return true;
    }
    if (f) {
      WriteRaw(reinterpret_cast<const char*>(chunk->Data), f);
      count -= f;
    }
    delete chunk;
    Outgoing.RemoveAt(0);
  }
  return true;
}

Buffer& Buffer::ReadUInt16(uint16_t& value) {
  // Bytes missing from a short read count as 0.
  unsigned char b[2] = {0, 0};
  if (InSize >= 2) {
    ReadBytes(b, 2);
  } else {
    ReadBytes(b, 1);
    ReadBytes(b + 1, 1);
  }
  if (InEndian == LittleEndian)
    value = static_cast<uint16_t>(b[0] + 256u * b[1]);
  else
    value = static_cast<uint16_t>(256u * b[0] + b[1]);
  return *this;
}

Buffer& Buffer::ReadUInt32(uint32_t& value) {
  uint16_t a = 0, b = 0;
  ReadUInt16(a);
  ReadUInt16(b);
  if (InEndian == LittleEndian)
    value = a + 65536u * b;
  else
    value = 65536u * a + b;
  return *this;
}

Buffer& Buffer::WriteUInt16(const uint16_t& value) {
  unsigned char b[2];
  if (OutEndian == LittleEndian) {
    b[0] = static_cast<unsigned char>(value);
    b[1] = static_cast<unsigned char>(value >> 8);
  } else {
    b[0] = static_cast<unsigned char>(value >> 8);
    b[1] = static_cast<unsigned char>(value);
  }
  WriteBytes(b, 2);
  return *this;
}

Buffer& Buffer::WriteUInt32(const uint32_t& value) {
  uint16_t low = static_cast<uint16_t>(value);
  uint16_t high = static_cast<uint16_t>(value >> 16);
  if (OutEndian == LittleEndian)
    WriteUInt16(low).WriteUInt16(high);
  else
    WriteUInt16(high).WriteUInt16(low);
  return *this;
}

int LinkedBuffer::ReadRaw(char* data, uint32_t max) {
  if (!Link) return -1;
  return Link->ReadBytes(data, max) ? static_cast<int>(max) : -1;
}

int LinkedBuffer::WriteRaw(const char* data, uint32_t count) {
  if (!Link) return 1;
  Link->WriteBytes(data, count);
  Link->Flush();
  return 1;
}

MemoryBuffer::MemoryBuffer(void* data, uint32_t length, bool ownsData, ByteOrder inEndian)
    : Data(static_cast<unsigned char*>(data)),
      Length(length),
      Position(length),
      OwnsData(ownsData ? 1 : 0) {
  InEndian = inEndian;
  BufferSpace* chunk = new (std::nothrow) BufferSpace();
  if (!chunk) {
    ReportError(1, "Bufferspace: out of memory allocating %d bytes\n", 0);
    Length = Position = 0;
    return;
  }
  chunk->Data = Data;
  chunk->Size = length;
  Incoming.Add(chunk);
  InSize = length;
}

MemoryBuffer::~MemoryBuffer() {
  if (OwnsData && Data) std::free(Data);
  Data = nullptr;
}

int MemoryBuffer::ReadRaw(char* data, uint32_t max) {
  if (Position >= Length) return -1;
  uint32_t n = Length - Position;
  if (n > max) n = max;
  std::memcpy(data, Data + Position, n);
  Position += n;
  return static_cast<int>(n);
}

int MemoryBuffer::WriteRaw(const char*, uint32_t) { return 0; }

int FileBuffer::ReadRaw(char* data, uint32_t max) {
  if (!File || max == 0) return -1;
  std::size_t n = std::fread(data, 1, max, File);
  if (n == 0) return -1;  // end of file or a read error
  return static_cast<int>(n);
}

int FileBuffer::WriteRaw(const char* data, uint32_t count) {
  if (File && count) std::fwrite(data, 1, count, File);
  return 1;
}
