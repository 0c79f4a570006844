// Writing a DICOM file whole or not at all, and reading only its meta group.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "codec/CodecService.h"
#include "codec/ParseSupport.h"
#include "codec/PixelSyntax.h"
#include "codec/PreparedFile.h"

namespace {

// The file's bytes go to the descriptor chunk by chunk as the encoder queued
// them, a large value in the block it arrived in: no stdio buffer to copy
// through, a few writes per file. The first failure is kept in Error.
class DescriptorOutput : public Buffer {
 public:
  explicit DescriptorOutput(int fd) : Fd(fd) {}
  int Error = 0;
  uint64_t Written = 0;
  int ReadRaw(char*, uint32_t) override { return -1; }
  int WriteRaw(const char* data, uint32_t count) override {
    while (count && !Error) {
      ssize_t n = write(Fd, data, count);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        Error = n < 0 ? errno : EIO;
        break;
      }
      data += n;
      count -= static_cast<uint32_t>(n);
      Written += static_cast<uint64_t>(n);
    }
    return 1;
  }

 private:
  int Fd;
};

void SetCause(std::string* cause, const std::string& text) {
  if (cause) *cause = text;
}

std::string SystemCause(const std::string& what, int error) { return what + ": " + std::strerror(error); }

}  // namespace

bool CodecService::SaveFile(DICOMDataObject* data, const char* path, const char* transferSyntaxUID,
                            std::string* cause, bool durable, PreparedFile* prepared) {
  if (!data || !path || !*path) {
    SetCause(cause, "no data set or no file name to save");
    return false;
  }
  const std::string held = TextOf(data->FindVR(0x0002, 0x0010));
  const std::string syntax = transferSyntaxUID ? transferSyntaxUID : held.empty() ? "1.2.840.10008.1.2.1" : held;
  if (FindTransferSyntaxRow(syntax.c_str()) < 0) {
    SetCause(cause, "unknown transfer syntax " + syntax);
    return false;
  }
  std::string mismatch = PixelDataMismatch(data, held, syntax.c_str());
  if (!mismatch.empty()) {
    SetCause(cause, mismatch);
    return false;
  }

  std::string temporary;
  uint64_t writtenAhead = 0;
  int fd = prepared && prepared->Ready() ? prepared->TakeOver(temporary, writtenAhead)
                                         : CreateExclusiveTemporary(path, temporary);
  if (fd < 0) {
    SetCause(cause, SystemCause(std::string("cannot create a temporary file beside ") + path, errno));
    return false;
  }
  bool encoded = BuildFileMetaGroup(data, syntax.c_str());
  static const char preamble[128] = {};
  bool written = false;
  int error = 0;
  {
    DescriptorOutput output(fd);
    output.InEndian = output.OutEndian = LittleEndian;
    written = encoded && output.WriteBytes(preamble, 128) && output.WriteBytes("DICM", 4);
    encoded = written && Dynamic_Encode(data, output, ExplicitLittle) && output.Flush();
    error = output.Error;
    // zeros written ahead past the file's end go
    if (encoded && !error && writtenAhead > output.Written && ftruncate(fd, static_cast<off_t>(output.Written)) != 0)
      error = errno ? errno : EIO;
  }
  if (encoded && !error && durable && fsync(fd) != 0) error = errno ? errno : EIO;
  if (close(fd) != 0 && encoded && !error) error = errno;
  if (!encoded || error) {
    unlink(temporary.c_str());
    if (error)
      SetCause(cause, SystemCause(std::string("cannot write ") + path, error));
    else
      SetCause(cause, written ? "the data set could not be encoded in " + syntax
                              : std::string("cannot write ") + path);
    return false;
  }
  // rename replaces a link at path itself, never what it points to
  if (rename(temporary.c_str(), path) != 0) {
    error = errno;
    unlink(temporary.c_str());
    SetCause(cause, SystemCause(std::string("cannot rename the written file to ") + path, error));
    return false;
  }
  return true;
}

DICOMDataObject* CodecService::LoadFileMeta(const char* fileName) {
  if (!fileName) return nullptr;
  int fd = open(fileName, O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return nullptr;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    close(fd);
    return nullptr;
  }
  const uint64_t size = static_cast<uint64_t>(info.st_size);
  auto readAt = [&](uint64_t offset, void* out, size_t count) {
    return offset + count <= size && pread(fd, out, count, static_cast<off_t>(offset)) == static_cast<ssize_t>(count);
  };
  char prefix[4];
  std::unique_ptr<DICOMDataObject> meta;
  if (readAt(128, prefix, 4) && std::memcmp(prefix, "DICM", 4) == 0) meta.reset(new (std::nothrow) DICOMDataObject);
  // The meta group is always explicit VR little endian; it ends at the first
  // element of another group.
  for (uint64_t at = 132; meta;) {
    unsigned char head[12];
    if (!readAt(at, head, 8)) break;  // the file holds nothing but the meta group
    uint16_t group = static_cast<uint16_t>(head[0] | head[1] << 8);
    uint16_t element = static_cast<uint16_t>(head[2] | head[3] << 8);
    if (group != 0x0002) break;
    uint16_t code = static_cast<uint16_t>(head[4] << 8 | head[5]);
    uint64_t length = head[6] | head[7] << 8;
    at += 8;
    if (IsLongFormVR(code)) {
      if (!readAt(at, head + 8, 4)) {
        meta.reset();
        break;
      }
      length = head[8] | head[9] << 8 | head[10] << 16 | static_cast<uint64_t>(head[11]) << 24;
      at += 4;
    }
    // a meta group element is short; anything past the file's end is damage
    if (length > size - at || length > (1u << 20)) {
      meta.reset();
      break;
    }
    VR* vr = new (std::nothrow) VR(group, element, static_cast<uint32_t>(length), true);
    if (!vr || (length && !vr->Data) || (length && !readAt(at, vr->Data, length))) {
      delete vr;
      meta.reset();
      break;
    }
    vr->Length = static_cast<uint32_t>(length);
    vr->TypeCode = code;
    if (!meta->Push(vr)) delete vr;
    at += length;
  }
  close(fd);
  return meta.release();
}
