// Explicit_ParseRaw on any bytes in either byte order; what it decodes is
// encoded again in the same order.
// First byte: bit 0 big endian, bit 1 a report handler, bit 2 a dictionary.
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
  const ByteOrder order = (flags & 1) ? BigEndian : LittleEndian;
  CodecService codec;
  if (flags & 4) codec.AttachRTC(dictionary, false);
  fuzz::UseHandler(flags & 2);
  void* block = std::malloc(size ? size : 1);
  if (size) std::memcpy(block, data, size);
  MemoryBuffer input(block, uint32_t(size), true, order);
  DICOMDataObject object;
  codec.Explicit_ParseRaw(input, &object);
  fuzz::Sink out;
  out.OutEndian = order;
  codec.Explicit_Encode(&object, out);
  out.Flush();
  fuzz::UseHandler(false);
  return 0;
}
