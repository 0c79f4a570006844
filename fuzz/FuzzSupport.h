#pragma once
// Pieces every fuzz target shares: quiet reports, a scratch file for the
// loaders that take a file name, a small dictionary, and an output sink.
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "model/Buffer.h"
#include "model/RTC.h"
#include "model/ReportError.h"

namespace fuzz {

/// Reports go to standard output; a run of millions of inputs throws them away.
inline void QuietOutput() {
  int null = open("/dev/null", O_WRONLY);
  if (null >= 0) {
    fflush(stdout);
    dup2(null, 1);
    close(null);
  }
}

/// A handler that takes every report, so the parsers' stricter path runs.
inline void SwallowReport(int, const char*, int) {}

/// Installs the swallowing handler when on is set, the default printing otherwise.
inline void UseHandler(bool on) { ErrorHandler = on ? SwallowReport : nullptr; }

/// One scratch file per fuzzing process, rewritten for every input.
class ScratchFile {
 public:
  ScratchFile() {
    const char* dir = std::getenv("TMPDIR");
    Path = std::string(dir && *dir ? dir : "/tmp") + "/dicom-fuzz-XXXXXX";
    int fd = mkstemp(Path.data());
    if (fd < 0) std::abort();
    close(fd);
  }
  ~ScratchFile() { unlink(Path.c_str()); }
  const char* Write(const uint8_t* data, size_t size) {
    FILE* f = std::fopen(Path.c_str(), "wb");
    if (!f) std::abort();
    if (size && std::fwrite(data, 1, size, f) != size) std::abort();
    std::fclose(f);
    return Path.c_str();
  }
  std::string Path;
};

/// A buffer whose writes are counted and dropped; reads find nothing.
class Sink : public Buffer {
 public:
  uint64_t Bytes = 0;
  int ReadRaw(char*, uint32_t) override { return -1; }
  int WriteRaw(const char*, uint32_t count) override {
    Bytes += count;
    return 1;
  }
};

/// A dictionary with a few entries, the defined-length sequences among them,
/// as a viewer would have loaded from its file.
inline RTC* SmallDictionary() {
  static const struct { uint16_t g, e; char vr[3]; } entries[] = {
      {0x0008, 0x0016, "UI"}, {0x0008, 0x0018, "UI"}, {0x0008, 0x1115, "SQ"},
      {0x0008, 0x1140, "SQ"}, {0x0010, 0x0010, "PN"}, {0x0010, 0x0020, "LO"},
      {0x0028, 0x0010, "US"}, {0x0040, 0x0275, "SQ"}, {0x0040, 0xA730, "SQ"},
      {0x7FE0, 0x0010, "OW"}, {0x0018, 0x1030, "LO"}, {0x0020, 0x000D, "UI"},
  };
  RTC* dictionary = new RTC(true, nullptr);
  const uint32_t n = sizeof entries / sizeof entries[0];
  dictionary->Table = new KeyedArray(n, true);
  for (const auto& e : entries) {
    _RTCElement entry;
    entry.Group = e.g;
    entry.Element = e.e;
    entry.TypeCode = uint16_t(e.vr[0] << 8 | e.vr[1]);
    dictionary->Table->Add(uint32_t(e.g) << 16 | e.e, entry);
  }
  dictionary->SortTable();
  return dictionary;
}

}  // namespace fuzz
