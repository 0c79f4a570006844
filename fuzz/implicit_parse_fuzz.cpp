// Implicit_Parse on any bytes; whatever it decodes is encoded again.
// First byte: bit 0 attaches a dictionary (defined-length sequences), bit 1
// installs a report handler (the parse stops on suspicious lengths).
#include <cstdlib>
#include <cstring>

#include "codec/CodecService.h"
#include "fuzz/FuzzSupport.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  fuzz::QuietOutput();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t flags = data[0];
  ++data, --size;
  static RTC* dictionary = fuzz::SmallDictionary();
  CodecService codec;
  if (flags & 1) codec.AttachRTC(dictionary, false);
  fuzz::UseHandler(flags & 2);
  void* block = std::malloc(size ? size : 1);
  if (size) std::memcpy(block, data, size);
  MemoryBuffer input(block, uint32_t(size), true, LittleEndian);
  DICOMDataObject object;
  codec.Implicit_Parse(input, &object, 0);
  fuzz::Sink out;
  out.OutEndian = LittleEndian;
  codec.Implicit_Encode(&object, out);
  out.Flush();
  fuzz::UseHandler(false);
  return 0;
}
