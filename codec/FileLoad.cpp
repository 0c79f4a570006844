#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <thread>
#include <vector>

#include "codec/CodecService.h"
#include "codec/FileInput.h"
#include "codec/ParseSupport.h"
#include "model/ReportError.h"

namespace {

// Input chunks of this size are large enough to be given back to the system
// one by one while the parser copies them into value blocks, which keeps the
// peak memory of a load near the file size.
constexpr uint32_t LoadChunkSize = 32u << 20;

// Files this large are read as they are parsed, large values straight into their
// blocks by several threads side by side: the time of such a read goes mostly
// into faulting in fresh pages.
constexpr uint64_t ParallelReadMinimum = 64u << 20;
constexpr unsigned MaxReaders = 8;

// Runs work(0) .. work(parts - 1), on threads where they can be had and on
// this thread otherwise.
template <class Work>
void RunParts(unsigned parts, const Work& work) {
  std::vector<std::thread> threads;
  threads.reserve(parts);
  unsigned next = 0;
  try {
    for (; next + 1 < parts; ++next) threads.emplace_back(work, next);
  } catch (...) {
  }
  for (unsigned p = next; p < parts; ++p) work(p);
  for (std::thread& t : threads) t.join();
}

// Reads up to count bytes at offset; the number read (short at the end of the file).
size_t ReadAt(FILE* file, long offset, unsigned char* data, size_t count) {
  if (std::fseek(file, offset, SEEK_SET) != 0) return 0;
  return std::fread(data, 1, count, file);
}

// Queues the rest of the file, from the current position, as input. False
// when it does not fit the 32-bit input count or cannot be read.
bool QueueRestOfFile(FILE* file, Buffer& buffer, uint64_t expected) {
  for (;;) {
    // Chunks sized by what the file should still hold, so a small file takes
    // one small chunk; a last small read confirms the end.
    uint32_t size = expected == 0 ? 4096u
                    : expected < LoadChunkSize ? static_cast<uint32_t>(expected)
                                               : LoadChunkSize;
    BufferSpace* chunk = new (std::nothrow) BufferSpace(size);
    if (!chunk || !chunk->Data) {
      delete chunk;
      return false;
    }
    size_t got = std::fread(chunk->Data, 1, size, file);
    if (got == 0) {
      delete chunk;
      return !std::ferror(file);
    }
    if (got > 0xFFFFFFFFu - buffer.InSize) {
      delete chunk;
      return false;
    }
    chunk->Size = static_cast<uint32_t>(got);
    buffer.Incoming.Add(chunk);
    buffer.InSize += static_cast<uint32_t>(got);
    expected = got < expected ? expected - got : 0;
  }
}

// A new element holding text (or bytes) in a block of the even size, zero padded.
VR* MakeMetaElement(uint16_t element, const char letters[3], const void* bytes, uint32_t length) {
  VR* vr = new VR(0x0002, element, length, true);
  if (vr->Length != 0 && !vr->Data) {
    delete vr;  // the constructor has reported the failed allocation
    return nullptr;
  }
  if (length != 0) std::memcpy(vr->Data, bytes, length);
  vr->TypeCode = TypeCodeOf(letters);
  vr->OwnsData = 1;
  return vr;
}

// Opens a regular file for reading. A directory, a FIFO or a device is refused:
// opening without blocking keeps a FIFO with no writer from stopping the tool.
FILE* OpenRegularFile(const char* fileName) {
  int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  int flags = fcntl(fd, F_GETFL);
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || flags < 0 ||
      fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    close(fd);
    return nullptr;
  }
  FILE* file = fdopen(fd, "rb");
  if (!file) close(fd);
  return file;
}

// The queue is topped up in blocks of at least this size.
constexpr uint32_t QueueBlock = 1u << 20;
// A direct read is split into steps of this size, shared by the readers.
constexpr uint32_t DirectStep = 4u << 20;

}  // namespace

FileInput::FileInput(int fd, uint64_t offset, uint64_t size) : Fd(fd), Offset(offset), Size(size) {}

int FileInput::ReadRaw(char* data, uint32_t max) {
  if (max == 0) return -1;
  ssize_t r = pread(Fd, data, max, off_t(Offset));
  if (r <= 0) return -1;  // end of file or a read error
  Offset += uint64_t(r);
  return static_cast<int>(r);
}

bool FileInput::Queue(uint32_t count) {
  // Sized by what the file should still hold, so a bogus length allocates
  // nothing beyond it; past its size a small read looks for more.
  uint64_t size = count < QueueBlock ? QueueBlock : count;
  if (size > Left()) size = Left() ? Left() : 65536;
  if (size > 0xFFFFFFFFu - InSize) return false;
  BufferSpace* chunk = new (std::nothrow) BufferSpace(uint32_t(size));
  if (!chunk || !chunk->Data) {
    delete chunk;
    return false;
  }
  uint32_t got = 0;
  while (got < chunk->Size) {
    int r = ReadRaw(reinterpret_cast<char*>(chunk->Data) + got, chunk->Size - got);
    if (r < 0) break;
    got += uint32_t(r);
  }
  if (got == 0) {
    delete chunk;
    return false;
  }
  chunk->Size = got;
  Incoming.Add(chunk);
  InSize += got;
  return true;
}

bool FileInput::ReadDirect(unsigned char* data, uint64_t count) {
  uint64_t at = Offset;
  uint64_t steps = (count + DirectStep - 1) / DirectStep;
  std::atomic<uint64_t> next{0};
  std::atomic<bool> complete{true};
  unsigned readers = CopyThreads(MaxReaders);
  RunParts(readers < steps ? readers : unsigned(steps), [&](unsigned) {
    for (uint64_t i; (i = next++) < steps && complete;) {
      uint64_t from = i * DirectStep;
      uint64_t length = count - from < DirectStep ? count - from : DirectStep;
      for (uint64_t got = 0; got < length;) {
        ssize_t r = pread(Fd, data + from + got, size_t(length - got), off_t(at + from + got));
        if (r <= 0) {
          complete = false;
          return;
        }
        got += uint64_t(r);
      }
    }
  });
  if (!complete) return false;
  Offset += count;
  return true;
}

DICOMDataObject* CodecService::LoadFile(const char* fileName) {
  if (!fileName) return nullptr;
  FILE* file = OpenRegularFile(fileName);
  if (!file) return nullptr;
  FileBuffer buffer(file);
  buffer.BreakSize = 32600;
  buffer.InEndian = LittleEndian;
  buffer.OutEndian = LittleEndian;

  // Only the four bytes at 128 tell the two forms apart; a file too short to
  // hold them is bare.
  unsigned char prefix[4];
  long start = 0;
  if (ReadAt(file, 128, prefix, 4) == 4 && std::memcmp(prefix, "DICM", 4) == 0) start = 132;

  // The sixth byte is a value representation letter in explicit form and the
  // high byte of a small length in implicit form; missing, it counts as implicit.
  unsigned char head[6];
  int mode = ImplicitLittle;
  if (ReadAt(file, start, head, 6) == 6 && static_cast<signed char>(head[5]) > 10)
    mode = ExplicitLittle;

  DICOMDataObject* object = nullptr;
  uint64_t expected = 0;
  if (std::fseek(file, 0, SEEK_END) == 0) {
    long end = std::ftell(file);
    if (end > start) expected = static_cast<uint64_t>(end - start);
  }
  if (expected >= ParallelReadMinimum) {
    // A large file is queued as the parser asks for it: its large values are
    // read from the file straight into their blocks.
    FileInput input(fileno(file), uint64_t(start), uint64_t(start) + expected);
    object = new DICOMDataObject();
    if (!Dynamic_Parse(input, object, mode)) {
      delete object;
      object = nullptr;
    }
  } else if (std::fseek(file, start, SEEK_SET) == 0 && QueueRestOfFile(file, buffer, expected)) {
    object = new DICOMDataObject();
    if (!Dynamic_Parse(buffer, object, mode)) {
      delete object;
      object = nullptr;
    }
  }
  std::fclose(file);
  buffer.File = nullptr;
  return object;
}

bool CodecService::BuildFileMetaGroup(DICOMDataObject* dataSet, const char* transferSyntaxUID) {
  if (!dataSet || !transferSyntaxUID) return false;
  UID classUID, versionName;
  GetImplementationClassUIDText(classUID);
  GetImplementationVersionNameText(versionName);

  DICOMDataObject others;
  while (VR* vr = dataSet->Pop()) {
    if (vr->Group == 0x0002)
      delete vr;
    else if (!others.Push(vr))
      delete vr;
  }
  while (VR* vr = others.Pop()) {
    if (!dataSet->Push(vr)) delete vr;
  }
  if (dataSet->FindVR(0x0002, 0x0001)) return true;

  static const unsigned char version[2] = {0x00, 0x01};
  VR* sopClass = dataSet->FindVR(0x0008, 0x0016);
  VR* sopInstance = dataSet->FindVR(0x0008, 0x0018);
  struct Entry {
    uint16_t Element;
    const char* Letters;
    const void* Bytes;
    uint32_t Length;
    bool Wanted;
  } entries[] = {
      {0x0001, "OB", version, 2, true},
      {0x0002, "UI", sopClass ? sopClass->Data : nullptr, sopClass ? sopClass->Length : 0,
       sopClass != nullptr},
      {0x0003, "UI", sopInstance ? sopInstance->Data : nullptr,
       sopInstance ? sopInstance->Length : 0, sopInstance != nullptr},
      {0x0010, "UI", transferSyntaxUID, static_cast<uint32_t>(std::strlen(transferSyntaxUID)),
       true},
      {0x0012, "UI", classUID.GetBuffer(), classUID.GetSize(), true},
      {0x0013, "SH", versionName.GetBuffer(), versionName.GetSize(), true},
  };
  for (const Entry& e : entries) {
    if (!e.Wanted) continue;
    // A copied element without a value block has nothing to copy.
    uint32_t length = e.Bytes ? e.Length : 0;
    VR* vr = MakeMetaElement(e.Element, e.Letters, e.Bytes, length);
    if (!vr) return false;
    if (!dataSet->Push(vr)) {
      delete vr;
      return false;
    }
  }
  return true;
}
